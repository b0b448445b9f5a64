/*
 * Asks the factory twice for each of the four target types and checks that the first result has
 * the matching class and that the two are distinct objects. The type numbers 0, 5 and -1 give
 * null.
 */
#include <gtest/gtest.h>

#include <memory>

#include "logging/CDatabaseLogger.h"
#include "logging/CEmailLogger.h"
#include "logging/CLogTargetFactory.h"
#include "logging/CRollingFileLogger.h"
#include "logging/EventLogLogger.h"

TEST(LogTargetFactory, EachTypeMakesANewTargetOfItsClass) {
  for (int type : {LOGGER_ROLLINGFILE, LOGGER_EMAIL, LOGGER_DATABASE, LOGGER_EVENTLOG}) {
    // The unique_ptr owns the raw pointer. Both targets live at once, so the second cannot get the
    // first one's address.
    std::unique_ptr<ILogTarget> first(CLogTargetFactory::GetLogger(type));
    std::unique_ptr<ILogTarget> second(CLogTargetFactory::GetLogger(type));
    ASSERT_NE(nullptr, first) << type;
    EXPECT_NE(first.get(), second.get());
    const bool right = type == LOGGER_ROLLINGFILE ? dynamic_cast<CRollingFileLogger*>(first.get()) != nullptr
                       : type == LOGGER_EMAIL     ? dynamic_cast<CEmailLogger*>(first.get()) != nullptr
                       : type == LOGGER_DATABASE  ? dynamic_cast<CDatabaseLogger*>(first.get()) != nullptr
                                                  : dynamic_cast<EventLogLogger*>(first.get()) != nullptr;
    EXPECT_TRUE(right) << type;
  }
  for (int type : {0, 5, -1})
    EXPECT_EQ(nullptr, std::unique_ptr<ILogTarget>(CLogTargetFactory::GetLogger(type)));
}
