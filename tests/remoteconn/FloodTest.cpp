// Floods of the command interface: idle connections held from many
// loopback addresses, renewed at once whenever closed, and wrong passwords
// sprayed from thousands of loopback addresses. The operator with the right
// password still logs on within seconds, and the sprayer stays delayed.
// Each test prints its figures.
#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include "RemoteConnTestSupport.h"
#include "remoteconn/LogonThrottle.h"

using namespace rctest;
using Clock = std::chrono::steady_clock;

namespace {

long long MillisSince(Clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

struct FloodPlan {
  // Idle connections, or "LOGON" and a wrong "PASSWD" on each.
  bool wrongPasswords = false;
  int port = 0;
  int uid = -1;
  // Connections kept open (or being opened) at once; each is opened again
  // at once when the server closes it.
  int connections = 36;
  // Source addresses used in turn from 127.0.0.1 on (skipping .0 and .255).
  int addresses = 9;
};

struct FloodCounts {
  long long connects = 0;
  // Greeted; closed without a greeting; "PASSWORD WRONG" answers.
  long long greeted = 0;
  long long refused = 0;
  long long failures = 0;
};

// The flood, in a child process (only system calls: the parent has threads).
// Ends when `control` hangs up and writes its counts to `results`.
[[noreturn]] void RunFlood(const FloodPlan& plan, int control, int results) {
  if (plan.uid >= 0) {
    const uid_t id = static_cast<uid_t>(plan.uid);
    if (setresgid(id, id, id) != 0 || setresuid(id, id, id) != 0) _exit(1);
  }
  const int kMax = 64;
  struct Slot {
    int fd = -1;
    bool connecting = false;
    bool greeted = false;
  } slots[kMax];
  const int count = plan.connections < kMax ? plan.connections : kMax;
  FloodCounts counts;
  long long made = 0;
  uint32_t cursor = 0;
  auto open = [&](Slot& slot) {
    if (made++ % plan.addresses == 0) cursor = 0x7F000001u;
    uint32_t host = 0;
    do host = cursor++;
    while ((host & 0xFF) == 0 || (host & 0xFF) == 0xFF);
    slot.fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    sockaddr_in source{};
    source.sin_family = AF_INET;
    source.sin_addr.s_addr = htonl(host);
    sockaddr_in server{};
    server.sin_family = AF_INET;
    server.sin_port = htons(static_cast<uint16_t>(plan.port));
    server.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(slot.fd, reinterpret_cast<sockaddr*>(&source), sizeof source);
    connect(slot.fd, reinterpret_cast<sockaddr*>(&server), sizeof server);
    slot.connecting = true;
    slot.greeted = false;
    ++counts.connects;
  };
  auto reopen = [&](Slot& slot) {
    if (!slot.greeted) ++counts.refused;
    close(slot.fd);
    open(slot);
  };
  for (int i = 0; i < count; ++i) open(slots[i]);
  pollfd fds[kMax + 1];
  for (;;) {
    fds[0] = {control, POLLIN, 0};
    for (int i = 0; i < count; ++i)
      fds[i + 1] = {slots[i].fd, static_cast<short>(slots[i].connecting ? POLLOUT : POLLIN), 0};
    if (poll(fds, static_cast<nfds_t>(count + 1), 100) < 0 && errno != EINTR) break;
    if (fds[0].revents != 0) break;
    for (int i = 0; i < count; ++i) {
      Slot& slot = slots[i];
      const short events = fds[i + 1].revents;
      if (events == 0) continue;
      if (slot.connecting) {
        int error = 0;
        socklen_t length = sizeof error;
        getsockopt(slot.fd, SOL_SOCKET, SO_ERROR, &error, &length);
        if (error != 0) {
          reopen(slot);
          continue;
        }
        slot.connecting = false;
        if (plan.wrongPasswords) {
          static const char kTry[] = "LOGON operator\r\nPASSWD wrong\r\n";
          send(slot.fd, kTry, sizeof kTry - 1, MSG_NOSIGNAL);
        }
        continue;
      }
      char buffer[4096];
      const ssize_t n = recv(slot.fd, buffer, sizeof buffer - 1, 0);
      if (n <= 0) {
        reopen(slot);
        continue;
      }
      if (!slot.greeted) ++counts.greeted;
      slot.greeted = true;
      buffer[n] = 0;
      if (plan.wrongPasswords && strstr(buffer, "PASSWORD WRONG") != nullptr) {
        ++counts.failures;
        reopen(slot);
      }
    }
  }
  (void)!write(results, &counts, sizeof counts);
  _exit(0);
}

// Runs RunFlood in a child until Stop (or destruction); stopped by its id.
class Flood {
 public:
  explicit Flood(const FloodPlan& plan) : started_(Clock::now()) {
    int control[2];
    int results[2];
    if (pipe2(control, O_CLOEXEC) != 0 || pipe2(results, O_CLOEXEC) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      close(control[1]);
      close(results[0]);
      RunFlood(plan, control[0], results[1]);
    }
    close(control[0]);
    close(results[1]);
    control_ = control[1];
    results_ = results[0];
  }
  ~Flood() { Stop(); }
  bool running() const { return pid_ > 0; }

  // Ends the flood; its counts and how long it ran.
  FloodCounts Stop(double* seconds = nullptr) {
    FloodCounts counts;
    if (seconds != nullptr) *seconds = MillisSince(started_) / 1000.0;
    if (pid_ <= 0) return counts;
    close(control_);
    pollfd answer = {results_, POLLIN, 0};
    if (poll(&answer, 1, 30000) == 1) (void)!read(results_, &counts, sizeof counts);
    kill(pid_, SIGKILL);
    int status = 0;
    waitpid(pid_, &status, 0);
    close(results_);
    pid_ = -1;
    return counts;
  }

 private:
  Clock::time_point started_;
  pid_t pid_ = -1;
  int control_ = -1;
  int results_ = -1;
};

// Connects from `from` and logs on as the operator, who takes a second to
// type after the greeting, again until it works or `limit` passes:
// milliseconds from the first try, or -1. `tries` counts the connections
// it took.
long long TimeToLogOn(int port, const char* from, std::chrono::seconds limit, int* tries) {
  const Clock::time_point start = Clock::now();
  *tries = 0;
  while (Clock::now() - start < limit) {
    ++*tries;
    Client client(port, from);
    if (client.Read(10000).find("System ready.") != std::string::npos) {
      std::this_thread::sleep_for(std::chrono::seconds(1));
      client.Command(std::string("LOGON ") + kUser);
      if (client.Command(std::string("PASSWD ") + kPassword).rfind("100 ", 0) == 0) return MillisSince(start);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return -1;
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
  EXPECT_EQ(ConnectionLimits::kMaxPendingPerPeer, greeted);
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
  plan.connections = ConnectionLimits::kMaxPendingPerPeer;
  Flood flood(plan);
  ASSERT_TRUE(flood.running());
  ASSERT_TRUE(toltest::WaitFor(
      [&] { return service.server()->ActiveConnections() >= ConnectionLimits::kMaxPendingPerPeer; },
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
      [&] { return service.server()->ActiveConnections() >= ConnectionLimits::kMaxPendingPerPeer; },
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
