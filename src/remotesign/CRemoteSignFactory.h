// Makes the remote-signing connector of a connector type.
#ifndef TOL_REMOTESIGN_CREMOTESIGNFACTORY_H
#define TOL_REMOTESIGN_CREMOTESIGNFACTORY_H

#include <functional>

class IRemoteSignConnector;

// Connector types: 0 SIGNME, 1 SWISSCOM, 2 FPSIGN (never made).
//
// Threads: GetConnector may be called from any thread; SetMakerForTest
// only while no other thread uses the factory.
class CRemoteSignFactory {
 public:
  // A new, only constructed connector owned by the caller; null for any
  // other type.
  static IRemoteSignConnector* GetConnector(int type);

  // Test seam: while set, GetConnector returns what `maker` returns for the
  // type. An empty function restores the built-in table.
  using Maker = std::function<IRemoteSignConnector*(int type)>;
  static void SetMakerForTest(Maker maker);
};

#endif
