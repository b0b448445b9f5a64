/*
 * Makes the connector for a configured type number, or nullptr for an unknown one, unless a test
 * has set its own maker.
 */
#include "remotesign/CRemoteSignFactory.h"

#include "config/entities/CRemoteSignDescriptor.h"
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
    case CRemoteSignDescriptor::kConnectorSignMe:
      return new CSignMeConnector();
    case CRemoteSignDescriptor::kConnectorSwisscom:
      return new CSwisscomConnector();
    default:
      return nullptr;
  }
}

}  // namespace

IRemoteSignConnector* CRemoteSignFactory::GetConnector(int type) {
  // A set maker replaces the built-in choice entirely; its nullptr is returned as it is. Setting
  // an empty maker restores the built-in types.
  if (TestMaker()) return TestMaker()(type);
  return MakeBuiltIn(type);
}

void CRemoteSignFactory::SetMakerForTest(Maker maker) { TestMaker() = std::move(maker); }
