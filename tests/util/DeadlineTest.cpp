// The time left to a deadline in whole milliseconds: rounded up, so that a
// wait of that long never ends before the deadline, and a poll(2) for it
// indeed wakes no earlier.
#include <gtest/gtest.h>
#include <poll.h>

#include <chrono>
#include <climits>

#include "util/Deadline.h"

using std::chrono::hours;
using std::chrono::microseconds;
using std::chrono::milliseconds;
using std::chrono::nanoseconds;
using Tollomar::MillisecondsLeft;
using Tollomar::SteadyClock;

TEST(Deadline, TheTimeLeftIsRoundedUpToWholeMilliseconds) {
  const SteadyClock::time_point now = SteadyClock::now();
  const struct {
    SteadyClock::duration left;
    int ms;
  } cases[] = {
      {nanoseconds(0), 0},
      {nanoseconds(-1), 0},
      {-hours(1), 0},
      {nanoseconds(1), 1},
      {microseconds(999), 1},
      {milliseconds(1), 1},
      {milliseconds(1) + nanoseconds(1), 2},
      // The wait that ended 1 ms early when cut down.
      {milliseconds(1199) + microseconds(999), 1200},
      {milliseconds(1200), 1200},
      {milliseconds(1200) + nanoseconds(1), 1201},
      {hours(24 * 30), INT_MAX},
  };
  for (const auto& c : cases) {
    const SteadyClock::time_point deadline = now + c.left;
    const int ms = MillisecondsLeft(deadline, now);
    EXPECT_EQ(c.ms, ms) << std::chrono::duration_cast<nanoseconds>(c.left).count() << " ns";
    // The invariant: a wait of `ms` from now reaches the deadline.
    if (ms < INT_MAX) {
      EXPECT_GE(now + milliseconds(ms), deadline);
    }
  }
}

// Deadlines a fraction of a millisecond past whole ones: one poll(2) for
// the time left wakes at or after the deadline (cut down, it would wake
// up to 1 ms early).
TEST(Deadline, APollForTheTimeLeftNeverWakesBeforeTheDeadline) {
  for (int i = 0; i < 40; ++i) {
    const SteadyClock::time_point deadline = SteadyClock::now() + microseconds(300 + i * 137);
    ASSERT_EQ(0, poll(nullptr, 0, MillisecondsLeft(deadline)));
    EXPECT_GE(SteadyClock::now(), deadline) << i;
    EXPECT_EQ(0, MillisecondsLeft(deadline)) << i;
  }
}
