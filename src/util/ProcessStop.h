// The bound of a stop for the whole process. Once the daemon takes SIGTERM
// or SIGINT it arms a deadline (Arm); a process that has not ended
// Limits::kStopSeconds later ends at once (_exit, EXIT_FAILURE) after
// telling which part of the stop did not end:
//   FATAL The service did not stop within 30 seconds: <part> did not end; it ends now.
// The crash records make an end at any point as safe as a kill, so nothing
// is cleaned up on that road.
//
// The parts are what the stop waits for (the core, an engine, the log
// targets): each marks itself with a Part while it stops. The line names
// the part marked last of those still open; none open, "the rest of the
// stop".
//
// The deadline's thread and the two that tell the line are made by Prepare
// at the daemon's start, when nothing is short yet, and wait there unarmed:
// a stop only arms them, which needs no memory and no thread. A Prepare
// that failed (or never ran, or ran in another process before a fork) is
// tried again by Arm; should that fail too, the deadline is a real-time
// timer (SIGALRM) whose handler writes the line to standard error and
// ends the process (no copy then).
//
// At the deadline the line goes to standard error by write(2) on a thread
// of its own, waited for at most a second (a pipe nobody reads or a frozen
// terminal does not hold the end), then to the copy given to Arm on another
// thread of its own, waited for at most Limits::kStopCopyMillis (a copy
// stuck on a blocked syslog does not hold the end either). The line is
// made in storage of its own: nothing is allocated at the end.
//
// A stop that ends in time changes nothing: the deadline's thread never
// wakes before the process is gone. Parts cost a short lock whether a
// deadline is armed or not. Thread-safe; nothing here runs in a signal
// handler of the daemon's.
#ifndef TOL_UTIL_PROCESSSTOP_H
#define TOL_UTIL_PROCESSSTOP_H

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

namespace Tollomar {
namespace ProcessStop {

// What the copy of the line is handed: the line without a line end. It
// runs on a thread of its own and may block; the process ends anyway.
using Copy = std::function<void(const std::string& line)>;

// Marks a part of the stop from construction to destruction. `name` says
// what it is in the line's words ("the core", "the engine SOAP").
class Part {
 public:
  explicit Part(std::string name);
  ~Part();
  Part(const Part&) = delete;
  Part& operator=(const Part&) = delete;

 private:
  uint64_t m_id;
};

// Makes the deadline's thread and the threads that tell its line, unarmed
// (threads named "tol-stop", "tol-stop-err", "tol-stop-copy"). Call once
// at the start, after any fork and with the signals the daemon takes
// blocked (the threads inherit the mask). False when a thread could not be
// made; Arm then tries again. Later calls in the same process change
// nothing.
bool Prepare();

// Arms the deadline, Limits::kStopSeconds from now. Only the first call
// arms; later ones change nothing. `copy` may be empty.
void Arm(Copy copy);

// For tests, in a process of their own (a child): Arm with `bound` in
// place of Limits::kStopSeconds.
void ArmWithin(std::chrono::milliseconds bound, Copy copy);

// Seams for tests, in a process of their own (a child).
namespace Testing {

// Writes the whole line (line end included) to standard error in place of
// write(2); it may block for ever.
using StderrWrite = void (*)(const char* text, size_t size);
void SetStderrWrite(StderrWrite write);
// While set, no thread can be made here (as when memory or threads are
// exhausted).
void RefuseThreads(bool refuse);

struct Status {
  bool deadlineThread;  // this process has the deadline's thread
  bool armed;           // the deadline is armed, on that thread or by the timer
  bool timer;           // armed by the real-time timer (no thread could be made)
};
Status Now();

}  // namespace Testing

}  // namespace ProcessStop
}  // namespace Tollomar

#endif
