#include "util/ProcessId.h"

#include <pthread.h>
#include <unistd.h>

#include <atomic>

namespace Tollomar {

namespace {

std::atomic<pid_t> g_pid{0};

void Refresh() { g_pid.store(getpid(), std::memory_order_relaxed); }

// At load, before any thread of ours can fork.
const bool g_registered = [] {
  Refresh();
  return pthread_atfork(nullptr, nullptr, &Refresh) == 0;
}();

}  // namespace

pid_t CurrentProcessId() {
  // Without the handler every ask reads the id anew.
  if (!g_registered) return getpid();
  const pid_t pid = g_pid.load(std::memory_order_relaxed);
  return pid != 0 ? pid : getpid();
}

}  // namespace Tollomar
