#include "DaemonSignals.h"

#include <signal.h>

#include <cerrno>
#include <ctime>

#include "DaemonSyslog.h"
#include "util/ProcessStop.h"

std::atomic<bool> tol_terminate{false};

namespace {

static_assert(std::atomic<bool>::is_always_lock_free, "tol_terminate is written by signal handlers");
static_assert(std::atomic<int>::is_always_lock_free, "stop signal is written by signal handlers");

// The signal that set tol_terminate first (0 until then).
std::atomic<int> g_stopSignal{0};

void NoteStop(int signal) {
  int none = 0;
  g_stopSignal.compare_exchange_strong(none, signal);
  tol_terminate = true;
}

// From the first stop signal on, the process ends within the stop's bound;
// the line that tells an overrun goes to syslog too.
void BoundTheStop() {
  Tollomar::ProcessStop::Arm([](const std::string& line) { DaemonSyslog::Tell(line); });
}

sigset_t ServiceSignals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGHUP);
  sigaddset(&set, SIGPIPE);
  return set;
}

}  // namespace

extern "C" {
void sigterm_handler(int) { NoteStop(SIGTERM); }
void sigint_handler(int) { NoteStop(SIGINT); }
void sigpipe_handler(int) {}
void sighup_handler(int) {}
}

namespace DaemonSignals {

void BlockServiceSignals() {
  const sigset_t set = ServiceSignals();
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

void InstallHandlers() {
  signal(SIGPIPE, sigpipe_handler);
  signal(SIGTERM, sigterm_handler);
  signal(SIGINT, sigint_handler);
  signal(SIGHUP, sighup_handler);
}

StartWatch::StartWatch(std::function<void()> onStop)
    : thread_([this, onStop = std::move(onStop)] {
        const sigset_t set = ServiceSignals();
        // Short slices: the start's end is seen soon.
        while (!ended_ && !tol_terminate) {
          const timespec slice{0, 100 * 1000 * 1000};
          const int signal = sigtimedwait(&set, nullptr, &slice);
          if (signal == SIGTERM || signal == SIGINT) NoteStop(signal);
        }
        if (!tol_terminate) return;
        BoundTheStop();
        if (onStop) onStop();
      }) {}

StartWatch::~StartWatch() { End(); }

void StartWatch::End() {
  ended_ = true;
  if (thread_.joinable()) thread_.join();
}

void WaitForStop() {
  const sigset_t set = ServiceSignals();
  // The one-second slice only matters when a handler ran on some other
  // thread that unblocked the signals: the flag is then seen within it.
  while (!tol_terminate) {
    const timespec slice{1, 0};
    const int signal = sigtimedwait(&set, nullptr, &slice);
    if (signal == SIGTERM || signal == SIGINT) NoteStop(signal);
  }
  BoundTheStop();
  DaemonSyslog::Tell(g_stopSignal == SIGINT ? "received SIGINT" : "received SIGTERM");
}

bool Run(const std::function<bool()>& start, const std::function<void()>& cancel,
         const std::function<void()>& stop) {
  bool started = false;
  {
    StartWatch watch(cancel);
    started = start();
  }
  if (started) {
    WaitForStop();
    stop();
    return true;
  }
  // Nothing waits for a stop signal after a failed start: this watch takes
  // one (one taken during the start stays), and the bound holds the stop.
  StartWatch watch(nullptr);
  stop();
  return false;
}

}  // namespace DaemonSignals
