#include "logging/CLogTargetFactory.h"

#include "logging/EventLogLogger.h"
#include "logging/ILogTarget.h"

namespace {

CLogTargetFactory::Maker& TestMaker() {
  static CLogTargetFactory::Maker maker;
  return maker;
}

ILogTarget* MakeBuiltIn(int type) {
  switch (type) {
    case LOGGER_EVENTLOG:
      return new EventLogLogger();
    case LOGGER_ROLLINGFILE:  // CRollingFileLogger
    case LOGGER_EMAIL:        // CEmailLogger
    case LOGGER_DATABASE:     // CDatabaseLogger
    default:
      return nullptr;
  }
}

}  // namespace

ILogTarget* CLogTargetFactory::GetLogger(int type) {
  if (TestMaker()) return TestMaker()(type);
  return MakeBuiltIn(type);
}

void CLogTargetFactory::SetMakerForTest(Maker maker) { TestMaker() = std::move(maker); }
