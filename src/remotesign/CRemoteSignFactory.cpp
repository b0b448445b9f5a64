#include "remotesign/CRemoteSignFactory.h"

#include "remotesign/IRemoteSignConnector.h"

namespace {

CRemoteSignFactory::Maker& TestMaker() {
  static CRemoteSignFactory::Maker maker;
  return maker;
}

IRemoteSignConnector* MakeBuiltIn(int type) {
  switch (type) {
    case 0:  // SIGNME: CSignMeConnector
    case 1:  // SWISSCOM: CSwisscomConnector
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
