// A log target that fails (a full or failing disk under the event log or
// the diagnostic log) never ends the service: the failure is told once
// where it still can be, and the service runs on and stops in order.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <ctime>
#include <string>

#include "DaemonTestSupport.h"
#include "support/TestSupport.h"

using daemontest::Daemon;
using daemontest::WriteTestConfiguration;

namespace {

size_t Occurrences(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

std::string LocalDay() {
  const time_t now = time(nullptr);
  struct tm local;
  localtime_r(&now, &local);
  char day[16];
  strftime(day, sizeof day, "%Y-%m-%d", &local);
  return day;
}

}  // namespace

TEST(DaemonLogFailure, AFullDiskUnderBothLogsIsToldOnceAndTheServiceRunsOn) {
  toltest::TempDir dir("tol-logfail");
  const std::string& home = dir.path();
  WriteTestConfiguration(home);
  // The diagnostic log at INFO, so that nearly every step writes to it.
  toltest::WriteFile(home + "/log4cxx.properties",
                     "log4j.rootLogger=INFO, file\n"
                     "log4j.appender.file=org.apache.log4j.FileAppender\n"
                     "log4j.appender.file.File=/dev/full\n"
                     "log4j.appender.file.layout=org.apache.log4j.PatternLayout\n"
                     "log4j.appender.file.layout.ConversionPattern=%p %c - %m%n\n");
  ASSERT_EQ(0, mkdir((home + "/log").c_str(), 0750));
  // The event log: a link at its name, which the target does not follow.
  const std::string eventLog = home + "/log/TESTNODE-" + LocalDay() + ".log";
  ASSERT_EQ(0, symlink("/dev/full", eventLog.c_str()));

  Daemon daemon(home);
  daemon.Start();
  const std::string told = "[TOLCORE] ERROR 8  The log target (log file " + eventLog +
                           ") failed: cannot open " + eventLog +
                           ": Too many levels of symbolic links. Its events are lost until it works again.";
  // A device is no file of the service's: never written.
  const std::string diagnostic =
      "ERROR The diagnostic log appender 'file' (file /dev/full) failed: its file cannot be opened (/dev/full "
      "is not the service's own file: it is not a regular file); its lines are lost until it works again.";
  ASSERT_TRUE(daemon.WaitForStdout(told, std::chrono::seconds(60))) << daemon.Stdout() << daemon.Stderr();
  ASSERT_TRUE(toltest::WaitFor([&] { return daemon.Syslog().find(diagnostic) != std::string::npos; },
                               std::chrono::seconds(60)))
      << daemon.Syslog();
  EXPECT_TRUE(daemon.Running());

  daemon.Signal(SIGTERM);
  ASSERT_TRUE(daemon.WaitForExit(std::chrono::seconds(60)));
  EXPECT_TRUE(WIFEXITED(daemon.status()) && WEXITSTATUS(daemon.status()) == 0)
      << daemon.status() << daemon.Stderr();
  EXPECT_EQ(1u, Occurrences(daemon.Stdout(), "The log target (")) << daemon.Stdout();
  EXPECT_EQ(1u, Occurrences(daemon.Stderr(), diagnostic)) << daemon.Stderr();
  EXPECT_EQ(1u, Occurrences(daemon.Syslog(), diagnostic)) << daemon.Syslog();
  EXPECT_NE(std::string::npos, daemon.Syslog().find("Terminated gracefully")) << daemon.Syslog();
}

// A log folder on a failed disk: log4cxx cannot open the diagnostic log's
// file and drops its lines without a word to the service; the failure is
// told in syslog (and on stderr) once, whatever the kind of file appender.
TEST(DaemonLogFailure, ADiagnosticLogThatCannotBeOpenedIsToldInSyslogOnce) {
  const struct {
    const char* name;
    std::string appender;
  } cases[] = {
      {"file appender", "log4j.appender.file=org.apache.log4j.FileAppender\n"},
      {"rolling file appender",
       "log4j.appender.file=org.apache.log4j.rolling.RollingFileAppender\n"
       "log4j.appender.file.rollingPolicy=org.apache.log4j.rolling.TimeBasedRollingPolicy\n"
       "log4j.appender.file.rollingPolicy.FileNamePattern=FOLDER/diag-%d{yyyy-MM-dd}.log\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    toltest::TempDir dir("tol-diagfail");
    const std::string& home = dir.path();
    WriteTestConfiguration(home);
    // Opening anything below it fails, as on a disk that went away.
    const std::string folder = home + "/failed";
    ASSERT_EQ(0, symlink("/dev/full", folder.c_str()));
    std::string appender = c.appender;
    const size_t at = appender.find("FOLDER");
    if (at != std::string::npos) appender.replace(at, 6, folder);
    toltest::WriteFile(home + "/log4cxx.properties",
                       "log4j.rootLogger=INFO, file\n" + appender + "log4j.appender.file.File=" + folder +
                           "/diag.log\n"
                           "log4j.appender.file.layout=org.apache.log4j.PatternLayout\n"
                           "log4j.appender.file.layout.ConversionPattern=%p %c - %m%n\n");

    Daemon daemon(home);
    daemon.Start();
    const std::string told = "ERROR The diagnostic log appender 'file' (file " + folder +
                             "/diag.log) failed: its file cannot be opened (" + folder +
                             ": Not a directory); its lines are lost until it works again.";
    ASSERT_TRUE(daemon.WaitUntilStarted(std::chrono::seconds(60))) << daemon.Stdout() << daemon.Stderr();
    ASSERT_TRUE(toltest::WaitFor([&] { return daemon.Syslog().find(told) != std::string::npos; },
                                 std::chrono::seconds(60)))
        << daemon.Syslog() << daemon.Stderr();
    EXPECT_TRUE(daemon.Running());

    daemon.Signal(SIGTERM);
    ASSERT_TRUE(daemon.WaitForExit(std::chrono::seconds(60)));
    EXPECT_TRUE(WIFEXITED(daemon.status()) && WEXITSTATUS(daemon.status()) == 0)
        << daemon.status() << daemon.Stderr();
    EXPECT_EQ(1u, Occurrences(daemon.Syslog(), told)) << daemon.Syslog();
    EXPECT_EQ(1u, Occurrences(daemon.Stderr(), told)) << daemon.Stderr();
    EXPECT_NE(std::string::npos, daemon.Syslog().find("Terminated gracefully")) << daemon.Syslog();
  }
}
