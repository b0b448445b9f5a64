// A stop for tests that counts how often it is looked at.
#ifndef TOL_TESTS_SUPPORT_COUNTINGSTOP_H
#define TOL_TESTS_SUPPORT_COUNTINGSTOP_H

#include <atomic>

#include "ostrelapi/core/StopToken.h"

namespace toltest {

// Looks counted; stopped from look `limit` + 1 on (never with a negative
// limit). Any thread.
class CountingStop : public ostrelapi::core::StopToken {
 public:
  explicit CountingStop(long long limit) : limit_(limit) {}
  bool stopped() const override { return ++looks_ > limit_ && limit_ >= 0; }
  long long looks() const { return looks_; }

 private:
  long long limit_;
  mutable std::atomic<long long> looks_{0};
};

}  // namespace toltest

#endif
