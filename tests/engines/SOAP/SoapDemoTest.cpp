// The SOAP demo: scripts/demo-home.sh makes the task database, the ODBC
// set-up and config-soap.xml; tollomard runs on them; scripts/demo-task.sh
// queues a document and sees it signed.
#include <signal.h>
#include <sys/stat.h>

#include <thread>

#include "../TaskQueue/TaskQueueTestSupport.h"
#include "support/Programs.h"

using namespace taskqueuetest;
using toltest::ShellQuote;

// Runs the demo scripts and the daemon as a user would, through the shell, and checks the files
// they leave. The set-up script runs twice, then the daemon starts in the background on the
// generated configuration, and the task script queues a PDF once the session is open. The steps
// share one home folder and depend on their order: the daemon must be signing before a task is
// queued, and must have ended before its certificate file is checked for removal.
TEST(SoapDemo, DemoHomeRunsTheTaskQueueAndQueuesDocuments) {
  toltest::TempDir dir("tol-soapdemo");
  // The space in the name makes a path that a script or command line leaves unquoted break in two.
  const std::string home = dir.file("demo home");
  const std::string source = toltest::SourceDir();
  const std::string make = ShellQuote(source + "/scripts/demo-home.sh") + " " + ShellQuote(home) + " " +
                           ShellQuote(toltest::ProgramPath("tollomar-demo-setup")) + " soap";
  std::string output;
  ASSERT_EQ(0, toltest::RunCommand(make + " 2>&1", &output)) << output;
  const std::string soapConfig = toltest::ReadFile(home + "/config-soap.xml");
  EXPECT_NE(std::string::npos, soapConfig.find("tollomar-demo-tasks"));
  // A second run keeps what is there.
  ASSERT_EQ(0, toltest::RunCommand(make + " 2>&1", &output)) << output;
  EXPECT_EQ(soapConfig, toltest::ReadFile(home + "/config-soap.xml"));

  // The demo's own diagnostic log set-up is replaced by a plain file.
  toltest::WriteFile(home + "/log4cxx.properties",
                     "log4j.rootLogger=WARN, file\nlog4j.appender.file=org.apache.log4j.FileAppender\n"
                     "log4j.appender.file.File=" +
                         home +
                         "/log/diagnostic.log\n"
                         "log4j.appender.file.layout=org.apache.log4j.PatternLayout\n");
  const std::string env = "ODBCSYSINI=" + ShellQuote(home + "/odbc") +
                          " ODBCINI=" + ShellQuote(home + "/odbc/odbc.ini") +
                          " TOLLOMAR_SYSLOG_FILE=" + ShellQuote(home + "/syslog.txt");
  std::string pidText;
  // The shell puts the daemon in the background and echoes its process ID. The daemon's own output
  // goes to a file, so the captured text is only that number. The 0 checked here is the exit
  // status of echo; a daemon that fails to start shows up in the wait below.
  ASSERT_EQ(0, toltest::RunCommand(env + " " + ShellQuote(toltest::ProgramPath("tollomard")) +
                                       " --svchome=" + ShellQuote(home) +
                                       " --config=" + ShellQuote(home + "/config-soap.xml") +
                                       " --logging=" + ShellQuote(home + "/log4cxx.properties") +
                                       " --resourcepath=" + ShellQuote(toltest::ResourceDir()) + " >" +
                                       ShellQuote(home + "/stdout.txt") + " 2>&1 & echo $!",
                                   &pidText));
  const pid_t pid = static_cast<pid_t>(std::stol(pidText));
  ASSERT_TRUE(WaitFor(
      [&] {
        return toltest::ReadFile(home + "/stdout.txt")
                   .find("The secure signature session was successfully opened.") != std::string::npos;
      },
      std::chrono::seconds(60)))
      << toltest::ReadFile(home + "/stdout.txt");

  enginetest::WritePdf(dir.file("letter.pdf"));
  // The result is kept and checked with EXPECT, so a failed task still lets the test reach the
  // kill below and leaves no daemon running.
  const int queued = toltest::RunCommand(
      "TOLLOMAR_HOME=" + ShellQuote(home) + " " + ShellQuote(source + "/scripts/demo-task.sh") + " " +
          ShellQuote(dir.file("letter.pdf")) + " 'Approved by the demo' 2>&1",
      &output);
  EXPECT_EQ(0, queued) << output << toltest::ReadFile(home + "/stdout.txt");
  EXPECT_NE(std::string::npos, output.find("task 1 signed")) << output;
  EXPECT_EQ(1, PdfSignatureCount(home + "/spool/task1-letter.pdf"));
  EXPECT_TRUE(toltest::PathExists(home + "/spool/demo-signer.cer"));

  kill(pid, SIGTERM);
  // Not this process's child: gone, or a zombie nobody reaped yet.
  auto gone = [&] {
    // In this file the state letter follows the program name in parentheses, as in "1234
    // (tollomard) Z 1", so ") Z " marks a zombie. Empty text is taken as a process that no longer
    // exists.
    const std::string stat = toltest::ReadFile("/proc/" + std::to_string(pid) + "/stat");
    return stat.empty() || stat.find(") Z ") != std::string::npos;
  };
  EXPECT_TRUE(WaitFor(gone, std::chrono::seconds(60)));
  // Only meaningful after the wait above, since the daemon removes the file while it shuts down.
  EXPECT_FALSE(toltest::PathExists(home + "/spool/demo-signer.cer"));
}
