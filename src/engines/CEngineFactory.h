// Makes the engine of an operation mode.
#ifndef TOL_ENGINES_CENGINEFACTORY_H
#define TOL_ENGINES_CENGINEFACTORY_H

#include <functional>

class ISignatureEngine;

// Operation modes: 0 FILESTORE, 1 KOFAX, 2 SOAP, 3 SMTP, 4 TOLPRO,
// 5 NETWORK, 6 KODAK, 7 KOFAX_XML.
//
// Threads: GetEngine may be called from any thread; SetMakerForTest only
// while no other thread uses the factory.
class CEngineFactory {
 public:
  // A new, only constructed engine for the mode, owned by the caller; null
  // for an unknown mode or a mode whose engine is not part of this build.
  static ISignatureEngine* GetEngine(int operationMode);

  // Test seam: while set, GetEngine returns what `maker` returns for the
  // mode. An empty function restores the built-in table.
  using Maker = std::function<ISignatureEngine*(int operationMode)>;
  static void SetMakerForTest(Maker maker);
};

#endif
