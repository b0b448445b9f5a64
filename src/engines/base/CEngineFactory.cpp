#include "engines/base/CEngineFactory.h"

#include <array>

#include "config/entities/OperationMode.h"
#include "engines/base/ISignatureEngine.h"

namespace {

// Operation modes 0 to kKofaxXml have a slot.
constexpr int kModes = Tollomar::Configuration::OperationMode::kKofaxXml + 1;

CEngineFactory::Maker& TestMaker() {
  static CEngineFactory::Maker maker;
  return maker;
}

// One slot per operation mode, filled by the engines' registrations; a
// mode whose engine is not built gives null, which the core reports as
// "no engine for the operation mode".
std::array<CEngineFactory::EngineMaker, kModes>& Table() {
  static std::array<CEngineFactory::EngineMaker, kModes> table;
  return table;
}

}  // namespace

ISignatureEngine* CEngineFactory::GetEngine(int operationMode) {
  if (TestMaker()) return TestMaker()(operationMode);
  if (operationMode < 0 || operationMode >= kModes) return nullptr;
  const EngineMaker& maker = Table()[static_cast<size_t>(operationMode)];
  return maker ? maker() : nullptr;
}

bool CEngineFactory::Register(int operationMode, EngineMaker maker) {
  if (operationMode < 0 || operationMode >= kModes) return false;
  Table()[static_cast<size_t>(operationMode)] = std::move(maker);
  return true;
}

void CEngineFactory::SetMakerForTest(Maker maker) { TestMaker() = std::move(maker); }
