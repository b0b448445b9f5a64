// Makes the TCP command server that the core owns.
#ifndef TOL_REMOTECONN_CCOMMANDSERVERFACTORY_H
#define TOL_REMOTECONN_CCOMMANDSERVERFACTORY_H

#include <functional>

class IRemoteConnector;

// Threads: CreateServer is called by the core on the main thread;
// SetMakerForTest only while no other thread uses the factory.
class CCommandServerFactory {
 public:
  // A new, only constructed TCPSocketServer owned by the caller.
  static IRemoteConnector* CreateServer();

  // Test seam: while set, CreateServer returns what `maker` returns. An
  // empty function restores the built-in server.
  using Maker = std::function<IRemoteConnector*()>;
  static void SetMakerForTest(Maker maker);
};

#endif
