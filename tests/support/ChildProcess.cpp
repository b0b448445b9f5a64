/*
 * Starts a program with its output sent to two files, then polls, stops or kills it. The calls
 * share pid_, status_ and exited_: once waitpid has collected the child, exited_ prevents further
 * signals to a process number the system may have reused.
 */
#include "support/ChildProcess.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <thread>

extern char** environ;

namespace toltest {

ChildProcess::~ChildProcess() { Kill(); }

bool ChildProcess::Start(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                         const std::string& stdoutFile, const std::string& stderrFile) {
  std::vector<std::string> args = argv;
  std::vector<std::string> environment = env;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string entry(*e);
    bool replaced = false;
    // The comparison includes the equals sign, so an own PATH=x replaces the inherited PATH but
    // not PATHS.
    for (const std::string& own : env)
      replaced = replaced || entry.compare(0, own.find('=') + 1, own, 0, own.find('=') + 1) == 0;
    if (!replaced) environment.push_back(entry);
  }
  std::vector<char*> argp, envp;
  for (std::string& a : args) argp.push_back(&a[0]);
  argp.push_back(nullptr);
  for (std::string& e : environment) envp.push_back(&e[0]);
  envp.push_back(nullptr);

  posix_spawn_file_actions_t files;
  posix_spawn_file_actions_init(&files);
  posix_spawn_file_actions_addopen(&files, 1, stdoutFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&files, 2, stderrFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  // A spawned program inherits blocked and ignored signals. Clearing both lets SIGTERM reach it
  // whatever the test program has set.
  sigset_t mask, defaults;
  sigemptyset(&mask);
  sigemptyset(&defaults);
  for (int s : {SIGTERM, SIGINT, SIGHUP, SIGPIPE}) sigaddset(&defaults, s);
  posix_spawnattr_setsigmask(&attr, &mask);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  const int spawned = posix_spawn(&pid_, args[0].c_str(), &files, &attr, argp.data(), envp.data());
  posix_spawn_file_actions_destroy(&files);
  posix_spawnattr_destroy(&attr);
  exited_ = spawned != 0;
  return spawned == 0;
}

bool ChildProcess::Running() {
  if (pid_ <= 0 || exited_) return false;
  if (waitpid(pid_, &status_, WNOHANG) == pid_) exited_ = true;
  return !exited_;
}

// True only when the child was still running, ended within the limit and returned exit code 0. A
// child that outlasts the limit is killed, which gives false.
bool ChildProcess::Terminate(std::chrono::milliseconds limit) {
  if (!Running()) return false;
  kill(pid_, SIGTERM);
  const auto end = std::chrono::steady_clock::now() + limit;
  while (Running() && std::chrono::steady_clock::now() < end)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  if (Running()) {
    Kill();
    return false;
  }
  return WIFEXITED(status_) && WEXITSTATUS(status_) == 0;
}

void ChildProcess::Kill() {
  if (pid_ <= 0 || exited_) return;
  kill(pid_, SIGKILL);
  // Collects the killed child, so that no zombie is left behind.
  waitpid(pid_, &status_, 0);
  exited_ = true;
}

}  // namespace toltest
