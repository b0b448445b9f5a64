// tollomard as a process: settings lines, events on stdout, SIGHUP ignored,
// the stop's deadline thread there from the start, SIGTERM and SIGINT stop
// it in order and quickly; the command interface of the factory defaults,
// and a command port it cannot have.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "DaemonTestSupport.h"
#include "config/entities/CConfiguration.h"
#include "config/entities/CRemoteSignDescriptor.h"
#include "core/ApplicationContext.h"
#include "core/CSetup.h"
#include "peers/TestPki.h"
#include "support/ClosedPort.h"
#include "support/LoopbackListener.h"
#include "support/TestSupport.h"

namespace {

using Clock = std::chrono::steady_clock;
using daemontest::Daemon;
using daemontest::WriteTestConfiguration;
using Tollomar::Configuration::CConfiguration;
using Tollomar::Configuration::RemoteConnUser;

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Threads of process `pid` named `name`.
int ThreadsNamed(pid_t pid, const std::string& name) {
  const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
  DIR* folder = opendir(tasks.c_str());
  if (folder == nullptr) return -1;
  int count = 0;
  while (const dirent* task = readdir(folder)) {
    std::string comm;
    if (std::getline(std::ifstream(tasks + "/" + task->d_name + "/comm"), comm) && comm == name) ++count;
  }
  closedir(folder);
  return count;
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
    // The stop's deadline thread and its two tellers wait from the start.
    for (const char* thread : {"tol-stop", "tol-stop-err", "tol-stop-copy"})
      EXPECT_EQ(1, ThreadsNamed(daemon.pid(), thread)) << thread;

    daemon.Signal(SIGHUP);
    daemon.Signal(SIGPIPE);
    EXPECT_FALSE(daemon.WaitForExit(std::chrono::milliseconds(1500)));

    const auto sent = Clock::now();
    daemon.Signal(c.signal);
    ASSERT_TRUE(daemon.WaitForExit(std::chrono::seconds(60)));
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

// A stop while the start waits for a signing gateway that never answers
// ends that wait at once: no failed automatic start is reported, and the
// daemon is gone long before the exchange's own time limit.
TEST(DaemonProcessTest, SigtermWhileTheStartWaitsForTheGatewayEndsTheWait) {
  toltest::LoopbackListener gateway;
  ASSERT_TRUE(gateway.ok());
  toltest::TempDir dir("tol-daemon");
  WriteTestConfiguration(dir.path(), [&](CConfiguration& config) {
    config.SetAutostart(true);
    config.SetAutostartCertificate("CERT-1");
    CRemoteSignDescriptor* remote = config.GetRemoteSignDescriptor();
    remote->SetActivated(true);
    remote->SetConnectorType(0);
    remote->SetHost("127.0.0.1");
    remote->SetPort(gateway.port());
    remote->SetUser("signer");
    remote->SetPassword("remote-secret");
    remote->SetSignatureType(0);
  });
  Daemon daemon(dir.path());
  daemon.Start();
  const std::string request =
      "Send request via socket with parameters: 127.0.0.1:" + std::to_string(gateway.port());
  ASSERT_TRUE(daemon.WaitForStdout(request, std::chrono::seconds(60))) << daemon.Stdout() << daemon.Stderr();

  const auto sent = Clock::now();
  daemon.Signal(SIGTERM);
  ASSERT_TRUE(daemon.WaitForExit(std::chrono::seconds(120)));
  EXPECT_LT(Clock::now() - sent, std::chrono::seconds(10));
  ExpectCleanExit(daemon);
  const std::string out = daemon.Stdout();
  EXPECT_EQ(std::string::npos, out.find("could not be initialized")) << out;
  EXPECT_NE(std::string::npos, daemon.Syslog().find("received SIGTERM\nTrying to stop core\n"))
      << daemon.Syslog();
}

// Where no syslog daemon listens, the daemon's own lines (its settings,
// start and stop) reach standard error, where the operator sees them;
// events stay on standard output alone.
TEST(DaemonProcessTest, WithoutSyslogItsOwnLinesReachStandardError) {
  toltest::TempDir dir("tol-daemon");
  WriteTestConfiguration(dir.path());
  Daemon daemon(dir.path());
  Daemon::Options options;
  options.env = {"TOLLOMAR_SYSLOG_FILE"};
  if (access("/dev/log", F_OK) == 0) {
    if (geteuid() != 0) GTEST_SKIP() << "/dev/log is there; only root can hide it";
    options.prefix = {
        "/usr/bin/unshare", "-m", "/bin/sh", "-c", "mount --bind /dev/null /dev/log && exec \"$@\"", "sh"};
  }
  daemon.Start(options);
  ASSERT_TRUE(daemon.WaitForStdout("[TOLCORE] ", std::chrono::seconds(60))) << daemon.Stderr();
  daemon.Signal(SIGTERM);
  ASSERT_TRUE(daemon.WaitForExit(std::chrono::seconds(60)));
  ExpectCleanExit(daemon);
  const std::string err = daemon.Stderr();
  for (const std::string& line :
       {std::string("tollomard: APPID: TESTNODE\n"), "tollomard: CONFIG: " + dir.path() + "/config.xml\n",
        std::string("tollomard: received SIGTERM\n"), std::string("tollomard: Terminated gracefully\n")})
    EXPECT_NE(std::string::npos, err.find(line)) << err;
  EXPECT_EQ(std::string::npos, err.find("[TOLCORE]")) << err;
  EXPECT_FALSE(toltest::PathExists(dir.path() + "/syslog.txt"));
}

// Every setting is taken whole, "--" inside a path and all: the service
// runs on that home and nothing is made where a cut path would point.
TEST(DaemonProcessTest, APathWithDashesInsideIsTakenWhole) {
  toltest::TempDir dir("tol-daemon");
  const std::string home = dir.path() + "/a--b";
  ASSERT_EQ(0, mkdir(home.c_str(), 0700));
  WriteTestConfiguration(home);
  Daemon daemon(home);
  daemon.Start();
  ASSERT_TRUE(daemon.WaitUntilStarted(std::chrono::seconds(60))) << daemon.Stderr();
  const std::string syslog = daemon.Syslog();
  for (const std::string& line : {"APPHOME: " + home + "\n", "CONFIG: " + home + "/config.xml\n",
                                  "LOGCFG: " + home + "/log4cxx.properties\n"})
    EXPECT_NE(std::string::npos, syslog.find(line)) << syslog;
  EXPECT_TRUE(toltest::PathExists(home + "/.tollomard.lock"));
  daemon.Signal(SIGTERM);
  ASSERT_TRUE(daemon.WaitForExit(std::chrono::seconds(60)));
  ExpectCleanExit(daemon);
  EXPECT_FALSE(toltest::PathExists(dir.path() + "/a"));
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
  ASSERT_TRUE(daemon.WaitForExit(std::chrono::seconds(60)));
  ExpectCleanExit(daemon);
}

namespace {

// The first line of /proc/sys/net/ipv4/<name> as a number, -1 without it.
int Sysctl(const std::string& name) {
  std::istringstream in(toltest::ReadFile("/proc/sys/net/ipv4/" + name));
  int value = -1;
  in >> value;
  return in ? value : -1;
}

}  // namespace

// Factory defaults, written for a missing file or in place of a
// half-written one, keep the command interface off, and every start says
// how to switch it on.
TEST(DaemonProcessTest, FactoryDefaultsLeaveTheCommandInterfaceOffAndEveryStartSaysHowToSwitchItOn) {
  const struct {
    const char* name;
    const char* file;  // null: none
  } cases[] = {{"no configuration file", nullptr}, {"a half-written one", "<configuration><core><remoteconn"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    toltest::TempDir dir("tol-daemon");
    const std::string config = dir.path() + "/config.xml";
    WriteTestConfiguration(dir.path());  // for its logging settings
    std::remove(config.c_str());
    if (c.file != nullptr) toltest::WriteFile(config, c.file);
    for (const std::string run : {"1", "2"}) {
      SCOPED_TRACE("start " + run);
      Daemon daemon(dir.path(), run);
      Daemon::Options options;
      options.env = {"TOLLOMAR_DEFAULT_ADMIN_PASSWORD", "TOLLOMAR_COMMAND_BIND=127.0.0.1"};
      daemon.Start(options);
      ASSERT_TRUE(daemon.WaitForStdout("TOLLOMAR_DEFAULT_ADMIN_PASSWORD", std::chrono::seconds(60)))
          << daemon.Stdout() << daemon.Stderr();
      daemon.Signal(SIGTERM);
      ASSERT_TRUE(daemon.WaitForExit(std::chrono::seconds(60)));
      ExpectCleanExit(daemon);

      const std::string xml = toltest::ReadFile(config);
      EXPECT_NE(std::string::npos, xml.find("<activated>false</activated>")) << xml;
      EXPECT_NE(std::string::npos, xml.find("<name>administrator</name>")) << xml;
      EXPECT_NE(std::string::npos, xml.find("<port>7890</port>")) << xml;
      const std::string out = daemon.Stdout();
      size_t said = 0;
      for (const std::string& line : Lines(out))
        if (line.find("TOLLOMAR_DEFAULT_ADMIN_PASSWORD") != std::string::npos) {
          ++said;
          EXPECT_NE(std::string::npos, line.find("[TOLCORE] INFO 8 " + config + " ")) << line;
          EXPECT_NE(std::string::npos, line.find(" " + config + " auf true")) << line;  // German defaults
        }
      EXPECT_EQ(1u, said) << out;
      // Nothing listened: no address reported, no socket failure.
      EXPECT_EQ(std::string::npos, out.find("wartet auf Adresse")) << out;
      EXPECT_EQ(std::string::npos, daemon.Stderr().find("FATAL")) << daemon.Stderr();
    }
  }
}

// A default administrator password that no log-on can send is refused: the
// factory defaults keep the interface off, and the start says why.
TEST(DaemonProcessTest, ADefaultAdminPasswordALogOnCannotSendIsRefused) {
  const struct {
    const char* name;
    std::string setting;
    const char* why;  // German defaults
  } cases[] = {
      {"a blank", "two words 33", "da PASSWD das Kennwort nur bis zu einem Leerzeichen nimmt"},
      {"a line break", "line\nbreak", "da es einen Zeilenumbruch enthält"},
      {"not UTF-8", "latin-\xe4", "da es kein UTF-8-Text ist"},
      {"too long", std::string(1016, 'x'), "da es länger als 1015 Bytes ist"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    toltest::TempDir dir("tol-daemon");
    const std::string config = dir.path() + "/config.xml";
    WriteTestConfiguration(dir.path());  // for its logging settings
    std::remove(config.c_str());
    Daemon daemon(dir.path());
    Daemon::Options options;
    options.env = {"TOLLOMAR_DEFAULT_ADMIN_PASSWORD=" + c.setting, "TOLLOMAR_COMMAND_BIND=127.0.0.1"};
    daemon.Start(options);
    ASSERT_TRUE(daemon.WaitForStdout("TOLLOMAR_DEFAULT_ADMIN_PASSWORD geschrieben", std::chrono::seconds(60)))
        << daemon.Stdout() << daemon.Stderr();
    daemon.Signal(SIGTERM);
    ASSERT_TRUE(daemon.WaitForExit(std::chrono::seconds(60)));
    ExpectCleanExit(daemon);

    const std::string out = daemon.Stdout();
    const std::string warning =
        "[TOLCORE] WARNING 4 " + config +
        " Die Einstellung TOLLOMAR_DEFAULT_ADMIN_PASSWORD wird abgewiesen: eine Anmeldung "
        "kann es nicht senden, " +
        c.why + ". Die Werkseinstellungen lassen die Netzwerkschnittstelle ausgeschaltet.";
    EXPECT_NE(std::string::npos, out.find(warning + "\r\n")) << out;
    EXPECT_NE(std::string::npos, toltest::ReadFile(config).find("<activated>false</activated>"));
    EXPECT_EQ(std::string::npos, out.find("wartet auf Adresse")) << out;
  }
}

// A command port the service cannot have ends the start cleanly: a
// non-zero exit status, and the FATAL line with port and reason on stderr
// and in syslog.
TEST(DaemonProcessTest, ACommandPortItCannotHaveEndsTheStartWithTheReason) {
  toltest::LoopbackListener blocker;
  ASSERT_TRUE(blocker.ok());
  toltest::ClosedPort unused;
  const int free = unused.port();
  struct Case {
    const char* name;
    std::string bind;
    int port;
    const char* reason;
    bool applies;
  };
  const Case cases[] = {
      {"port in use", "127.0.0.1", blocker.port(), "the port is in use by another program", true},
      // With ip_nonlocal_bind any address can be bound.
      {"address of another host", "192.0.2.1", free, "the address is not one of this host's",
       Sysctl("ip_nonlocal_bind") == 0},
      {"port beyond 65535", "127.0.0.1", 70000, "the port is not between 1 and 65535", true},
      {"port 0", "127.0.0.1", 0, "the port is not between 1 and 65535", true},
      {"bind setting no address", "localhost", free, "TOLLOMAR_COMMAND_BIND is not an IPv4 address", true},
      {"bind setting empty", "", free, "TOLLOMAR_COMMAND_BIND is not an IPv4 address", true},
      {"privileged port", "127.0.0.1", 1, "the service is not permitted to use the port",
       geteuid() != 0 && Sysctl("ip_unprivileged_port_start") > 1},
  };
  for (const Case& c : cases) {
    if (!c.applies) continue;
    SCOPED_TRACE(c.name);
    toltest::TempDir dir("tol-daemon");
    WriteTestConfiguration(dir.path(), [&](CConfiguration& config) {
      auto* remote = new CRemoteConnDescriptor(false);
      remote->SetActivated(true);
      remote->SetPort(c.port);
      auto* user = new RemoteConnUser();
      user->setName("operator");
      user->setPassword("a-password-of-its-own");
      remote->AddUser(user);
      config.SetRemoteConnDescriptor(remote);
    });
    Daemon daemon(dir.path());
    Daemon::Options options;
    options.env = {"TOLLOMAR_COMMAND_BIND=" + c.bind};
    daemon.Start(options);
    ASSERT_TRUE(daemon.WaitForExit(std::chrono::seconds(60))) << daemon.Stdout();
    ASSERT_TRUE(WIFEXITED(daemon.status())) << daemon.status() << daemon.Stderr();
    EXPECT_EQ(EXIT_FAILURE, WEXITSTATUS(daemon.status()));

    const std::string port = std::to_string(c.port);
    const std::string address = c.bind.empty() ? "\"\"" : c.bind;
    const std::string text =
        "The network interface cannot listen on address " + address + ", port " + port + ": " + c.reason;
    const std::string err = daemon.Stderr();
    EXPECT_NE(std::string::npos, err.find("FATAL Could not initialize socket server at port: " + port + "\n" + text))
        << err;
    const std::string syslog = daemon.Syslog();
    EXPECT_NE(std::string::npos, syslog.find("[TOLCORE] FATAL 14  " + text)) << syslog;
    EXPECT_NE(std::string::npos, syslog.find("Trying to stop core\nTerminated gracefully\n")) << syslog;
  }
}

// The configuration names who may log on: a file, or a folder, that users
// other than the service user may change is not used, and the start ends
// saying why.
TEST(DaemonProcessTest, AConfigurationOthersMayChangeIsNotUsed) {
  struct Case {
    const char* name;
    std::function<void(const std::string& dir)> weaken;
    const char* why;
    bool applies;
  };
  const Case cases[] = {
      {"another user's file", [](const std::string& dir) { ASSERT_EQ(0, chown((dir + "/config.xml").c_str(), 65534, 65534)); },
       "it belongs to user 65534", geteuid() == 0},
      {"a file every user may write", [](const std::string& dir) { ASSERT_EQ(0, chmod((dir + "/config.xml").c_str(), 0666)); },
       "every user may write it (mode 0666)", true},
      {"a folder every user may write", [](const std::string& dir) { ASSERT_EQ(0, chmod(dir.c_str(), 0777)); },
       "every user may write it (mode 0777)", true},
  };
  for (const Case& c : cases) {
    if (!c.applies) continue;
    SCOPED_TRACE(c.name);
    toltest::TempDir dir("tol-daemon");
    WriteTestConfiguration(dir.path(), [](CConfiguration&) {});
    c.weaken(dir.path());
    Daemon daemon(dir.path());
    daemon.Start(Daemon::Options());
    ASSERT_TRUE(daemon.WaitForExit(std::chrono::seconds(60))) << daemon.Stdout();
    ASSERT_TRUE(WIFEXITED(daemon.status())) << daemon.status() << daemon.Stderr();
    EXPECT_EQ(EXIT_FAILURE, WEXITSTATUS(daemon.status()));
    const std::string err = daemon.Stderr();
    EXPECT_NE(std::string::npos, err.find("FATAL The configuration file " + dir.path() + "/config.xml is not used"))
        << err;
    EXPECT_NE(std::string::npos, err.find(c.why)) << err;
    EXPECT_EQ("", daemon.Syslog());
  }
}

// Other ways than the file's own mode and its folder's "every user" bit to
// let another user change the configuration: the folder belongs to another
// user, a folder above it is open to all, the name is a link into a folder
// open to all, the file's group may write it. Each is to be refused.
TEST(DaemonProcessTest, AConfigurationOthersMayChangeThroughItsFoldersOrALinkIsNotUsed) {
  if (geteuid() != 0) GTEST_SKIP() << "needs to give files to another user";
  struct Case {
    const char* name;
    // Weakens the set-up; `top` holds `top`/home, the service home.
    std::function<void(const std::string& top, const std::string& home)> weaken;
  };
  const Case cases[] = {
      {"the folder belongs to another user",
       [](const std::string&, const std::string& home) { ASSERT_EQ(0, chown(home.c_str(), 65534, 65534)); }},
      {"a folder above is writable by all",
       [](const std::string& top, const std::string&) { ASSERT_EQ(0, chmod(top.c_str(), 0777)); }},
      {"a link into a folder writable by all",
       [](const std::string& top, const std::string& home) {
         const std::string open = top + "/open";
         ASSERT_EQ(0, mkdir(open.c_str(), 0777));
         ASSERT_EQ(0, chmod(open.c_str(), 0777));
         ASSERT_EQ(0, rename((home + "/config.xml").c_str(), (open + "/config.xml").c_str()));
         ASSERT_EQ(0, symlink((open + "/config.xml").c_str(), (home + "/config.xml").c_str()));
       }},
      {"the file's group (another user's) may write it",
       [](const std::string&, const std::string& home) {
         ASSERT_EQ(0, chown((home + "/config.xml").c_str(), 0, 65534));
         ASSERT_EQ(0, chmod((home + "/config.xml").c_str(), 0664));
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    toltest::TempDir top("tol-daemon");
    ASSERT_EQ(0, chmod(top.path().c_str(), 0755));
    const std::string home = top.path() + "/home";
    ASSERT_EQ(0, mkdir(home.c_str(), 0755));
    WriteTestConfiguration(home, [](CConfiguration&) {});
    c.weaken(top.path(), home);
    Daemon daemon(home);
    daemon.Start(Daemon::Options());
    const bool started = daemon.WaitUntilStarted(std::chrono::seconds(60));
    if (started) {
      daemon.Signal(SIGTERM);
      daemon.WaitForExit(std::chrono::seconds(60));
    }
    EXPECT_FALSE(started) << "started on it";
    EXPECT_NE(std::string::npos, daemon.Stderr().find("is not used")) << daemon.Stderr();
    ASSERT_EQ(0, chown(home.c_str(), 0, 0));
  }
}
