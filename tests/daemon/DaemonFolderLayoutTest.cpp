// tollomard on a home whose logs lie in the hot folder: the start is
// refused with an ERROR naming both settings and both folders, and exits
// with status 1, leaving the depositors' files there as they were.
#include <gtest/gtest.h>
#include <sys/time.h>
#include <sys/wait.h>

#include <ctime>
#include <filesystem>
#include <string>

#include "DaemonTestSupport.h"
#include "support/TestSupport.h"

using daemontest::Daemon;
using daemontest::WriteTestConfiguration;
using Tollomar::Configuration::CConfiguration;

TEST(DaemonFolderLayout, LogsInTheInputFolderEndTheStart) {
  struct Case {
    const char* what;
    // Changes the home; returns the depositor's file that must stay.
    std::function<std::string(const std::string& home)> layout;
    std::string ownSetting;
  };
  const Case cases[] = {
      {"event log at in/log, cleaned up after a day",
       [](const std::string& home) {
         WriteTestConfiguration(home, [&](CConfiguration& c) {
           c.SetLogLocation(wxString::FromUTF8(home + "/in/log"));
           c.SetLogFileCleanUpDeadlineDays(1);
         });
         const std::string file = home + "/in/log/TOLNEXO-2001-01-01.log";
         std::filesystem::create_directories(home + "/in/log");
         toltest::WriteFile(file, "a depositor's file\n");
         const struct timeval past[2] = {{time(nullptr) - 864000, 0}, {time(nullptr) - 864000, 0}};
         utimes(file.c_str(), past);
         return file;
       },
       "logging/logger/location"},
      {"diagnostic log rolled in in/",
       [](const std::string& home) {
         WriteTestConfiguration(home);
         toltest::WriteFile(
             home + "/log4cxx.properties",
             "log4j.rootLogger=WARN, file\n"
             "log4j.appender.file=org.apache.log4j.rolling.RollingFileAppender\n"
             "log4j.appender.file.rollingPolicy=org.apache.log4j.rolling.TimeBasedRollingPolicy\n"
             "log4j.appender.file.rollingPolicy.FileNamePattern=" +
                 home +
                 "/in/diag.log.%d{yyyy-MM-dd-HH-mm-ss}\n"
                 "log4j.appender.file.File=" +
                 home +
                 "/diagnostic.log\n"
                 "log4j.appender.file.layout=org.apache.log4j.PatternLayout\n"
                 "log4j.appender.file.layout.ConversionPattern=%p %c - %m%n\n");
         const std::string file = home + "/in/diag.log.1";
         toltest::WriteFile(file, "a depositor's file\n");
         return file;
       },
       "log4j.appender.file.rollingPolicy.FileNamePattern"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    toltest::TempDir dir("tol-layout");
    const std::string home = dir.path();
    for (const char* folder : {"in", "out", "error", "backup", "log"})
      std::filesystem::create_directories(home + "/" + folder);
    const std::string kept = c.layout(home);
    Daemon daemon(home);
    daemon.Start();
    ASSERT_TRUE(daemon.WaitForExit(std::chrono::seconds(60))) << daemon.Stdout();
    EXPECT_TRUE(WIFEXITED(daemon.status()) && WEXITSTATUS(daemon.status()) == EXIT_FAILURE)
        << daemon.status();
    const std::string out = daemon.Stdout();
    EXPECT_NE(std::string::npos, out.find("(setting " + c.ownSetting + ")")) << out;
    EXPECT_NE(std::string::npos, out.find("the document folder " + home + "/in (setting folders/in)")) << out;
    EXPECT_NE(std::string::npos, out.find("The service does not start.")) << out;
    EXPECT_EQ("a depositor's file\n", toltest::ReadFile(kept));
  }
}
