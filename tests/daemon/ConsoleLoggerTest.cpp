// The console target's two lines per event and the daemon's syslog lines.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include "ConsoleLogger.h"
#include "DaemonSyslog.h"
#include "support/HeldLayout.h"
#include "support/TestSupport.h"
#include "util/ServiceFiles.h"
#include "util/UniqueFd.h"

namespace {

class CapturingConsoleLogger : public ConsoleLogger {
 public:
  std::vector<std::string> console;
  std::vector<std::string> syslog;
  // Whether each syslog line woke its writer.
  std::vector<bool> prompts;

 protected:
  void WriteConsole(const std::string& line) override { console.push_back(line); }
  void WriteSyslog(const std::string& line, bool prompt) override {
    syslog.push_back(line);
    prompts.push_back(prompt);
  }
};

struct EventCase {
  int severity;
  int module;
  wxString file;
  wxString message;
  std::string line;  // without its ending
};

}  // namespace

TEST(ConsoleLoggerTest, LineFormatAndEscaping) {
  const EventCase cases[] = {
      {0, 4, "", "Read.", "[TOLCORE] SUCCESS 4  Read."},
      {1, 8, "", "Started.", "[TOLCORE] INFO 8  Started."},
      {3, 1, "/in/a%s.pdf", "100%d done %n", "[TOLCORE] ERROR 1 /in/a%s.pdf 100%d done %n"},
      {2, 7, "/in/x.txt", "line one\r\nforged line\x1b[2J",
       "[TOLCORE] WARNING 7 /in/x.txt line one\\r\\nforged line\\x1b[2J"},
      {4, 14, "", "Gone.", "[TOLCORE] FATAL 14  Gone."},
      {9, 0, wxString::FromUTF8("/in/\xc3\xbc\n.pdf"),
       wxString::FromUTF8("Pr\xc3\xbc"
                          "fung"),
       "[TOLCORE] UNKNOWN 0 /in/\xc3\xbc\\n.pdf Pr\xc3\xbc"
       "fung"},
  };
  CapturingConsoleLogger logger;
  logger.Initialize(nullptr);  // no core: only opens syslog
  for (const EventCase& c : cases) logger.LogEvent(c.severity, c.module, c.file, c.message);

  ASSERT_EQ(std::size(cases), logger.console.size());
  ASSERT_EQ(std::size(cases), logger.syslog.size());
  for (size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(cases[i].line + "\r\n", logger.console[i]);
    EXPECT_EQ(cases[i].line + "\n", logger.syslog[i]);
    // A warning or worse reaches syslog at once, not with the next line.
    EXPECT_EQ(cases[i].severity >= EVENT_WARNING, logger.prompts[i]) << cases[i].line;
  }
}

TEST(ConsoleLoggerTest, SyslogSeamWritesSettingsAsData) {
  toltest::TempDir dir("tol-syslog");
  const toltest::HeldLayout held({dir.path()});
  const std::string file = dir.file("syslog.txt");
  setenv("TOLLOMAR_SYSLOG_FILE", file.c_str(), 1);
  DaemonSyslog::Open();
  DaemonSyslog::WriteSetting("CONFIG: ", "/etc/%s%n\ncfg.xml");
  DaemonSyslog::Write("[TOLCORE] 1 8  text\n");
  DaemonSyslog::Close();
  unsetenv("TOLLOMAR_SYSLOG_FILE");
  // Written by the syslog's own writer, to the file named when queued.
  const std::string expected = "CONFIG: /etc/%s%n\\ncfg.xml\n[TOLCORE] 1 8  text\n";
  EXPECT_TRUE(toltest::WaitFor([&] { return toltest::ReadFile(file) == expected; }, std::chrono::seconds(30)))
      << toltest::ReadFile(file);
}

// The file of the syslog seam is one of the process's own from its first
// line: by its name and by what was opened (a hard link beside documents
// too), for each file the setting names; a file beside it is not.
TEST(ConsoleLoggerTest, SyslogSeamFilesAreTheProcesssOwn) {
  toltest::TempDir dir("tol-syslogown");
  const std::string docs = dir.file("docs");
  ASSERT_EQ(0, mkdir(docs.c_str(), 0755));
  const toltest::HeldLayout held({dir.path()});
  toltest::WriteFile(dir.file("beside.txt"), "a document\n");
  toltest::WriteFile(docs + "/doc.txt", "a document\n");
  for (const char* name : {"syslog.txt", "syslog-2.txt"}) {
    setenv("TOLLOMAR_SYSLOG_FILE", dir.file(name).c_str(), 1);
    DaemonSyslog::Tell("a line of the daemon's");
    unsetenv("TOLLOMAR_SYSLOG_FILE");
    // Written once the file was registered.
    ASSERT_TRUE(toltest::WaitFor([&] { return !toltest::ReadFile(dir.file(name)).empty(); },
                                 std::chrono::seconds(30)))
        << name;
    ASSERT_EQ(0, link(dir.file(name).c_str(), (docs + "/" + name + ".pdf").c_str())) << name;
  }
  const Tollomar::UniqueFd folder(open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  const Tollomar::UniqueFd docsFolder(open(docs.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  using Tollomar::NamedOpen;
  const struct {
    int folder;
    const char* name;
    NamedOpen expected;
  } cases[] = {
      {folder.get(), "syslog.txt", NamedOpen::Own},          {folder.get(), "syslog-2.txt", NamedOpen::Own},
      {docsFolder.get(), "syslog.txt.pdf", NamedOpen::Own},  {docsFolder.get(), "syslog-2.txt.pdf", NamedOpen::Own},
      {folder.get(), "beside.txt", NamedOpen::Opened},       {docsFolder.get(), "doc.txt", NamedOpen::Opened},
  };
  const Tollomar::ServiceFiles none;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    NamedOpen result = NamedOpen::Failed;
    const Tollomar::UniqueFd opened = Tollomar::OpenForReading(c.folder, c.name, none, &result);
    EXPECT_EQ(c.expected, result);
  }
}
