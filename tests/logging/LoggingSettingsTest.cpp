// The logging settings as read before anything is configured: which
// appenders write files, the folders they write in, and the rolling names
// that could leave their folder.
#include <gtest/gtest.h>

#include <string>

#include "logging/LoggingSettings.h"

using Tollomar::Logging::LoggingSettings;

namespace {

// Builds a properties text with a single root appender named a. The options go in unchanged after
// the class line, so a caller ends each of its own lines with a newline.
std::string Appender(const std::string& cls, const std::string& options) {
  return "log4j.rootLogger=INFO, a\nlog4j.appender.a=" + cls + "\n" + options;
}

}  // namespace

// A conversion may stand only in the last part of the path, and what it makes may hold no
// separator. "%%" is a literal percent sign, which is why the folder "100%%" passes. Refused are a
// conversion in a folder name, a ".." step, and a slash inside the date format, quoted or not.
TEST(LoggingSettings, RollingNamesStayInTheirFolder) {
  const struct {
    const char* pattern;
    bool refused;
  } cases[] = {
      {"/var/log/tol/diag-%d{yyyy-MM-dd}.log", false},
      {"%i-diag.log", false},
      {"/var/log/100%%/diag-%d.log", false},
      {"/var/log/tol/%d{yyyy}/diag-%d{MM-dd}.log", true},
      {"/var/log/tol/%d{yyyy}/../../in/dx-%d{MM-dd}.log", true},
      {"/var/log/tol/../in/diag-%d.log", true},
      {"/var/log/tol/diag-%d{yyyy/MM}.log", true},
      {"/var/log/tol/diag-%d{yyyy'/'MM}.log", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.pattern);
    const LoggingSettings settings = LoggingSettings::Parse(
        Appender("org.apache.log4j.rolling.RollingFileAppender",
                 "log4j.appender.a.rollingPolicy=org.apache.log4j.rolling.TimeBasedRollingPolicy\n"
                 "log4j.appender.a.rollingPolicy.FileNamePattern=" +
                     std::string(c.pattern) + "\n"));
    const std::string refusal = settings.Refusal();
    EXPECT_EQ(c.refused, !refusal.empty()) << refusal;
    // The refusal has to name the full key, so that the reader of the message finds the line to
    // change.
    if (c.refused) EXPECT_NE(std::string::npos, refusal.find("log4j.appender.a.rollingPolicy.FileNamePattern"));
  }
  // This appender adds the formatted DatePattern to File, so the quoted slash would turn /l/d.log
  // into a folder holding files such as 2024-01-02.
  EXPECT_FALSE(LoggingSettings::Parse(Appender("org.apache.log4j.DailyRollingFileAppender",
                                               "log4j.appender.a.File=/l/d.log\n"
                                               "log4j.appender.a.DatePattern='/'yyyy-MM-dd\n"))
                   .Refusal()
                   .empty());
}

// Every class the logging library would make a file appender of, by the
// last part of its name in any letter case; others write no file here.
TEST(LoggingSettings, FileAppendersAndTheirFolders) {
  const struct {
    const char* cls;
    size_t folders;
  } cases[] = {
      {"org.apache.log4j.FileAppender", 1},       {"FILEAPPENDER", 1},
      {"org.apache.log4j.RollingFileAppender", 1}, {"org.apache.log4j.DailyRollingFileAppender", 1},
      {"log4cxx::FileAppender", 1},               {"org.apache.log4j.ConsoleAppender", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.cls);
    const LoggingSettings settings = LoggingSettings::Parse(Appender(c.cls, "log4j.appender.a.File=/l/x/d.log\n"));
    // The count is asserted because the checks below index the first entry.
    ASSERT_EQ(c.folders, settings.Folders().size());
    if (c.folders == 0) continue;
    EXPECT_EQ("/l/x", settings.Folders()[0].folder);
    EXPECT_EQ("log4j.appender.a.File", settings.Folders()[0].setting);
  }
  // An active file and a rolling pattern in different folders are both reported, File first. The
  // pattern counts although no rollingPolicy class is set.
  const LoggingSettings rolled =
      LoggingSettings::Parse(Appender("org.apache.log4j.rolling.RollingFileAppender",
                                      "log4j.appender.a.File=/l/x/d.log\n"
                                      "log4j.appender.a.rollingPolicy.FileNamePattern=/l/y/d-%d.log\n"));
  ASSERT_EQ(2u, rolled.Folders().size());
  EXPECT_EQ("/l/y", rolled.Folders()[1].folder);
}
