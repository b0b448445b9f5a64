// tollomard as a process: settings lines, events on stdout, SIGHUP ignored,
// SIGTERM and SIGINT stop it in order and quickly.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "DaemonTestSupport.h"
#include "config/entities/CConfiguration.h"
#include "core/ApplicationContext.h"
#include "core/CSetup.h"
#include "support/TestPki.h"
#include "support/TestSupport.h"

namespace {

using Clock = std::chrono::steady_clock;
using daemontest::Daemon;
using Tollomar::Configuration::CConfiguration;

// A service home with a configuration that starts nothing on a port or a
// device: the command interface off, a PKCS#12 file that does not exist
// (so start-up raises events and signs nothing). "%" in the paths shows
// that they reach syslog and the console as data.
// `change` may adjust it.
void WriteTestConfiguration(const std::string& home,
                            const std::function<void(CConfiguration&)>& change = nullptr) {
  const int edition = CSetup::APPLICATION_MODE;
  CSetup::APPLICATION_MODE = 4;
  ApplicationContext context("Halvorn Tollomar Nexo", "2.4.0.0", wxString::FromUTF8(home));
  context.SetConfigfile(wxString::FromUTF8(home + "/config.xml"));
  {
    CConfiguration config(&context);
    config.SetLanguage(1);
    config.SetCSPMode(2);
    auto* device = new CPKCS12ModuleDescriptor();
    device->SetFilename(wxString::FromUTF8(home + "/missing%d.p12"));
    device->SetPassword("not-a-secret");
    config.GetPKCS12ModuleDescriptor(device);
    config.SetRemoteConnDescriptor(new CRemoteConnDescriptor(false));
    config.SetLogLocation(wxString::FromUTF8(home + "/log"));
    if (change) change(config);
    ASSERT_TRUE(config.Store());
  }
  CSetup::APPLICATION_MODE = edition;
  toltest::WriteFile(home + "/log4cxx.properties",
                     "log4j.rootLogger=WARN, file\n"
                     "log4j.appender.file=org.apache.log4j.FileAppender\n"
                     "log4j.appender.file.File=" +
                         home +
                         "/diagnostic.log\n"
                         "log4j.appender.file.layout=org.apache.log4j.PatternLayout\n"
                         "log4j.appender.file.layout.ConversionPattern=%p %c - %m%n\n");
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

void ExpectCleanExit(Daemon& daemon) {
  EXPECT_TRUE(WIFEXITED(daemon.status())) << daemon.Stderr();
  EXPECT_EQ(0, WEXITSTATUS(daemon.status())) << daemon.Stderr();
}

}  // namespace

TEST(DaemonProcessTest, StopsOnSigtermAndSigintButNotOnSighup) {
  const struct {
    int signal;
    const char* report;
  } cases[] = {{SIGTERM, "received SIGTERM"}, {SIGINT, "received SIGINT"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.report);
    toltest::TempDir dir("tol%s-daemon");
    WriteTestConfiguration(dir.path());
    Daemon daemon(dir.path());
    daemon.Start();
    ASSERT_TRUE(daemon.WaitUntilStarted(std::chrono::seconds(60))) << daemon.Stderr();

    daemon.Signal(SIGHUP);
    daemon.Signal(SIGPIPE);
    EXPECT_FALSE(daemon.WaitForExit(std::chrono::milliseconds(1500)));

    const auto sent = Clock::now();
    daemon.Signal(c.signal);
    ASSERT_TRUE(daemon.WaitForExit(std::chrono::seconds(5)));
    EXPECT_LT(Clock::now() - sent, std::chrono::seconds(5));
    ExpectCleanExit(daemon);

    const std::string& home = dir.path();
    const std::vector<std::string> expected{"APPHOME: " + home,
                                            "LOGCFG: " + home + "/log4cxx.properties",
                                            "APPID: TESTNODE",
                                            "CONFIG: " + home + "/config.xml",
                                            "RESOURCEPATH: " + toltest::ResourceDir(),
                                            c.report,
                                            "Trying to stop core",
                                            "Terminated gracefully"};
    std::vector<std::string> daemonLines;
    for (const std::string& line : Lines(daemon.Syslog()))
      if (line.rfind("[TOLCORE] ", 0) != 0) daemonLines.push_back(line);
    EXPECT_EQ(expected, daemonLines);

    // Every event: numbers, file, message, CR LF; the missing PKCS#12 file
    // is reported with its path, "%d" and all.
    const std::string out = daemon.Stdout();
    const std::regex eventLine(R"(\[TOLCORE\] (SUCCESS|INFO|WARNING|ERROR|FATAL) \d+ .*\r)");
    for (const std::string& line : Lines(out)) EXPECT_TRUE(std::regex_match(line, eventLine)) << line;
    EXPECT_NE(std::string::npos, out.find(" " + home + "/missing%d.p12 ")) << out;
    EXPECT_NE(std::string::npos, daemon.Syslog().find(" " + home + "/missing%d.p12 "));
  }
}

TEST(DaemonProcessTest, SigtermDuringStartupTearsDownAtOnce) {
  toltest::TempDir dir("tol-daemon");
  WriteTestConfiguration(dir.path());
  Daemon daemon(dir.path());
  Daemon::Options options;
  options.blockTerm = true;
  daemon.Start(options);
  daemon.Signal(SIGTERM);
  ASSERT_TRUE(daemon.WaitForExit(std::chrono::seconds(60)));
  ExpectCleanExit(daemon);
  const std::string syslog = daemon.Syslog();
  EXPECT_NE(std::string::npos, syslog.find("RESOURCEPATH: "));
  EXPECT_NE(std::string::npos, syslog.find("received SIGTERM\nTrying to stop core\n"));
  EXPECT_NE(std::string::npos, syslog.find("Terminated gracefully\n"));
}

// The service speaks the configured language down to the document API's
// texts, and a PKCS#12 file that does not open is reported as such and
// ends the automatic start visibly.
TEST(DaemonProcessTest, AWrongPkcs12PasswordIsReportedInTheConfiguredLanguage) {
  toltest::TempDir dir("tol-daemon");
  WriteTestConfiguration(dir.path(), [](CConfiguration& config) {
    config.GetPKCS12ModuleDescriptor()->SetFilename(wxString::FromUTF8(toltest::TestPki::Get().p12()));
    config.GetPKCS12ModuleDescriptor()->SetPassword("not-the-password");
    config.SetAutostart(true);
    config.SetAutostartCertificateSearchStrategy(4);
  });
  Daemon daemon(dir.path());
  daemon.Start();
  ASSERT_TRUE(daemon.WaitForStdout("not started automatically", std::chrono::seconds(60)))
      << daemon.Stdout() << daemon.Stderr();
  const std::string out = daemon.Stdout();
  EXPECT_NE(std::string::npos, out.find("The PIN or password is wrong.")) << out;
  EXPECT_EQ(std::string::npos, out.find("Die PIN oder das Passwort ist falsch.")) << out;
  EXPECT_EQ(std::string::npos, out.find("can be used!")) << out;
  EXPECT_EQ(std::string::npos, out.find("not-the-password")) << out;
  EXPECT_NE(std::string::npos, out.find("[TOLCORE] ERROR 2 " + toltest::TestPki::Get().p12() + " ")) << out;
  // The daemon waits all the same, for a start over the command interface.
  EXPECT_TRUE(daemon.Running());
  daemon.Signal(SIGTERM);
  ASSERT_TRUE(daemon.WaitForExit(std::chrono::seconds(10)));
  ExpectCleanExit(daemon);
}
