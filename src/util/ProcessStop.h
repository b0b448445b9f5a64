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
// stop". It goes first to standard error with write(2) (no lock another
// thread may hold; a standard error nobody reads holds it at most a
// second), then to the copy given to Arm on a thread of its own, waited for
// at most Limits::kStopCopyMillis (a copy stuck on a blocked syslog does not
// hold the end).
//
// A stop that ends in time changes nothing: the deadline's thread never
// wakes before the process is gone. Parts cost a short lock whether a
// deadline is armed or not. Thread-safe.
#ifndef TOL_UTIL_PROCESSSTOP_H
#define TOL_UTIL_PROCESSSTOP_H

#include <chrono>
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

// Arms the deadline, Limits::kStopSeconds from now. Only the first call
// arms; later ones change nothing. `copy` may be empty.
void Arm(Copy copy);

// For tests, in a process of their own (a child): Arm with `bound` in
// place of Limits::kStopSeconds.
void ArmWithin(std::chrono::milliseconds bound, Copy copy);

}  // namespace ProcessStop
}  // namespace Tollomar

#endif
