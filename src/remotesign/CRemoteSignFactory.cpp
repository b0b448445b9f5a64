#include "remotesign/CRemoteSignFactory.h"

#include "remotesign/IRemoteSignConnector.h"
#include "remotesign/SignMeConnector.h"
#include "remotesign/SwisscomConnector.h"

namespace {

CRemoteSignFactory::Maker& TestMaker() {
  static CRemoteSignFactory::Maker maker;
  return maker;
}

IRemoteSignConnector* MakeBuiltIn(int type) {
  switch (type) {
    case 0:  // SIGNME
      return new CSignMeConnector();
    case 1:  // SWISSCOM
      return new CSwisscomConnector();
    default:
      return nullptr;
  }
}

}  // namespace

IRemoteSignConnector* CRemoteSignFactory::GetConnector(int type) {
  if (TestMaker()) return TestMaker()(type);
  return MakeBuiltIn(type);
}

void CRemoteSignFactory::SetMakerForTest(Maker maker) { TestMaker() = std::move(maker); }
