// Signals of the daemon. SIGTERM and SIGINT stop the service; SIGHUP and
// SIGPIPE change nothing.
//
// The four signals are blocked before any thread exists, so every thread
// the service starts inherits the block and only the main thread takes
// them, synchronously, in WaitForStop (while the service starts, the
// thread of a StartWatch). The handlers stay installed for a
// signal that a library thread may have unblocked; they only set flags.
// A program the service starts inherits the block too: unblock the four in
// the child before exec.
//
// The first SIGTERM or SIGINT that WaitForStop or a StartWatch takes (or
// sees set by a handler) arms the stop's bound for the whole process
// (Tollomar::ProcessStop::Arm, with the daemon's syslog as the copy of its
// line), on that thread: the handlers never arm it. Its thread is made at
// the start (ProcessStop::Prepare in main). Through Run some thread takes
// them from the start to the end of the stop, a failed start's included.
#ifndef TOLLOMARD_DAEMONSIGNALS_H
#define TOLLOMARD_DAEMONSIGNALS_H

#include <atomic>
#include <functional>
#include <thread>

// Set once SIGTERM or SIGINT has arrived; never cleared.
extern std::atomic<bool> tol_terminate;

extern "C" {
void sigterm_handler(int);
void sigint_handler(int);
void sigpipe_handler(int);
void sighup_handler(int);
}

namespace DaemonSignals {

// Blocks SIGTERM, SIGINT, SIGHUP and SIGPIPE in the calling thread. Call
// first thing in main, before anything can start a thread.
void BlockServiceSignals();
// Installs the four handlers (SIGPIPE, SIGTERM, SIGINT, SIGHUP).
void InstallHandlers();
// Returns once SIGTERM or SIGINT has arrived (at once when one came
// earlier, for example during start-up) and writes "received SIGTERM" or
// "received SIGINT" to the daemon's syslog. SIGHUP and SIGPIPE are taken
// and dropped. Main thread only; the signals must be blocked.
void WaitForStop();

// While the service starts (and stops after a failed start, see Run): a
// thread of its own takes SIGTERM and SIGINT
// as WaitForStop does (WaitForStop then returns at once) and runs
// `onStop` once, on that thread, for the first of them. It ends with End
// or its destruction, which join it. Made and ended on the main thread.
class StartWatch {
 public:
  explicit StartWatch(std::function<void()> onStop);
  ~StartWatch();
  StartWatch(const StartWatch&) = delete;
  StartWatch& operator=(const StartWatch&) = delete;
  void End();

 private:
  std::atomic<bool> ended_{false};
  std::thread thread_;
};

// Starts the service and stops it: `start` under a StartWatch that runs
// `cancel` for the first stop signal; after a start that succeeded, then
// WaitForStop; after one that failed at once; then `stop`, under a
// StartWatch of its own after a failed start, so that a stop signal still
// arms the stop's bound. True when the start succeeded. Main thread only.
bool Run(const std::function<bool()>& start, const std::function<void()>& cancel,
         const std::function<void()>& stop);

}  // namespace DaemonSignals

#endif
