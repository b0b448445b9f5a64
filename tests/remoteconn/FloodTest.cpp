// Floods of the command interface: idle connections held from many
// loopback addresses, renewed at once whenever closed, and wrong passwords
// sprayed from thousands of loopback addresses. The operator with the right
// password still logs on within seconds, and the sprayer stays delayed.
// Each test prints its figures.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <thread>
#include <vector>

#include "RemoteConnTestSupport.h"
#include "remoteconn/LogonThrottle.h"
#include "util/Limits.h"

using namespace rctest;

namespace {

// The operator's log-on from `from` (see rctest::TimeToLogOn).
long long TimeToLogOn(int port, const char* from, std::chrono::seconds limit, int* tries) {
  return rctest::TimeToLogOn([&] { return std::unique_ptr<Client>(new Client(port, from)); }, limit, tries);
}

ConnectionPeer LoopbackPeerOf(int uid) {
  sockaddr_storage address{};
  auto& v4 = reinterpret_cast<sockaddr_in&>(address);
  v4.sin_family = AF_INET;
  v4.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return ConnectionPeer::Of(address, uid);
}

class FloodTest : public ::testing::Test {
 protected:
  void Start() {
    service.Configure();
    service.Start(true);
  }
  Service service;
};

}  // namespace

// Issue-style hold: 4 idle connections from 127.0.0.1 and 4 from each of
// 127.0.0.2-9, all of the operator's own account (one peer).
TEST_F(FloodTest, IdleConnectionsOfTheOperatorsAccountGiveWayAfterTheirGrace) {
  Start();
  std::vector<std::unique_ptr<Client>> idle;
  int greeted = 0;
  for (int address = 1; address <= 9; ++address) {
    const std::string from = "127.0.0." + std::to_string(address);
    for (int i = 0; i < 4; ++i) {
      idle.emplace_back(new Client(service.port(), from.c_str()));
      if (idle.back()->Read(10000).find("System ready.") != std::string::npos) ++greeted;
    }
  }
  // 127.0.0.0/8 is one peer: only its limit of waiting connections is served.
  EXPECT_EQ(Tollomar::Limits::kMaxPendingPerPeer, greeted);
  int tries = 0;
  const long long ms = TimeToLogOn(service.port(), "127.0.0.1", std::chrono::seconds(60), &tries);
  std::printf("[flood] %zu idle connections of the own account: operator logged on after %lld ms, %d tries\n",
              idle.size(), ms, tries);
  ASSERT_GE(ms, 0);
  EXPECT_LT(ms, (ConnectionLimits::kPendingGraceSeconds + 20) * 1000);
}

// The operator's own account holds the peer's 4 places and opens each
// again the moment it is closed: the newcomers it sends after the
// operator's connection push out its own older ones, never his young one.
TEST_F(FloodTest, TheOperatorsFreshConnectionKeepsItsPlaceAgainstRenewals) {
  Start();
  FloodPlan plan;
  plan.port = service.port();
  plan.connections = Tollomar::Limits::kMaxPendingPerPeer;
  Flood flood(plan);
  ASSERT_TRUE(flood.running());
  ASSERT_TRUE(toltest::WaitFor(
      [&] { return service.server()->ActiveConnections() >= Tollomar::Limits::kMaxPendingPerPeer; },
      std::chrono::seconds(60)));
  // Past their grace, so that the operator may take a place.
  std::this_thread::sleep_for(std::chrono::seconds(ConnectionLimits::kPendingGraceSeconds + 1));
  int tries = 0;
  const long long ms = TimeToLogOn(service.port(), "127.0.0.1", std::chrono::seconds(60), &tries);
  double seconds = 0;
  const FloodCounts counts = flood.Stop(&seconds);
  std::printf("[flood] own account renewing its 4 places: %lld connects, %lld refused; operator logged on after "
              "%lld ms, %d tries\n",
              counts.connects, counts.refused, ms, tries);
  EXPECT_EQ(1, tries);
  EXPECT_GE(counts.refused, 1);
}

// Another local account keeps 36 connections from 127.0.0.1-9 open and
// opens each again the moment it is closed.
TEST_F(FloodTest, ARenewingFloodOfAnotherAccountLeavesTheOperatorIn) {
  if (!CanActAsOtherUser()) GTEST_SKIP() << "another account needs root";
  Start();
  FloodPlan plan;
  plan.port = service.port();
  plan.uid = kOtherUid;
  Flood flood(plan);
  ASSERT_TRUE(flood.running());
  // The flood holds its places, and once they are past their grace renews
  // them as fast as it can: the steady state an operator meets.
  ASSERT_TRUE(toltest::WaitFor(
      [&] { return service.server()->ActiveConnections() >= Tollomar::Limits::kMaxPendingPerPeer; },
      std::chrono::seconds(60)));
  std::this_thread::sleep_for(std::chrono::seconds(ConnectionLimits::kPendingGraceSeconds + 1));
  int tries = 0;
  const long long ms = TimeToLogOn(service.port(), "127.0.0.1", std::chrono::seconds(60), &tries);
  double seconds = 0;
  const FloodCounts counts = flood.Stop(&seconds);
  std::printf(
      "[flood] renewing flood of 36 from 9 addresses: %lld connects in %.1f s (%.0f/s), %lld greeted, "
      "%lld refused; operator logged on after %lld ms, %d tries\n",
      counts.connects, seconds, counts.connects / seconds, counts.greeted, counts.refused, ms, tries);
  ASSERT_GE(ms, 0);
  EXPECT_LT(ms, 10000);
  EXPECT_GT(counts.refused, 0);
}

// Another local account sprays wrong passwords from 4,200 loopback
// addresses, 36 connections at a time, each opened again at once.
TEST_F(FloodTest, ASprayOfWrongPasswordsFromManyAddressesIsDelayedAsOnePeer) {
  if (!CanActAsOtherUser()) GTEST_SKIP() << "another account needs root";
  Start();
  FloodPlan plan;
  plan.wrongPasswords = true;
  plan.port = service.port();
  plan.uid = kOtherUid;
  plan.addresses = 4200;
  Flood spray(plan);
  ASSERT_TRUE(spray.running());
  LogonThrottle* throttle = service.server()->GetThrottle();
  const ConnectionPeer sprayer = LoopbackPeerOf(kOtherUid);
  ASSERT_TRUE(
      toltest::WaitFor([&] { return throttle->DelayFor(sprayer).count() > 0; }, std::chrono::seconds(60)));
  int tries = 0;
  const long long ms = TimeToLogOn(service.port(), "127.0.0.1", std::chrono::seconds(60), &tries);
  // The measuring window.
  std::this_thread::sleep_for(std::chrono::seconds(10));
  double seconds = 0;
  const FloodCounts counts = spray.Stop(&seconds);
  std::printf(
      "[flood] spray from 4200 addresses: %lld connects in %.1f s, %lld failed log-ons (%.2f/s), "
      "sprayer's next delay %lld ms; operator of another account logged on after %lld ms, %d tries\n",
      counts.connects, seconds, counts.failures, counts.failures / seconds,
      static_cast<long long>(throttle->DelayFor(sprayer).count()), ms, tries);
  ASSERT_GE(ms, 0);
  EXPECT_LT(ms, 10000);
  // Delayed as one peer: 3 free failures, then at most one check per
  // waiting place (4) per doubling delay; without it about 30 a second.
  EXPECT_LE(counts.failures, 3 + 4 * 5);
  EXPECT_GE(throttle->DelayFor(sprayer).count(), ConnectionLimits::kThrottleFirstDelayMs);
  EXPECT_EQ(1u, service.events.With("Repeated failed log-ons from ").size());
}
