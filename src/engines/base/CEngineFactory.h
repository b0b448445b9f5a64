// Makes the engine of an operation mode.
#ifndef TOL_ENGINES_CENGINEFACTORY_H
#define TOL_ENGINES_CENGINEFACTORY_H

#include <functional>

class ISignatureEngine;

// Operation modes: 0 FILESTORE (FilestoreEngine), 1 KOFAX (CKofaxEngine),
// 2 SOAP and 3 SMTP (CSOAPEngine, one new object per call), 4 TOLPRO
// (CTolProEngine), 5 NETWORK (NetworkConnectorEngine), 6 KODAK
// (CKodakEngine), 7 KOFAX_XML (CCaptureXmlEngine).
//
// An engine class plugs in from its own source file with a registration
// object at namespace scope:
//   static CEngineFactory::Registration reg(0, [] { return new FilestoreEngine(); });
// (one per mode it serves). The library is shared, so its registrations
// are made when it is loaded, before any GetEngine call.
//
// Threads: GetEngine may be called from any thread once the library is
// loaded; Register and SetMakerForTest only while no other thread uses the
// factory.
class CEngineFactory {
 public:
  using EngineMaker = std::function<ISignatureEngine*()>;

  // A new, only constructed engine for the mode, owned by the caller; null
  // for an unknown mode or a mode whose engine is not part of this build.
  static ISignatureEngine* GetEngine(int operationMode);

  // Makes GetEngine use `maker` for the mode (0 to 7); a later call for the
  // same mode replaces it, an empty function removes it. Other modes are
  // refused (false).
  static bool Register(int operationMode, EngineMaker maker);

  struct Registration {
    Registration(int operationMode, EngineMaker maker) { Register(operationMode, std::move(maker)); }
  };

  // Test seam: while set, GetEngine returns what `maker` returns for the
  // mode. An empty function restores the registered table.
  using Maker = std::function<ISignatureEngine*(int operationMode)>;
  static void SetMakerForTest(Maker maker);
};

#endif
