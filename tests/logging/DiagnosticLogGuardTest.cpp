// The diagnostic log never throws into the service: an appender on a full
// disk, also one behind an AsyncAppender's own thread, is told once and
// again when it works, and the logging call returns.
#include <gtest/gtest.h>
#include <log4cxx/appenderskeleton.h>
#include <log4cxx/asyncappender.h>
#include <log4cxx/fileappender.h>
#include <log4cxx/helpers/exception.h>
#include <log4cxx/logger.h>
#include <log4cxx/patternlayout.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <vector>

#include "logging/DiagnosticLogGuard.h"
#include "support/TestSupport.h"

namespace {

// An appender that throws as a file appender does on a failing disk while
// `failing` is set.
class SwitchedAppender : public log4cxx::AppenderSkeleton {
 public:
  std::atomic<bool> failing{true};
  std::atomic<int> written{0};
  void close() override {}
  bool requiresLayout() const override { return false; }

 protected:
  void append(const log4cxx::spi::LoggingEventPtr&, log4cxx::helpers::Pool&) override {
    if (failing) throw log4cxx::helpers::IOException(EIO);
    ++written;
  }
};

struct Lines {
  std::mutex mutex;
  std::vector<std::string> lines;
  void Add(const std::string& line) {
    std::lock_guard<std::mutex> lock(mutex);
    lines.push_back(line);
  }
  std::vector<std::string> Get() {
    std::lock_guard<std::mutex> lock(mutex);
    return lines;
  }
};

}  // namespace

TEST(DiagnosticLogGuard, AFailingAppenderIsToldOnceAndAgainWhenItWorks) {
  log4cxx::LoggerPtr logger = log4cxx::Logger::getLogger("Tollomar.GuardTest.Switched");
  logger->setAdditivity(false);
  logger->setLevel(log4cxx::Level::getInfo());
  auto appender = std::make_shared<SwitchedAppender>();
  appender->setName(LOG4CXX_STR("switched"));
  logger->addAppender(appender);
  Lines told;
  Tollomar::Logging::GuardDiagnosticLog([&](const std::string& line) { told.Add(line); });
  // A second guard leaves the wrapped appender as it is.
  Tollomar::Logging::GuardDiagnosticLog([&](const std::string& line) { told.Add("second guard: " + line); });

  for (int n = 0; n < 3; ++n) EXPECT_NO_THROW(LOG4CXX_ERROR(logger, "lost " << n));
  appender->failing = false;
  for (int n = 0; n < 2; ++n) EXPECT_NO_THROW(LOG4CXX_ERROR(logger, "kept " << n));
  EXPECT_EQ(2, appender->written.load());
  const std::vector<std::string> lines = told.Get();
  ASSERT_EQ(2u, lines.size());
  EXPECT_EQ(0u, lines[0].find("ERROR The diagnostic log appender 'switched' failed: ")) << lines[0];
  EXPECT_NE(std::string::npos, lines[0].find("; its lines are lost until it works again.")) << lines[0];
  EXPECT_EQ("INFO The diagnostic log appender 'switched' works again.", lines[1]);
  logger->removeAllAppenders();
}

TEST(DiagnosticLogGuard, AFullDiskBehindAnAsyncAppenderEndsNothing) {
#if defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "the async appender hands its events between threads by reference counts in log4cxx's own "
                  "code, which ThreadSanitizer cannot see";
#endif
  log4cxx::LoggerPtr logger = log4cxx::Logger::getLogger("Tollomar.GuardTest.Async");
  logger->setAdditivity(false);
  logger->setLevel(log4cxx::Level::getInfo());
  auto file = std::make_shared<log4cxx::FileAppender>(
      std::make_shared<log4cxx::PatternLayout>(LOG4CXX_STR("%m%n")), LOG4CXX_STR("/dev/full"), true);
  file->setName(LOG4CXX_STR("full"));
  auto async = std::make_shared<log4cxx::AsyncAppender>();
  async->setName(LOG4CXX_STR("async"));
  async->addAppender(file);
  logger->addAppender(async);
  Lines told;
  Tollomar::Logging::GuardDiagnosticLog([&](const std::string& line) { told.Add(line); });

  for (int n = 0; n < 20; ++n) EXPECT_NO_THROW(LOG4CXX_ERROR(logger, "lost " << n));
  // The async appender's thread writes; without the guard it would end the
  // process there.
  ASSERT_TRUE(toltest::WaitFor([&] { return !told.Get().empty(); }, std::chrono::seconds(30)));
  logger->removeAllAppenders();
  async->close();
  const std::vector<std::string> lines = told.Get();
  ASSERT_EQ(1u, lines.size());
  EXPECT_EQ(
      "ERROR The diagnostic log appender 'full' (file /dev/full) failed: IO Exception : status code = 28(No "
      "space "
      "left on device); its lines are lost until it works again.",
      lines[0]);
}

// log4cxx keeps a file appender whose file it could not open and drops its
// lines without a throw: the guard tells that when it wraps the appender,
// once, whatever is logged afterwards.
TEST(DiagnosticLogGuard, AnAppenderWhoseFileCouldNotBeOpenedIsToldOnceAtOnce) {
  log4cxx::LoggerPtr logger = log4cxx::Logger::getLogger("Tollomar.GuardTest.Unopened");
  logger->setAdditivity(false);
  logger->setLevel(log4cxx::Level::getInfo());
  auto file = std::make_shared<log4cxx::FileAppender>(
      std::make_shared<log4cxx::PatternLayout>(LOG4CXX_STR("%m%n")), LOG4CXX_STR("/dev/full/diag.log"), true);
  file->setName(LOG4CXX_STR("unopened"));
  logger->addAppender(file);
  Lines told;
  Tollomar::Logging::GuardDiagnosticLog([&](const std::string& line) { told.Add(line); });
  const std::string line =
      "ERROR The diagnostic log appender 'unopened' (file /dev/full/diag.log) failed: its file cannot be "
      "opened "
      "(/dev/full: Not a directory); its lines are lost until it works again.";
  EXPECT_EQ(std::vector<std::string>{line}, told.Get());
  for (int n = 0; n < 3; ++n) EXPECT_NO_THROW(LOG4CXX_ERROR(logger, "lost " << n));
  EXPECT_EQ(std::vector<std::string>{line}, told.Get());
  logger->removeAllAppenders();
}
