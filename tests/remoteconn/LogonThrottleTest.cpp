// The log-on throttle's arithmetic: free failures, doubling delays up to
// the cap, one report per episode, addresses apart, and what ends an
// episode.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <vector>

#include "remoteconn/LogonThrottle.h"

namespace {

const uint32_t kA = 0x0100007f;
const uint32_t kB = 0x0200007f;

struct Fixture {
  explicit Fixture(int memorySeconds = 900) {
    limits.freeFailures = 2;
    limits.throttleFirstDelayMs = 100;
    limits.throttleMaxDelayMs = 500;
    limits.failureMemorySeconds = memorySeconds;
    throttle.reset(new LogonThrottle(limits, [this](const wxString& peer) { reports.push_back(peer); }));
  }
  long long Delay(uint32_t peer) { return throttle->DelayFor(peer).count(); }
  ConnectionLimits limits;
  std::vector<wxString> reports;
  std::unique_ptr<LogonThrottle> throttle;
};

}  // namespace

TEST(LogonThrottle, DelaysDoubleFromTheFreeFailuresUpToTheCap) {
  Fixture f;
  const long long expected[] = {0, 0, 100, 200, 400, 500, 500, 500};
  for (size_t failures = 0; failures < sizeof expected / sizeof expected[0]; ++failures) {
    EXPECT_EQ(expected[failures], f.Delay(kA)) << failures << " failures";
    EXPECT_EQ(0, f.Delay(kB));
    f.throttle->Failed(kA, "127.0.0.1");
  }
  // Reported once, when the delays began.
  EXPECT_EQ(std::vector<wxString>{"127.0.0.1"}, f.reports);
}

TEST(LogonThrottle, ASuccessOrTheMemoryEndsTheEpisode) {
  Fixture f;
  for (int i = 0; i < 3; ++i) f.throttle->Failed(kA, "127.0.0.1");
  f.throttle->Succeeded(kA);
  EXPECT_EQ(0, f.Delay(kA));
  for (int i = 0; i < 2; ++i) f.throttle->Failed(kA, "127.0.0.1");
  EXPECT_EQ(100, f.Delay(kA));
  EXPECT_EQ(2u, f.reports.size());

  Fixture forgetful(0);
  for (int i = 0; i < 2; ++i) forgetful.throttle->Failed(kA, "127.0.0.1");
  // Older than the memory of 0 s once any time has passed.
  std::this_thread::sleep_for(std::chrono::milliseconds(2));
  EXPECT_EQ(0, forgetful.Delay(kA));
  forgetful.throttle->Failed(kA, "127.0.0.1");
  EXPECT_EQ(0, forgetful.Delay(kA));
}

TEST(LogonThrottle, ManyAddressesKeepTheNewest) {
  Fixture f;
  for (uint32_t peer = 1; peer <= LogonThrottle::kMaxPeers + 10; ++peer)
    for (int i = 0; i < 2; ++i) f.throttle->Failed(peer, "x");
  EXPECT_EQ(100, f.Delay(LogonThrottle::kMaxPeers + 10));
  EXPECT_EQ(0, f.Delay(1));
}
