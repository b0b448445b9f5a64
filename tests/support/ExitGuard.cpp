#include "support/ExitGuard.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>

#include "support/TestSupport.h"

extern char** environ;

namespace toltest {

namespace {

// Waits for the end of its input (every writer gone), then runs the
// commands left in the folder $1, newest first, and removes the folder.
const char kWatcher[] =
    "trap '' HUP INT TERM PIPE\n"
    "cat >/dev/null\n"
    "cd \"$1\" || exit 0\n"
    "for f in $(ls -r); do case $f in *.sh) sh \"./$f\" >/dev/null 2>&1 ;; esac; done\n"
    "cd / && rm -rf \"$1\"\n";

struct State {
  pthread_mutex_t mutex = PTHREAD_MUTEX_INITIALIZER;
  pid_t owner = 0;  // the process the watcher watches
  pid_t watcher = 0;
  int pipe = -1;    // its write end
  std::string folder;
  long next = 0;
};

State& Shared() {
  static State* state = new State;  // used until the process ends
  return *state;
}

// A forked child is not the process its parent's watcher watches: it
// lets go of the pipe and starts its own watcher when it needs one.
void ForgetInChild() {
  State& s = Shared();
  pthread_mutex_init(&s.mutex, nullptr);
  if (s.pipe >= 0) close(s.pipe);
  s.pipe = -1;
  s.owner = 0;
  s.watcher = 0;
}

// REQUIRES: the mutex is held.
bool StartWatcher(State& s) {
  if (s.owner == getpid()) return s.pipe >= 0;
  static pthread_once_t once = PTHREAD_ONCE_INIT;
  pthread_once(&once, [] { pthread_atfork(nullptr, nullptr, ForgetInChild); });
  s.owner = getpid();
  const char* tmp = getenv("TMPDIR");
  std::string folder = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/tol-guard-XXXXXX";
  int ends[2];
  if (mkdtemp(&folder[0]) == nullptr) return false;
  if (pipe2(ends, O_CLOEXEC) != 0) {
    rmdir(folder.c_str());
    return false;
  }
  posix_spawn_file_actions_t files;
  posix_spawn_file_actions_init(&files);
  posix_spawn_file_actions_adddup2(&files, ends[0], 0);
  posix_spawn_file_actions_addopen(&files, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&files, 2, "/dev/null", O_WRONLY, 0);
  // Nothing else of the test's (a listening socket) stays open in it.
  posix_spawn_file_actions_addclosefrom_np(&files, 3);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t none, defaults;
  sigemptyset(&none);
  sigfillset(&defaults);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  // Its own session: a signal to the test's process group misses it.
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSID);
  char sh[] = "/bin/sh", c[] = "-c", name[] = "tol-exit-guard";
  std::string script = kWatcher;
  char* argv[] = {sh, c, &script[0], name, &folder[0], nullptr};
  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, sh, &files, &attr, argv, environ);
  posix_spawn_file_actions_destroy(&files);
  posix_spawnattr_destroy(&attr);
  close(ends[0]);
  if (spawned != 0) {
    close(ends[1]);
    rmdir(folder.c_str());
    return false;
  }
  s.pipe = ends[1];
  s.watcher = pid;
  s.folder = folder;
  return true;
}

std::string Entry(const State& s, long key) {
  char name[32];
  snprintf(name, sizeof name, "/%010ld.sh", key);
  return s.folder + name;
}

}  // namespace

long ExitGuard::Add(const std::string& command) {
  State& s = Shared();
  pthread_mutex_lock(&s.mutex);
  long key = 0;
  if (StartWatcher(s)) {
    key = ++s.next;
    // Complete or not there: the watcher may run it at any moment.
    const std::string path = Entry(s, key);
    const std::string partial = s.folder + "/.partial";
    WriteFile(partial, command + "\n");
    if (std::rename(partial.c_str(), path.c_str()) != 0) key = 0;
  }
  pthread_mutex_unlock(&s.mutex);
  return key;
}

void ExitGuard::Cancel(long key) {
  if (key <= 0) return;
  State& s = Shared();
  pthread_mutex_lock(&s.mutex);
  if (s.owner == getpid() && s.pipe >= 0) std::remove(Entry(s, key).c_str());
  pthread_mutex_unlock(&s.mutex);
}

long ExitGuard::WatcherPid() {
  State& s = Shared();
  pthread_mutex_lock(&s.mutex);
  const long pid = s.owner == getpid() ? s.watcher : 0;
  pthread_mutex_unlock(&s.mutex);
  return pid;
}

}  // namespace toltest
