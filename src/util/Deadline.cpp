/*
 * Turns the time left before a deadline into a wait in int milliseconds: 1.2 ms left gives 2.
 */
#include "util/Deadline.h"

#include <climits>

namespace Tollomar {

int MillisecondsLeft(SteadyClock::time_point deadline, SteadyClock::time_point now) {
  if (deadline <= now) return 0;
  const long long left = std::chrono::ceil<std::chrono::milliseconds>(deadline - now).count();
  return left > INT_MAX ? INT_MAX : static_cast<int>(left);
}

}  // namespace Tollomar
