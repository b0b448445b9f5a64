// The console target's two lines per event and the daemon's syslog lines.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include "ConsoleLogger.h"
#include "DaemonSyslog.h"
#include "support/TestSupport.h"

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
