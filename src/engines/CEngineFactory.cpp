#include "engines/CEngineFactory.h"

#include "engines/ISignatureEngine.h"

namespace {

CEngineFactory::Maker& TestMaker() {
  static CEngineFactory::Maker maker;
  return maker;
}

// One case per operation mode; an engine that is not built yet gives null,
// which the core reports as "no engine for the operation mode".
ISignatureEngine* MakeBuiltIn(int operationMode) {
  switch (operationMode) {
    case 0:  // FILESTORE: FilestoreEngine
    case 1:  // KOFAX: CKofaxEngine
    case 2:  // SOAP: CSOAPEngine
    case 3:  // SMTP: CSOAPEngine (the same class serves both modes)
    case 4:  // TOLPRO: CTolProEngine
    case 5:  // NETWORK: NetworkConnectorEngine
    case 6:  // KODAK: CKodakEngine
    case 7:  // KOFAX_XML: CCaptureXmlEngine
    default:
      return nullptr;
  }
}

}  // namespace

ISignatureEngine* CEngineFactory::GetEngine(int operationMode) {
  if (TestMaker()) return TestMaker()(operationMode);
  return MakeBuiltIn(operationMode);
}

void CEngineFactory::SetMakerForTest(Maker maker) { TestMaker() = std::move(maker); }
