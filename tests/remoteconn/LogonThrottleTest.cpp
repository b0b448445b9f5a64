// The log-on throttle's arithmetic: free failures, doubling delays up to
// the cap, one report per episode, peers apart, what ends an episode, a
// full table that keeps its delayed peers and is no trusted peer's, and the
// count per user name that every untrusted peer waits for.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "remoteconn/LogonThrottle.h"
#include "util/Limits.h"

namespace {

// The peer of IPv4 address `host` (host byte order).
ConnectionPeer Ipv4(uint32_t host) {
  sockaddr_storage address{};
  auto& v4 = reinterpret_cast<sockaddr_in&>(address);
  v4.sin_family = AF_INET;
  v4.sin_addr.s_addr = htonl(host);
  return ConnectionPeer::Of(address, ConnectionPeer::kNoAccount);
}

const ConnectionPeer kA = Ipv4(0xC0000201);  // 192.0.2.1
const ConnectionPeer kB = Ipv4(0xC0000202);

struct Fixture {
  explicit Fixture(int memorySeconds = 900) {
    limits.freeFailures = 2;
    limits.throttleFirstDelayMs = 100;
    limits.throttleMaxDelayMs = 500;
    limits.failureMemorySeconds = memorySeconds;
    throttle.reset(new LogonThrottle(
        limits, [this](const wxString& peer) { reports.push_back(peer); },
        [this](const wxString& user) { userReports.push_back(user); }));
  }
  long long Delay(const ConnectionPeer& peer) { return throttle->DelayFor(peer).count(); }
  long long Turn(const ConnectionPeer& peer, const char* user) {
    return throttle->TakeTurn(peer, user).count();
  }
  ConnectionLimits limits;
  std::vector<wxString> reports;
  std::vector<wxString> userReports;
  std::unique_ptr<LogonThrottle> throttle;
};

// A client on this host with the account `uid`.
ConnectionPeer Local(long long uid) {
  sockaddr_storage address{};
  auto& v4 = reinterpret_cast<sockaddr_in&>(address);
  v4.sin_family = AF_INET;
  v4.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return ConnectionPeer::Of(address, uid);
}

}  // namespace

TEST(LogonThrottle, DelaysDoubleFromTheFreeFailuresUpToTheCap) {
  Fixture f;
  const long long expected[] = {0, 0, 100, 200, 400, 500, 500, 500};
  for (size_t failures = 0; failures < sizeof expected / sizeof expected[0]; ++failures) {
    EXPECT_EQ(expected[failures], f.Delay(kA)) << failures << " failures";
    EXPECT_EQ(0, f.Delay(kB));
    f.throttle->Failed(kA, "192.0.2.1");
  }
  // Reported once, when the delays began.
  EXPECT_EQ(std::vector<wxString>{"192.0.2.1"}, f.reports);
}

TEST(LogonThrottle, ASuccessOrTheMemoryEndsTheEpisode) {
  Fixture f;
  for (int i = 0; i < 3; ++i) f.throttle->Failed(kA, "192.0.2.1");
  f.throttle->Succeeded(kA, "");
  EXPECT_EQ(0, f.Delay(kA));
  for (int i = 0; i < 2; ++i) f.throttle->Failed(kA, "192.0.2.1");
  EXPECT_EQ(100, f.Delay(kA));
  EXPECT_EQ(2u, f.reports.size());

  Fixture forgetful(0);
  for (int i = 0; i < 2; ++i) forgetful.throttle->Failed(kA, "192.0.2.1");
  // Older than the memory of 0 s once any time has passed.
  std::this_thread::sleep_for(std::chrono::milliseconds(2));
  EXPECT_EQ(0, forgetful.Delay(kA));
  forgetful.throttle->Failed(kA, "192.0.2.1");
  EXPECT_EQ(0, forgetful.Delay(kA));
}

TEST(LogonThrottle, ASprayFromManyAddressesKeepsTheDelayedOnes) {
  Fixture f;
  f.throttle->Failed(kA, "a");
  f.throttle->Failed(kA, "a");
  ASSERT_EQ(100, f.Delay(kA));
  const uint32_t first = 0x0A000000;  // 10.0.0.0/8, one failure each
  for (uint32_t i = 0; i < Tollomar::Limits::kMaxThrottledPeers + 200; ++i)
    f.throttle->Failed(Ipv4(first + i), "x");
  EXPECT_EQ(100, f.Delay(kA));
  // Room was made from the peers not delayed, the oldest first.
  EXPECT_EQ(0, f.Delay(Ipv4(first)));
  f.throttle->Failed(Ipv4(first + Tollomar::Limits::kMaxThrottledPeers + 199), "x");
  EXPECT_EQ(100, f.Delay(Ipv4(first + Tollomar::Limits::kMaxThrottledPeers + 199)));

  // A table of delayed peers only: those without a record are delayed
  // together, and the delayed peers stay.
  Fixture full;
  const uint32_t spray = 0x0B000000;
  for (uint32_t i = 0; i < Tollomar::Limits::kMaxThrottledPeers; ++i)
    for (int n = 0; n < 2; ++n) full.throttle->Failed(Ipv4(spray + i), "y");
  const ConnectionPeer late1 = Ipv4(0x0C000001);
  const ConnectionPeer late2 = Ipv4(0x0C000002);
  EXPECT_EQ(0, full.Delay(late1));
  full.throttle->Failed(late1, "late1");
  full.throttle->Failed(late2, "late2");
  EXPECT_EQ(100, full.Delay(late1));
  EXPECT_EQ(100, full.Delay(Ipv4(0x0C000003)));
  EXPECT_EQ(100, full.Delay(Ipv4(spray)));
  // A success of one of them ends nothing for the others.
  full.throttle->Succeeded(late1, "");
  EXPECT_EQ(100, full.Delay(late2));
}

// Others' failures fill the table past its cap: 3 from each of more peers
// than it holds, each at a name of its own. The peers left over share one
// delayed record; a local account and a peer a user logged on from never
// do: they wait only for their own failures, which still count.
TEST(LogonThrottle, TrustedPeersNeverShareTheRecordOfAFullTable) {
  Fixture f;
  f.throttle->Succeeded(kA, "operator");
  const uint32_t spray = 0x0A000000;
  for (uint32_t i = 0; i < Tollomar::Limits::kMaxThrottledPeers + 100; ++i)
    for (int n = 0; n < 3; ++n) f.throttle->Failed(Ipv4(spray + i), "x", wxString::Format("user%u", i));
  ASSERT_EQ(500, f.Delay(kB));
  EXPECT_EQ(200, f.Delay(Ipv4(spray)));
  const ConnectionPeer trusted[] = {Local(1000), Local(ConnectionPeer::kNoAccount), kA};
  for (const ConnectionPeer& peer : trusted) {
    EXPECT_EQ(0, f.Delay(peer));
    EXPECT_EQ(0, f.Turn(peer, "operator"));
  }
  for (int n = 0; n < 3; ++n) f.throttle->Failed(Local(1000), "uid 1000", "operator");
  for (int n = 0; n < 2; ++n) f.throttle->Failed(kA, "192.0.2.1", "operator");
  EXPECT_EQ(200, f.Delay(Local(1000)));
  EXPECT_EQ(100, f.Delay(kA));
  EXPECT_EQ(0, f.Delay(Local(1001)));
  EXPECT_EQ(std::vector<wxString>({"uid 1000", "192.0.2.1"}),
            std::vector<wxString>(f.reports.end() - 2, f.reports.end()));
  f.throttle->Succeeded(kA, "operator");
  f.throttle->Succeeded(Local(1000), "operator");
  EXPECT_EQ(0, f.Delay(kA));
  EXPECT_EQ(0, f.Delay(Local(1000)));
  EXPECT_EQ(500, f.Delay(kB));

  // Should trusted peers' own failures fill their table, one without a
  // record is not delayed rather than share one.
  Fixture g;
  for (long long uid = 0; uid < static_cast<long long>(Tollomar::Limits::kMaxTrustedPeers); ++uid)
    for (int n = 0; n < 2; ++n) g.throttle->Failed(Local(uid), "local");
  const long long late = Tollomar::Limits::kMaxTrustedPeers;
  for (int n = 0; n < 3; ++n) g.throttle->Failed(Local(late), "late");
  EXPECT_EQ(0, g.Delay(Local(late)));
  EXPECT_EQ(100, g.Delay(Local(0)));
  EXPECT_EQ(0, g.Delay(kB));
}

// A spray at one name from ever new addresses, one failure each: the
// untrusted peers take turns for the name, its delay apart; trusted ones
// (local accounts, peers a user logged on from) wait only for their own
// count.
TEST(LogonThrottle, UntrustedPeersTakeTurnsForAUserNameItsDelayApart) {
  const uint32_t spray = 0x0A000000;
  const long long spacing[] = {0, 0, 100, 200, 400, 500, 500};
  for (int failures = 0; failures < 7; ++failures) {
    SCOPED_TRACE(std::to_string(failures) + " failures");
    Fixture f;
    f.throttle->Succeeded(kA, "operator");
    for (int i = 0; i < failures; ++i)
      f.throttle->Failed(Ipv4(spray + static_cast<uint32_t>(i)), "x", "operator");
    const ConnectionPeer first = Ipv4(spray + 1000);
    const ConnectionPeer second = Ipv4(spray + 1001);
    EXPECT_EQ(0, f.Turn(first, "operator"));
    const long long wait = f.Turn(second, "operator");
    EXPECT_LE(wait, spacing[failures] + 1);
    EXPECT_GT(wait, spacing[failures] - 50);
    EXPECT_EQ(0, f.Delay(second));
    EXPECT_EQ(0, f.Turn(second, "other"));
    EXPECT_EQ(0, f.Turn(kA, "operator"));
    EXPECT_EQ(0, f.Turn(Local(1000), "operator"));
    EXPECT_EQ(failures >= 2 ? std::vector<wxString>{"operator"} : std::vector<wxString>(), f.userReports);
    EXPECT_TRUE(f.reports.empty());
    if (wait > 0) {
      std::this_thread::sleep_for(std::chrono::milliseconds(wait));
      EXPECT_EQ(0, f.Turn(second, "operator"));
    }
  }

  // A trusted peer's own failures still count, for it and for the name.
  Fixture g;
  for (int i = 0; i < 3; ++i) g.throttle->Failed(Local(1000), "uid 1000", "admin");
  EXPECT_EQ(200, g.Delay(Local(1000)));
  EXPECT_EQ(0, g.Turn(Local(1000), "admin"));
  EXPECT_EQ(0, g.Turn(kB, "admin"));
  EXPECT_GT(g.Turn(Ipv4(0x0B000001), "admin"), 150);
  EXPECT_FALSE(g.throttle->Trusted(kB));
  // Logging on from a peer makes it trusted.
  g.throttle->Succeeded(kB, "admin");
  EXPECT_TRUE(g.throttle->Trusted(kB));
  EXPECT_EQ(0, g.Turn(kB, "admin"));
}

TEST(LogonThrottle, TheLatestPeersLoggedOnFromAreTrusted) {
  Fixture f;
  const uint32_t first = 0x0A000000;
  for (uint32_t i = 0; i <= Tollomar::Limits::kMaxKnownPeers; ++i) {
    f.throttle->Succeeded(Ipv4(first + i), "operator");
    // Distinct times: the oldest is the one to go.
    std::this_thread::sleep_for(std::chrono::microseconds(50));
  }
  EXPECT_FALSE(f.throttle->Trusted(Ipv4(first)));
  EXPECT_TRUE(f.throttle->Trusted(Ipv4(first + 1)));
  EXPECT_TRUE(f.throttle->Trusted(Ipv4(first + Tollomar::Limits::kMaxKnownPeers)));
  EXPECT_TRUE(f.throttle->Trusted(Local(ConnectionPeer::kNoAccount)));
}

// Whoever holds some account, however weak its rights, and logs on with it
// between his tries at another name: the peer's episode goes on, and the
// other name's turns still hold him. Only a log-on by the one name all of
// the episode's failures were for ends it.
TEST(LogonThrottle, ALogOnByOneNameLiftsNothingForTriesAtAnother) {
  const struct {
    const char* name;
    ConnectionPeer peer;
    std::vector<const char*> failures;
    const char* success;
    long long delayAfter;
  } cases[] = {
      {"remote, tries at admin, log-on as weak", kA, {"admin", "admin", "admin"}, "weak", 200},
      {"local, tries at admin, log-on as weak", Local(1000), {"admin", "admin", "admin"}, "weak", 200},
      {"a failure as weak among them", kA, {"admin", "admin", "weak"}, "weak", 200},
      {"an operator who mistyped his password", kA, {"operator", "operator", "operator"}, "operator", 0},
      {"a local operator who mistyped his password", Local(1000), {"operator", "operator"}, "operator", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f;
    for (const char* user : c.failures) f.throttle->Failed(c.peer, "peer", user);
    f.throttle->Succeeded(c.peer, c.success);
    EXPECT_EQ(c.delayAfter, f.Delay(c.peer));
  }

  // The turns of a name: a remote peer skips only those of the names
  // that logged on from it.
  Fixture f;
  for (int i = 0; i < 3; ++i) f.throttle->Failed(Ipv4(0x0A000000 + static_cast<uint32_t>(i)), "x", "admin");
  f.throttle->Succeeded(kA, "weak");
  f.throttle->Succeeded(kB, "admin");
  EXPECT_EQ(0, f.Turn(kA, "admin"));
  EXPECT_GT(f.Turn(kA, "admin"), 0);
  EXPECT_EQ(0, f.Turn(kB, "admin"));
  EXPECT_EQ(0, f.Turn(kA, "weak"));

  // Trust lost to newer peers ends no count either.
  Fixture g;
  for (int i = 0; i < 3; ++i) g.throttle->Failed(kA, "192.0.2.1", "admin");
  g.throttle->Succeeded(kA, "weak");
  for (uint32_t i = 0; i < Tollomar::Limits::kMaxKnownPeers; ++i) {
    std::this_thread::sleep_for(std::chrono::microseconds(50));
    g.throttle->Succeeded(Ipv4(0x0A000000 + i), "weak");
  }
  ASSERT_FALSE(g.throttle->Trusted(kA));
  EXPECT_EQ(200, g.Delay(kA));
}
