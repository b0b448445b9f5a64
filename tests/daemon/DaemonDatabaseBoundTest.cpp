// TOLLOMAR_DB_TIMEOUT outside whole seconds from 1 to its limit is told
// to the operator at the start (console and every event target), with the
// bound that holds instead; a valid value or none says nothing.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <string>

#include "DaemonTestSupport.h"
#include "support/TestSupport.h"

namespace {

TEST(DaemonDatabaseBound, AWrongSettingIsToldAtTheStart) {
  const struct {
    const char* value;  // nullptr: unset
    bool told;
  } cases[] = {{"0", true}, {"3601", true}, {"abc", true}, {" 5", true}, {"5", false}, {nullptr, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value != nullptr ? c.value : "(unset)");
    toltest::TempDir dir("tol-db-bound");
    daemontest::WriteTestConfiguration(dir.path());
    daemontest::Daemon daemon(dir.path());
    daemontest::Daemon::Options options;
    options.env = {c.value != nullptr ? std::string("TOLLOMAR_DB_TIMEOUT=") + c.value
                                      : std::string("TOLLOMAR_DB_TIMEOUT")};
    daemon.Start(options);
    ASSERT_TRUE(daemon.WaitUntilStarted(std::chrono::seconds(60))) << daemon.Stderr();
    daemon.Signal(SIGTERM);
    ASSERT_TRUE(daemon.WaitForExit(std::chrono::seconds(60)));
    const std::string out = daemon.Stdout();
    EXPECT_EQ(c.told, out.find("TOLLOMAR_DB_TIMEOUT is not a number of seconds from 1 to 3600; the database "
                               "calls are bounded by 30 seconds.") != std::string::npos)
        << out;
    if (c.told) EXPECT_NE(std::string::npos, out.find("WARNING")) << out;
  }
}

}  // namespace
