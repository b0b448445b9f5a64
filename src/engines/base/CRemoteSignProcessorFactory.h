// Makes the remote-signing processor that an engine uses while remote
// signing is switched on.
#ifndef TOL_ENGINES_CREMOTESIGNPROCESSORFACTORY_H
#define TOL_ENGINES_CREMOTESIGNPROCESSORFACTORY_H

#include <functional>

class IRemoteSignProcessor;

// Threads: Create may be called from any thread; SetMakerForTest only
// while no other thread uses the factory.
class CRemoteSignProcessorFactory {
 public:
  // A new, only constructed CRemoteSignProcessor owned by the caller.
  static IRemoteSignProcessor* Create();

  // Test seam: while set, Create returns what `maker` returns. An empty
  // function restores the built-in processor.
  using Maker = std::function<IRemoteSignProcessor*()>;
  static void SetMakerForTest(Maker maker);
};

#endif
