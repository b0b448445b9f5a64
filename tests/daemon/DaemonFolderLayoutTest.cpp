// tollomard on a home whose logs lie in the hot folder: the start is
// refused with an ERROR naming both settings and both folders, and exits
// with status 1, leaving the depositors' files there as they were.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>
#include <sys/wait.h>

#include <ctime>
#include <filesystem>
#include <map>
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

namespace {

// Every entry below `folder` with its bytes (links as "-> target").
std::map<std::string, std::string> Tree(const std::string& folder) {
  std::map<std::string, std::string> tree;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
    const std::string path = entry.path().string();
    if (entry.is_symlink())
      tree[path] = "-> " + std::filesystem::read_symlink(entry.path()).string();
    else if (entry.is_regular_file())
      tree[path] = toltest::ReadFile(path);
    else
      tree[path] = "folder";
  }
  return tree;
}

std::string FileAppender(const std::string& options) {
  return "log4j.rootLogger=DEBUG, file\n"
         "log4j.appender.file.layout=org.apache.log4j.PatternLayout\n"
         "log4j.appender.file.layout.ConversionPattern=%p %c - %m%n\n" +
         options;
}

}  // namespace

// A layout refused at the start opens, creates and truncates nothing: no
// appender's file, no syslog file; the documents stand as they were and
// the refusal is told on standard output and standard error only.
TEST(DaemonFolderLayout, ARefusedLayoutWritesNothing) {
  struct Case {
    const char* what;
    // The logging settings (empty: the test configuration's own).
    std::function<std::string(const std::string& home)> logging;
    // Where the syslog lines go (empty: the home's syslog file).
    std::function<std::string(const std::string& home)> syslog;
    std::string ownSetting;
  };
  const Case cases[] = {
      {"appender truncating a document",
       [](const std::string& home) {
         return FileAppender("log4j.appender.file=org.apache.log4j.FileAppender\n"
                             "log4j.appender.file.Append=false\n"
                             "log4j.appender.file.File=" +
                             home + "/in/letter.txt\n");
       },
       nullptr, "log4j.appender.file.File"},
      {"size-rolled appender in in/",
       [](const std::string& home) {
         return FileAppender("log4j.appender.file=org.apache.log4j.RollingFileAppender\n"
                             "log4j.appender.file.MaxFileSize=1KB\n"
                             "log4j.appender.file.MaxBackupIndex=2\n"
                             "log4j.appender.file.Append=false\n"
                             "log4j.appender.file.File=" +
                             home + "/in/diag.log\n");
       },
       nullptr, "log4j.appender.file.File"},
      {"syslog file at a document",
       nullptr, [](const std::string& home) { return home + "/in/letter.txt"; }, "TOLLOMAR_SYSLOG_FILE"},
      {"syslog file through a link in in/ to a result",
       nullptr,
       [](const std::string& home) {
         EXPECT_EQ(0, symlink((home + "/out/a.txt.p7s").c_str(), (home + "/in/sys.log").c_str()));
         return home + "/in/sys.log";
       },
       "TOLLOMAR_SYSLOG_FILE"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    toltest::TempDir dir("tol-layoutw");
    const std::string home = dir.path();
    for (const char* folder : {"in", "out", "error", "backup", "log"})
      std::filesystem::create_directories(home + "/" + folder);
    WriteTestConfiguration(home);
    if (c.logging) toltest::WriteFile(home + "/log4cxx.properties", c.logging(home));
    toltest::WriteFile(home + "/in/letter.txt", "a depositor's letter\n");
    toltest::WriteFile(home + "/in/diag.log.1", "a depositor's first file\n");
    toltest::WriteFile(home + "/in/diag.log.2", "a depositor's second file\n");
    toltest::WriteFile(home + "/out/a.txt.p7s", "a signed result\n");
    Daemon::Options options;
    if (c.syslog) options.env.push_back("TOLLOMAR_SYSLOG_FILE=" + c.syslog(home));
    const auto before = Tree(home + "/in");
    const auto placed = Tree(home + "/out");
    Daemon daemon(home);
    daemon.Start(options);
    ASSERT_TRUE(daemon.WaitForExit(std::chrono::seconds(60))) << daemon.Stdout();
    EXPECT_TRUE(WIFEXITED(daemon.status()) && WEXITSTATUS(daemon.status()) == EXIT_FAILURE)
        << daemon.status();
    const std::string refusal = "(setting " + c.ownSetting + ")";
    EXPECT_NE(std::string::npos, daemon.Stdout().find(refusal)) << daemon.Stdout();
    EXPECT_NE(std::string::npos, daemon.Stderr().find(refusal)) << daemon.Stderr();
    EXPECT_NE(std::string::npos, daemon.Stderr().find("tollomard: APPHOME: ")) << daemon.Stderr();
    EXPECT_EQ(before, Tree(home + "/in"));
    EXPECT_EQ(placed, Tree(home + "/out"));
    EXPECT_FALSE(toltest::PathExists(home + "/syslog.txt"));
    EXPECT_FALSE(toltest::PathExists(home + "/diagnostic.log"));
  }
}

// A rolling pattern that goes on through ".." or through a folder that
// could be a link after its first conversion ends the start naming the
// setting; nothing is written, in in/ or anywhere.
TEST(DaemonFolderLayout, RollingNamesOutsideTheirFolderEndTheStart) {
  const struct {
    const char* what;
    const char* pattern;
  } cases[] = {
      {"through ..", "/log/%d{yyyy}/../../in/dx-%d{yyyy-MM-dd-HH-mm-ss}.log"},
      {"through a linked level", "/log/%d{yyyy}/ds-%d{yyyy-MM-dd-HH-mm-ss}.log"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    toltest::TempDir dir("tol-layoutr");
    const std::string home = dir.path();
    for (const char* folder : {"in", "out", "error", "backup", "log"})
      std::filesystem::create_directories(home + "/" + folder);
    WriteTestConfiguration(home);
    // Each year's level a link to in/.
    for (int year = 2020; year <= 2040; ++year)
      ASSERT_EQ(0, symlink((home + "/in").c_str(), (home + "/log/" + std::to_string(year)).c_str()));
    toltest::WriteFile(home + "/log4cxx.properties",
                       FileAppender("log4j.appender.file=org.apache.log4j.rolling.RollingFileAppender\n"
                                    "log4j.appender.file.rollingPolicy=org.apache.log4j.rolling.TimeBasedRollingPolicy\n"
                                    "log4j.appender.file.rollingPolicy.FileNamePattern=" +
                                    home + c.pattern + "\n"));
    toltest::WriteFile(home + "/in/letter.txt", "a depositor's letter\n");
    const auto before = Tree(home + "/in");
    Daemon daemon(home);
    daemon.Start();
    ASSERT_TRUE(daemon.WaitForExit(std::chrono::seconds(60))) << daemon.Stdout();
    EXPECT_TRUE(WIFEXITED(daemon.status()) && WEXITSTATUS(daemon.status()) == EXIT_FAILURE)
        << daemon.status();
    EXPECT_NE(std::string::npos,
              daemon.Stderr().find("FATAL The logging settings " + home +
                                   "/log4cxx.properties are not used: the setting "
                                   "log4j.appender.file.rollingPolicy.FileNamePattern ("))
        << daemon.Stderr();
    EXPECT_EQ(before, Tree(home + "/in"));
    EXPECT_EQ("", daemon.Syslog());
    EXPECT_EQ("", daemon.Stdout());
  }
}

// A name of the service's own files that leads to a file not its own (a
// link, a hard link to a depositor's document, a FIFO) is refused and told,
// never written: the document keeps its bytes and stays no file of the
// service's. The syslog file refused ends the start; a log file refused
// leaves its log off, and a FIFO holds nothing.
TEST(DaemonFolderLayout, OwnNamesThatAreNotTheServicesAreNeverWritten) {
  enum class Plant { Symlink, HardLink, Fifo };
  struct Case {
    const char* what;
    // The own name, relative to the home.
    const char* name;
    Plant plant;
    // What the service says (stdout, stderr or syslog) of it.
    const char* told;
    bool starts;
  };
  const Case cases[] = {
      {"syslog file as a link", "log/sys.log", Plant::Symlink, "FATAL The syslog file is not used: ", false},
      {"syslog file as a hard link", "log/sys.log", Plant::HardLink, "FATAL The syslog file is not used: ", false},
      {"diagnostic log as a link", "log/diag.log", Plant::Symlink, "it is a symbolic link", true},
      {"diagnostic log as a hard link", "log/diag.log", Plant::HardLink, "it has 2 links", true},
      {"diagnostic log at DEBUG as a FIFO", "log/diag.log", Plant::Fifo, "it is not a regular file", true},
      {"event log as a hard link", "eventlog/TESTNODE-DAY.log", Plant::HardLink, "it has 2 links", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    toltest::TempDir dir("tol-ownnames");
    const std::string home = dir.path();
    for (const char* folder : {"in", "out", "error", "backup", "log", "eventlog"})
      std::filesystem::create_directories(home + "/" + folder);
    WriteTestConfiguration(home, [&](CConfiguration& config) {
      config.SetLogLocation(wxString::FromUTF8(home + "/eventlog"));
    });
    toltest::WriteFile(home + "/log4cxx.properties",
                       FileAppender("log4j.appender.file=org.apache.log4j.FileAppender\n"
                                    "log4j.appender.file.File=" +
                                    home + "/log/diag.log\n"));
    const std::string document = home + "/in/letter.txt";
    toltest::WriteFile(document, "a depositor's letter\n");
    std::string name = home + "/" + c.name;
    const size_t day = name.find("DAY");
    if (day != std::string::npos) {
      char today[16];
      const time_t now = time(nullptr);
      struct tm local;
      localtime_r(&now, &local);
      strftime(today, sizeof today, "%Y-%m-%d", &local);
      name.replace(day, 3, today);
    }
    if (c.plant == Plant::Symlink) ASSERT_EQ(0, symlink(document.c_str(), name.c_str()));
    if (c.plant == Plant::HardLink) ASSERT_EQ(0, link(document.c_str(), name.c_str()));
    if (c.plant == Plant::Fifo) ASSERT_EQ(0, mkfifo(name.c_str(), 0600));
    Daemon::Options options;
    if (std::string(c.name) == "log/sys.log") options.env.push_back("TOLLOMAR_SYSLOG_FILE=" + name);
    Daemon daemon(home);
    daemon.Start(options);
    const auto said = [&] { return daemon.Stdout() + daemon.Stderr() + daemon.Syslog(); };
    if (c.starts) {
      ASSERT_TRUE(daemon.WaitUntilStarted(std::chrono::seconds(60))) << said();
      ASSERT_TRUE(daemon.WaitForStdout("[TOLCORE] ", std::chrono::seconds(60))) << said();
      EXPECT_TRUE(toltest::WaitFor([&] { return said().find(c.told) != std::string::npos; },
                                   std::chrono::seconds(60)))
          << said();
      daemon.Signal(SIGTERM);
    }
    ASSERT_TRUE(daemon.WaitForExit(std::chrono::seconds(60))) << said();
    EXPECT_TRUE(WIFEXITED(daemon.status())) << daemon.status();
    EXPECT_EQ(c.starts ? EXIT_SUCCESS : EXIT_FAILURE, WEXITSTATUS(daemon.status())) << said();
    EXPECT_NE(std::string::npos, said().find(c.told)) << said();
    EXPECT_EQ("a depositor's letter\n", toltest::ReadFile(document));
  }
}

// An own log file whose folder others may write after the start, replaced
// there by a link or a hard link to a signed result: the service writes
// only a file that is its own, so the result keeps its bytes, and the
// replacement is told.
TEST(DaemonFolderLayout, OwnFilesReplacedAfterTheStartAreNotWrittenThrough) {
  enum class Plant { Symlink, HardLink };
  const struct {
    const char* what;
    const char* name;
    Plant plant;
    const char* told;
  } cases[] = {
      {"syslog file replaced by a link", "log/sys.log", Plant::Symlink, "it is a symbolic link"},
      {"syslog file replaced by a hard link", "log/sys.log", Plant::HardLink, "it has 2 links"},
      {"diagnostic log replaced by a link", "log/diag.log", Plant::Symlink, "it is a symbolic link"},
      {"diagnostic log replaced by a hard link", "log/diag.log", Plant::HardLink, "it has 2 links"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    toltest::TempDir dir("tol-replaced");
    const std::string home = dir.path();
    for (const char* folder : {"in", "out", "error", "backup", "log"})
      std::filesystem::create_directories(home + "/" + folder);
    WriteTestConfiguration(home);
    toltest::WriteFile(home + "/log4cxx.properties",
                       FileAppender("log4j.appender.file=org.apache.log4j.FileAppender\n"
                                    "log4j.appender.file.File=" +
                                    home + "/log/diag.log\n"));
    const std::string result = home + "/out/a.txt.p7s";
    toltest::WriteFile(result, "a signed result\n");
    const std::string name = home + "/" + c.name;
    Daemon::Options options;
    if (std::string(c.name) == "log/sys.log") options.env.push_back("TOLLOMAR_SYSLOG_FILE=" + name);
    Daemon daemon(home);
    daemon.Start(options);
    const auto said = [&] { return daemon.Stdout() + daemon.Stderr() + daemon.Syslog(); };
    ASSERT_TRUE(daemon.WaitForStdout("[TOLCORE] ", std::chrono::seconds(60))) << said();
    ASSERT_TRUE(toltest::WaitFor([&] { return !toltest::ReadFile(name).empty(); }, std::chrono::seconds(60)))
        << said();
    // Opened to everyone once the start accepted the folder.
    ASSERT_EQ(0, chmod((home + "/log").c_str(), 0777));
    // Put in place by a rename, as one step.
    const std::string planted = home + "/log/planted";
    if (c.plant == Plant::Symlink) ASSERT_EQ(0, symlink(result.c_str(), planted.c_str()));
    if (c.plant == Plant::HardLink) ASSERT_EQ(0, link(result.c_str(), planted.c_str()));
    ASSERT_EQ(0, rename(planted.c_str(), name.c_str()));
    // The stop writes lines to both.
    daemon.Signal(SIGTERM);
    ASSERT_TRUE(daemon.WaitForExit(std::chrono::seconds(60))) << said();
    EXPECT_EQ("a signed result\n", toltest::ReadFile(result));
    EXPECT_NE(std::string::npos, said().find(name + " is not the service's own file: " + c.told)) << said();
  }
}
