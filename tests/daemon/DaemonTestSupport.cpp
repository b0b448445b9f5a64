/*
 * Runs the tollomard binary as a child process for tests and prepares the home folders it starts
 * from. A test writes a configuration first, then calls Start, waits for text or for the exit, and
 * sends signals in between. The child's stdout and stderr go to files, and its syslog lines by
 * default to a third, so the waits work by reading those files again. The waits also go through
 * Running, which collects the exit status, so a child that dies early ends a wait instead of using
 * up its limit.
 */
#include "DaemonTestSupport.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <thread>
#include <vector>

#include "core/ApplicationContext.h"
#include "core/CSetup.h"
#include "support/Programs.h"
#include "support/TestSupport.h"

extern char** environ;

namespace daemontest {


Daemon::Daemon(const std::string& home, const std::string& tag) : home_(home), tag_(tag) {}

// Kills and reaps a child that a failed test left behind. Once exited_ is set the pid has been
// reaped and may belong to another process, so it must not be signalled.
Daemon::~Daemon() {
  if (pid_ > 0 && !exited_) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
}

// Options.env holds changes to the inherited environment: "NAME=value" sets a variable, a bare
// "NAME" removes it. A failed spawn is a fatal test failure, but it only returns from this
// function.
void Daemon::Start(const Options& options) {
  const std::string binary = toltest::ProgramPath("tollomard");
  std::vector<std::string> args = options.prefix;
  for (const std::string& arg :
       {binary, "--svchome=" + home_ + "/", std::string("--svcid=TESTNODE"),
        "--logging=" + home_ + "/log4cxx.properties",
        "--config=" + (options.config.empty() ? home_ + "/config.xml" : options.config),
        "--resourcepath=" + toltest::ResourceDir()})
    args.push_back(arg);
  // Without a '=', find gives npos and substr keeps the whole entry, so "A=1" and "A" both yield
  // "A".
  auto nameOf = [](const std::string& entry) { return entry.substr(0, entry.find('=')); };
  std::vector<std::string> changes = options.env;
  bool syslogChanged = false;
  for (const std::string& change : changes)
    syslogChanged = syslogChanged || nameOf(change) == "TOLLOMAR_SYSLOG_FILE";
  // A test that names the variable, even only to remove it, keeps its own choice.
  if (!syslogChanged) changes.push_back("TOLLOMAR_SYSLOG_FILE=" + File("syslog"));
  if (!options.tmpdir.empty()) changes.push_back("TMPDIR=" + options.tmpdir);
  std::vector<std::string> env;
  for (const std::string& change : changes)
    if (change.find('=') != std::string::npos) env.push_back(change);
  // Inherited entries come last and only when no change names them, so no variable is passed both
  // ways.
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string entry(*e);
    bool changed = false;
    for (const std::string& change : changes) changed = changed || nameOf(change) == nameOf(entry);
    if (!changed) env.push_back(entry);
  }

  // These arrays point into the strings of args and env, which must stay unchanged until the
  // spawn.
  std::vector<char*> argv, envp;
  for (std::string& a : args) argv.push_back(&a[0]);
  argv.push_back(nullptr);
  for (std::string& e : env) envp.push_back(&e[0]);
  envp.push_back(nullptr);

  posix_spawn_file_actions_t files;
  posix_spawn_file_actions_init(&files);
  posix_spawn_file_actions_addopen(&files, 1, File("stdout").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&files, 2, File("stderr").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (!options.workdir.empty()) posix_spawn_file_actions_addchdir_np(&files, options.workdir.c_str());
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t mask, defaults;
  // The mask replaces the one inherited from the test. With blockTerm, an early SIGTERM stays
  // pending until the child unblocks it.
  sigemptyset(&mask);
  if (options.blockTerm) sigaddset(&mask, SIGTERM);
  sigemptyset(&defaults);
  // Ignored signals stay ignored across exec, so the child gets default actions whatever the test
  // process had set.
  for (int s : {SIGTERM, SIGINT, SIGHUP, SIGPIPE}) sigaddset(&defaults, s);
  posix_spawnattr_setsigmask(&attr, &mask);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  // The child inherits the umask; the test's own is back right after.
  const mode_t previous = options.umask >= 0 ? ::umask(static_cast<mode_t>(options.umask)) : 0;
  // There is no PATH search, so a prefix must begin with a usable path to its program.
  const int spawned = posix_spawn(&pid_, args[0].c_str(), &files, &attr, argv.data(), envp.data());
  if (options.umask >= 0) ::umask(previous);
  posix_spawn_file_actions_destroy(&files);
  posix_spawnattr_destroy(&attr);
  exited_ = false;
  ASSERT_EQ(0, spawned);
}

// The wait also ends when the child exits; the final Running call turns that case into false.
bool Daemon::WaitUntilStarted(std::chrono::seconds limit) {
  return WaitFor(
             [&] {
               return !Running() || (Syslog().find("RESOURCEPATH: ") != std::string::npos &&
                                     Stdout().find("[TOLCORE] ") != std::string::npos);
             },
             limit) &&
         Running();
}

// The text is looked for once more after the wait, so output written just before an exit still
// counts.
bool Daemon::WaitForStdout(const std::string& text, std::chrono::seconds limit) {
  return WaitFor([&] { return !Running() || Stdout().find(text) != std::string::npos; }, limit) &&
         Stdout().find(text) != std::string::npos;
}

// waitpid hands out an exit status only once, hence it is kept in status_ and later calls return
// early.
bool Daemon::Running() {
  if (pid_ <= 0 || exited_) return false;
  int status = 0;
  if (waitpid(pid_, &status, WNOHANG) == pid_) {
    exited_ = true;
    status_ = status;
  }
  return !exited_;
}

void Daemon::Signal(int signal) { kill(pid_, signal); }

bool Daemon::WaitForExit(std::chrono::milliseconds limit) {
  WaitFor([&] { return !Running(); }, limit);
  return !Running();
}

std::string Daemon::Syslog() const { return toltest::ReadFile(File("syslog")); }
std::string Daemon::Stdout() const { return toltest::ReadFile(File("stdout")); }
std::string Daemon::Stderr() const { return toltest::ReadFile(File("stderr")); }

void WriteTestConfiguration(const std::string& home,
                            const std::function<void(Tollomar::Configuration::CConfiguration&)>& change) {
  const int edition = CSetup::APPLICATION_MODE;
  CSetup::APPLICATION_MODE = 4;
  ApplicationContext context("Halvorn Tollomar Nexo", "2.4.0.0", wxString::FromUTF8(home));
  context.SetConfigfile(wxString::FromUTF8(home + "/config.xml"));
  {
    Tollomar::Configuration::CConfiguration config(&context);
    config.SetLanguage(1);
    config.SetCSPMode(2);
    auto* device = new CPKCS12ModuleDescriptor();
    device->SetFilename(wxString::FromUTF8(home + "/missing%d.p12"));
    device->SetPassword("not-a-secret");
    config.GetPKCS12ModuleDescriptor(device);
    config.SetRemoteConnDescriptor(new CRemoteConnDescriptor(false));
    config.SetLogLocation(wxString::FromUTF8(home + "/log"));
    // Runs after the defaults and before Store, so a test can override each of them.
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

void MakeDemoHome(const std::string& home) {
  const std::string script = toltest::SourceDir() + "/scripts/demo-home.sh";
  const std::string setup = toltest::ProgramPath("tollomar-demo-setup");
  std::string output;
  ASSERT_EQ(0, toltest::RunCommand(toltest::ShellQuote(script) + " " + toltest::ShellQuote(home) + " " +
                                       toltest::ShellQuote(setup),
                                   &output))
      << output;
}

}  // namespace daemontest
