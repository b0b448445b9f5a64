// Waits for a deadline on the steady clock. poll(2) and its kin take whole
// milliseconds; a time left cut down to them ends a wait up to 1 ms before
// its deadline. MillisecondsLeft rounds up instead, so a wait of that long
// never ends early, and a caller that wakes before it (a signal, a wake-up
// it ignores) asks again: the deadline has passed only once it says 0.
//
// Stateless; any thread.
#ifndef TOL_UTIL_DEADLINE_H
#define TOL_UTIL_DEADLINE_H

#include <chrono>

namespace Tollomar {

using SteadyClock = std::chrono::steady_clock;

// The time from `now` to `deadline` in whole milliseconds, rounded up: 0
// only when `now` is at or past the deadline; at most INT_MAX (poll's
// largest time-out), after which the caller asks again.
int MillisecondsLeft(SteadyClock::time_point deadline, SteadyClock::time_point now);
inline int MillisecondsLeft(SteadyClock::time_point deadline) {
  return MillisecondsLeft(deadline, SteadyClock::now());
}

}  // namespace Tollomar

#endif
