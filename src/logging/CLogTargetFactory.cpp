/*
 * Maps a target type to a newly made target. A maker set for tests is asked first and its answer
 * is final, even null; the built-in switch runs only while none is set.
 */
#include "logging/CLogTargetFactory.h"

#include "logging/CDatabaseLogger.h"
#include "logging/CEmailLogger.h"
#include "logging/CRollingFileLogger.h"
#include "logging/EventLogLogger.h"
#include "logging/ILogTarget.h"

namespace {

// A function-local static is built at first use, so it exists however early GetLogger is called.
CLogTargetFactory::Maker& TestMaker() {
  static CLogTargetFactory::Maker maker;
  return maker;
}

ILogTarget* MakeBuiltIn(int type) {
  switch (type) {
    case LOGGER_ROLLINGFILE:
      return new CRollingFileLogger();
    case LOGGER_EMAIL:
      return new CEmailLogger();
    case LOGGER_DATABASE:
      return new CDatabaseLogger();
    case LOGGER_EVENTLOG:
      return new EventLogLogger();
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
