// The TCP server against real sockets: greeting, framing, limits and
// giving way, each connection's own log-on, the log-on throttle per peer
// (a full one included), the session lock, and stopping.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>

#include <chrono>
#include <future>
#include <memory>
#include <thread>

#include "RemoteConnTestSupport.h"
#include "core/CFMsg.h"
#include "ostrelapi/core/CCertRaw.h"
#include "remoteconn/LogonThrottle.h"
#include "util/Limits.h"

namespace rctest::servertest {

using Clock = std::chrono::steady_clock;

namespace {

long long MillisSince(Clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

class Server : public ::testing::Test {
 protected:
  void Start(bool fakeEngine = true, std::function<void(FakeEngine&)> shape = nullptr) {
    service.Configure();
    service.Start(fakeEngine, shape);
  }
  Service service;
};

}  // namespace

TEST_F(Server, GreetingFramingAndQuit) {
  Start();
  Client a(service.port());
  ASSERT_TRUE(a.connected());
  EXPECT_EQ(S(CFMsg(10235, wxString("127.0.0.1"), wxString("Tollomar"), wxString("2.4.0.0"))) + "\r\n", a.Read());
  EXPECT_EQ(1u, service.events.With("The operator 127.0.0.1 established a network connection").size());
  EXPECT_EQ(Reply(300, "UNRECOGNIZED-COMMAND"), a.Command(""));
  for (char c : std::string("STATUS\r\n")) {
    a.Send(std::string(1, c));
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  EXPECT_EQ(Reply(202, "PERMISSION-DENIED", "PERMISSION DENIED, PLEASE LOGON FIRST"), a.Read());
  const std::string version = Reply(100, "SUCCESS", "Tollomar 2.4.0.0");
  a.Send("VERSION\r\nVERSION\r\n");
  std::string both = a.Read();
  if (both.size() < 2 * version.size()) both += a.Read();
  EXPECT_EQ(version + version, both);
  EXPECT_EQ(Reply(300, "UNRECOGNIZED-COMMAND"), a.Command("VERSION\nVERSION"));

  Client b(service.port());
  ASSERT_TRUE(b.LogOn());
  a.Send("QUIT\r\nVERSION\r\n");
  std::string last = a.Read();
  if (last.find("Tollomar") == std::string::npos) last += a.Read();
  EXPECT_EQ(Reply(100, "SUCCESS", "SEE YOU LATER") + version, last);
  EXPECT_TRUE(a.Closed());
  // The other connection keeps its log-on.
  EXPECT_EQ(0u, b.Command("WHOAMI").find("100 \t SUCCESS\r\noperator"));
  const std::string closed = "network connection to the Tollomar management was closed";
  EXPECT_TRUE(
      toltest::WaitFor([&] { return !service.events.With(closed).empty(); }, std::chrono::seconds(60)));
  EXPECT_EQ(1u, service.events.With(closed).size());
}

// Each reply ends at its one empty line, whatever line ends its text
// carries (the greeting, HELP's list, a certificate list or line): a
// client that reads each reply up to the empty line, and sends its next
// command before it reads the last reply, stays in step.
TEST_F(Server, EachReplyEndsAtItsOneEmptyLine) {
  Start();
  Client a(service.port());
  ASSERT_TRUE(a.connected());
  const std::string version = Processed(100, "SUCCESS", "Tollomar 2.4.0.0");
  // The next reply, then VERSION's to the line sent after `lines`.
  const auto ask = [&](const std::string& lines) {
    a.Send(lines + "VERSION\r\n");
    const std::string reply = a.ReadReply();
    EXPECT_EQ(version, a.ReadReply()) << "after " << lines;
    return reply;
  };
  EXPECT_EQ(S(CFMsg(10235, wxString("127.0.0.1"), wxString("Tollomar"), wxString("2.4.0.0"))), ask(""));
  EXPECT_EQ(0u, ask("HELP\r\n").find("100 \t SUCCESS\r\nLOGON <user> - perform logon"));
  ask(std::string("LOGON ") + kUser + "\r\n");
  EXPECT_EQ(Processed(100, "SUCCESS", std::string("USER ") + kUser + " SUCCESSFULLY AUTHENTICATED."),
            ask(std::string("PASSWD ") + kPassword + "\r\n"));
  const std::string list = ask("GETCERTS\r\n");
  ASSERT_EQ(0u, list.find("100 \t SUCCESS\r\n")) << list;
  // The fingerprint of the first certificate line.
  const size_t line = list.find("\r\n", list.find("AVAILABLE\r\n")) + 2;
  const size_t bar = list.find('|', line);
  const std::string fingerprint = list.substr(bar + 1, list.find('|', bar + 1) - bar - 1);
  EXPECT_EQ(Processed(100, "SUCCESS", "SELECTED " + fingerprint), ask("SELECTCERT " + fingerprint + "\r\n"));
  const std::string signer = ask("SIGNERCERT\r\n");
  EXPECT_EQ(0u, signer.find("100 \t SUCCESS\r\n" + list.substr(line, bar - line + 1) + fingerprint + "|"))
      << signer;
}

TEST_F(Server, ALineTooLongIsAnsweredAndClosed) {
  Start();
  Client a(service.port());
  a.Read();
  a.Send(std::string(1100, 'a'));
  EXPECT_EQ(Reply(301, "SYNTAX-WRONG", "LINE TOO LONG"), a.Read());
  EXPECT_TRUE(a.Closed());
}

TEST_F(Server, ConnectionLimitAndLogonDeadline) {
  service.limits.maxConnections = 2;
  // Long enough that b still stands when c comes, however busy the machine.
  service.limits.logonSeconds = 5;
  Start();
  Client a(service.port());
  ASSERT_TRUE(a.LogOn());
  Client b(service.port());
  EXPECT_NE(std::string::npos, b.Read().find("System ready."));
  // Closed without a greeting.
  Client c(service.port());
  EXPECT_EQ("", c.Read(30000));
  EXPECT_TRUE(c.Closed());
  // b never logs on: closed after the deadline; a stays.
  EXPECT_TRUE(b.Closed());
  EXPECT_EQ(0u, a.Command("WHOAMI").find("100 \t SUCCESS"));
  Client d(service.port());
  EXPECT_NE(std::string::npos, d.Read().find("System ready."));
}

TEST_F(Server, AFailedPasswordDelaysOnlyItsConnection) {
  // Long enough that b is answered within it however busy the machine.
  service.limits.failedLogonDelayMs = 5000;
  Start();
  Client a(service.port());
  Client b(service.port());
  a.Read();
  b.Read();
  a.Command(std::string("LOGON ") + kUser);
  const Clock::time_point sent = Clock::now();
  a.Send("PASSWD wrong\r\n");
  EXPECT_EQ(Reply(100, "SUCCESS", "Tollomar 2.4.0.0"), b.Command("VERSION"));
  // b was answered while a still waits.
  EXPECT_LT(MillisSince(sent), service.limits.failedLogonDelayMs);
  EXPECT_EQ(Reply(202, "PERMISSION-DENIED", "USERNAME OR PASSWORD WRONG"), a.Read());
  EXPECT_GE(MillisSince(sent), service.limits.failedLogonDelayMs);
}

TEST_F(Server, FailedLogonsDelayOnlyTheirPeer) {
  service.limits.freeFailures = 2;
  service.limits.failedLogonDelayMs = 0;
  // Long enough that another account logs on within the fourth's delay
  // however busy the machine.
  service.limits.throttleFirstDelayMs = 2500;
  service.limits.throttleMaxDelayMs = 5000;
  Start();
  const std::string wrong = Reply(202, "PERMISSION-DENIED", "USERNAME OR PASSWORD WRONG");
  const std::string kThrottled =
      "Repeated failed log-ons from 127.0.0.2 (uid " + std::to_string(geteuid()) + ") ";
  // Each try on a connection of its own: failures count per peer. Every
  // address of 127.0.0.0/8 is the same peer for the same account.
  struct Try {
    std::unique_ptr<Client> client;
    Clock::time_point sent;
  };
  auto send = [&](const std::string& password, const char* from) {
    Try t{std::unique_ptr<Client>(new Client(service.port(), from)), {}};
    t.client->Read();
    t.client->Command(std::string("LOGON ") + kUser);
    t.sent = Clock::now();
    t.client->Send("PASSWD " + password + "\r\n");
    return t;
  };
  EXPECT_EQ(wrong, send("wrong", "127.0.0.2").client->Read());
  EXPECT_TRUE(service.events.With(kThrottled).empty());
  // The second failure starts the delays, and says so.
  EXPECT_EQ(wrong, send("wrong", "127.0.0.2").client->Read());
  EXPECT_EQ(1u, service.events.With(kThrottled).size());

  Try third = send("wrong", "127.9.0.1");
  EXPECT_EQ(wrong, third.client->Read());
  EXPECT_GE(MillisSince(third.sent), 2500);
  // While the fourth waits twice as long, another local account logs on.
  Try fourth = send("wrong", "127.0.0.2");
  if (CanActAsOtherUser()) {
    Client other(service.port(), "127.0.0.2", kOtherUid);
    ASSERT_TRUE(other.LogOn());
    const Clock::time_point otherDone = Clock::now();
    EXPECT_LT(std::chrono::duration_cast<std::chrono::milliseconds>(otherDone - fourth.sent).count(), 5000);
  }
  EXPECT_EQ(wrong, fourth.client->Read());
  EXPECT_GE(MillisSince(fourth.sent), 5000);

  // The right password waits too (no answer tells it early), then logs on.
  Try right = send(kPassword, nullptr);
  EXPECT_EQ(0u, right.client->Read().find("100 \t SUCCESS"));
  EXPECT_GE(MillisSince(right.sent), 5000);
  const std::vector<Event> warned = service.events.With(kThrottled);
  ASSERT_EQ(1u, warned.size());
  EXPECT_EQ(EVENT_WARNING, warned[0].severity);
}

// Others' wrong passwords, 3 from each of more peers than the throttle has
// records for, each at a name of its own: the peers left over share one
// delayed record, which the operator's account on this host never waits
// for.
TEST_F(Server, ALocalOperatorLogsOnAtOnceWhenOthersFillTheThrottle) {
  // Delays no busy machine comes near: the operator does not wait for them.
  service.limits.throttleFirstDelayMs = 60000;
  service.limits.throttleMaxDelayMs = 120000;
  Start();
  LogonThrottle* throttle = service.server()->GetThrottle();
  auto remote = [](uint32_t host) {
    sockaddr_storage address{};
    auto& v4 = reinterpret_cast<sockaddr_in&>(address);
    v4.sin_family = AF_INET;
    v4.sin_addr.s_addr = htonl(host);
    return ConnectionPeer::Of(address, ConnectionPeer::kNoAccount);
  };
  const uint32_t spray = 0xC6336400;  // 198.51.100.0 and on
  for (uint32_t i = 0; i < Tollomar::Limits::kMaxThrottledPeers + 50; ++i)
    for (int n = 0; n < 3; ++n) throttle->Failed(remote(spray + i), "sprayer", wxString::Format("user%u", i));
  ASSERT_EQ(120000, throttle->DelayFor(remote(0xCB007101)).count());

  Client a(service.port());
  a.Read();
  a.Command(std::string("LOGON ") + kUser);
  const Clock::time_point sent = Clock::now();
  EXPECT_EQ(0u, a.Command(std::string("PASSWD ") + kPassword).find("100 \t SUCCESS"));
  EXPECT_LT(MillisSince(sent), service.limits.throttleFirstDelayMs);
}

TEST_F(Server, AWaitingConnectionGivesWayToANewOneOfItsPeer) {
  service.limits.maxPendingPerPeer = 2;
  // Long enough that a is young when `early` comes, however busy the machine.
  service.limits.pendingGraceSeconds = 3;
  Start();
  Client a(service.port(), "127.0.0.3");
  EXPECT_NE(std::string::npos, a.Read().find("System ready."));
  Client b(service.port(), "127.0.0.4");
  ASSERT_TRUE(b.LogOn());
  Client c(service.port(), "127.0.0.5");
  EXPECT_NE(std::string::npos, c.Read().find("System ready."));
  // a and c wait, both young: a newcomer of their peer is turned away.
  Client early(service.port());
  EXPECT_EQ("", early.Read());
  EXPECT_TRUE(early.Closed());
  if (CanActAsOtherUser()) {
    // Another peer is not.
    Client other(service.port(), nullptr, kOtherUid);
    EXPECT_NE(std::string::npos, other.Read().find("System ready."));
  }
  // Past its grace the oldest waiting one gives way; the logged-on one stays.
  std::unique_ptr<Client> late;
  EXPECT_TRUE(toltest::WaitFor(
      [&] {
        late.reset(new Client(service.port()));
        return late->Read(5000).find("System ready.") != std::string::npos;
      },
      std::chrono::seconds(60), std::chrono::milliseconds(100)));
  EXPECT_TRUE(a.Closed());
  EXPECT_EQ(0u, b.Command("WHOAMI").find("100 \t SUCCESS"));
  EXPECT_EQ(Reply(100, "SUCCESS", "Tollomar 2.4.0.0"), c.Command("VERSION"));
}

TEST_F(Server, StartSaysWhereItListens) {
  Start();
  const std::vector<Event> said = service.events.With("The network interface listens on address 127.0.0.1, port " +
                                                      std::to_string(service.port()) + ".");
  ASSERT_EQ(1u, said.size());
  EXPECT_EQ(EVENT_INFO, said[0].severity);
}

TEST_F(Server, OtherVerbsDoNotWaitForAStart) {
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::promise<void> entered;
  Start(true, [&](FakeEngine& e) {
    e.onStart = [&] {
      entered.set_value();
      released.wait();
    };
  });
  wxList* certificates = service.core().GetCertificates();
  service.core().SelectCertificate(static_cast<ostrelapi::core::CCertRaw*>(certificates->GetFirst()->GetData()));
  for (auto node = certificates->GetFirst(); node; node = node->GetNext())
    delete static_cast<ostrelapi::core::CCertRaw*>(node->GetData());
  delete certificates;

  Client a(service.port());
  Client b(service.port());
  ASSERT_TRUE(a.LogOn());
  ASSERT_TRUE(b.LogOn());
  std::thread starter([&] { EXPECT_EQ(Reply(100, "SUCCESS", "SESSION STARTED"), a.Command("START")); });
  entered.get_future().wait();
  // Answered while the start is held (released only after).
  const std::string status = b.Command("STATUS");
  EXPECT_EQ(0u, status.find("100 \t SUCCESS\r\nSTATUS \t 4\r\n")) << status;
  release.set_value();
  starter.join();
  EXPECT_EQ(0u, b.Command("STATUS").find("100 \t SUCCESS\r\nSTATUS \t 1\r\n"));
}

TEST_F(Server, StopWithIdleClientsIsQuick) {
  // Clients that end on their own only after a time no busy machine comes
  // near: the stop does not wait for them.
  service.limits.logonSeconds = 600;
  service.limits.writeStallSeconds = 600;
  Start();
  Client a(service.port());
  Client b(service.port());
  Client c(service.port());
  ASSERT_TRUE(a.LogOn());
  b.Read();
  c.Read();
  const Clock::time_point start = Clock::now();
  service.StopCore();
  EXPECT_LT(MillisSince(start), 60000);
  EXPECT_TRUE(a.Closed());
  EXPECT_TRUE(b.Closed());
  EXPECT_TRUE(c.Closed());
}

}  // namespace rctest::servertest
