// tollomard as a process: settings lines, events on stdout, SIGHUP ignored,
// SIGTERM and SIGINT stop it in order and quickly.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "config/entities/CConfiguration.h"
#include "core/ApplicationContext.h"
#include "core/CSetup.h"
#include "support/TestSupport.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
using Tollomar::Configuration::CConfiguration;

// A service home with a configuration that starts nothing on a port or a
// device: the command interface off, a PKCS#12 file that does not exist
// (so start-up raises events and signs nothing). "%" in the paths shows
// that they reach syslog and the console as data.
void WriteTestConfiguration(const std::string& home) {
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

class Daemon {
 public:
  explicit Daemon(const std::string& home) : home_(home) {}
  ~Daemon() {
    if (pid_ > 0 && !exited_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }

  // `blockTerm`: the daemon starts with SIGTERM already blocked, so that a
  // SIGTERM sent at once waits for it instead of killing it.
  void Start(bool blockTerm = false) {
    const std::string binary = toltest::BinaryDir() + "/bin/tollomard";
    std::vector<std::string> args{binary,
                                  "--svchome=" + home_ + "/",
                                  "--svcid=TESTNODE",
                                  "--logging=" + home_ + "/log4cxx.properties",
                                  "--config=" + home_ + "/config.xml",
                                  "--resourcepath=" + toltest::ResourceDir()};
    std::vector<std::string> env{"TOLLOMAR_SYSLOG_FILE=" + SyslogFile()};
    for (char** e = environ; *e != nullptr; ++e)
      if (std::string(*e).rfind("TOLLOMAR_SYSLOG_FILE=", 0) != 0) env.push_back(*e);

    std::vector<char*> argv, envp;
    for (std::string& a : args) argv.push_back(&a[0]);
    argv.push_back(nullptr);
    for (std::string& e : env) envp.push_back(&e[0]);
    envp.push_back(nullptr);

    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init(&files);
    posix_spawn_file_actions_addopen(&files, 1, StdoutFile().c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&files, 2, (home_ + "/stderr.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t mask, defaults;
    sigemptyset(&mask);
    if (blockTerm) sigaddset(&mask, SIGTERM);
    sigemptyset(&defaults);
    for (int s : {SIGTERM, SIGINT, SIGHUP, SIGPIPE}) sigaddset(&defaults, s);
    posix_spawnattr_setsigmask(&attr, &mask);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    ASSERT_EQ(0, posix_spawn(&pid_, binary.c_str(), &files, &attr, argv.data(), envp.data()));
    posix_spawn_file_actions_destroy(&files);
    posix_spawnattr_destroy(&attr);
  }

  // Waits until the settings are reported and start-up events are on stdout.
  bool WaitUntilStarted(std::chrono::seconds limit) {
    const auto end = Clock::now() + limit;
    while (Clock::now() < end) {
      if (!Running()) return false;
      if (Syslog().find("RESOURCEPATH: ") != std::string::npos &&
          Stdout().find("[TOLCORE] ") != std::string::npos)
        return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }

  bool Running() {
    if (exited_) return false;
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      exited_ = true;
      status_ = status;
    }
    return !exited_;
  }

  void Signal(int signal) { kill(pid_, signal); }

  // True when the process ended within `limit`.
  bool WaitForExit(std::chrono::milliseconds limit) {
    const auto end = Clock::now() + limit;
    while (Clock::now() < end) {
      if (!Running()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return !Running();
  }

  int status() const { return status_; }
  std::string Syslog() const { return toltest::ReadFile(SyslogFile()); }
  std::string Stdout() const { return toltest::ReadFile(StdoutFile()); }
  std::string Stderr() const { return toltest::ReadFile(home_ + "/stderr.txt"); }

 private:
  std::string SyslogFile() const { return home_ + "/syslog.txt"; }
  std::string StdoutFile() const { return home_ + "/stdout.txt"; }

  std::string home_;
  pid_t pid_ = -1;
  bool exited_ = false;
  int status_ = -1;
};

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
    const std::regex eventLine(R"(\[TOLCORE\] \d+ \d+ .*\r)");
    for (const std::string& line : Lines(out)) EXPECT_TRUE(std::regex_match(line, eventLine)) << line;
    EXPECT_NE(std::string::npos, out.find(" " + home + "/missing%d.p12 ")) << out;
    EXPECT_NE(std::string::npos, daemon.Syslog().find(" " + home + "/missing%d.p12 "));
  }
}

TEST(DaemonProcessTest, SigtermDuringStartupTearsDownAtOnce) {
  toltest::TempDir dir("tol-daemon");
  WriteTestConfiguration(dir.path());
  Daemon daemon(dir.path());
  daemon.Start(/*blockTerm=*/true);
  daemon.Signal(SIGTERM);
  ASSERT_TRUE(daemon.WaitForExit(std::chrono::seconds(60)));
  ExpectCleanExit(daemon);
  const std::string syslog = daemon.Syslog();
  EXPECT_NE(std::string::npos, syslog.find("RESOURCEPATH: "));
  EXPECT_NE(std::string::npos, syslog.find("received SIGTERM\nTrying to stop core\n"));
  EXPECT_NE(std::string::npos, syslog.find("Terminated gracefully\n"));
}
