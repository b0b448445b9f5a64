// The TCP server against real sockets: greeting, framing, limits, each
// connection's own log-on, the session lock, and stopping.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

#include "RemoteConnTestSupport.h"
#include "core/CFMsg.h"
#include "ostrelapi/core/CCertRaw.h"

using namespace rctest;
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
  EXPECT_EQ(S(CFMsg(10235, wxString("127.0.0.1"), wxString("Tollomar"), wxString("2.4.0.0"))) + "\r\n\r\n", a.Read());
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
  service.limits.logonSeconds = 1;
  Start();
  Client a(service.port());
  ASSERT_TRUE(a.LogOn());
  Client b(service.port());
  EXPECT_NE(std::string::npos, b.Read().find("System ready."));
  Client c(service.port());
  EXPECT_TRUE(c.Closed());
  EXPECT_EQ("", c.Read(100));
  // b never logs on: closed after the deadline; a stays.
  EXPECT_TRUE(b.Closed(3000));
  EXPECT_EQ(0u, a.Command("WHOAMI").find("100 \t SUCCESS"));
  Client d(service.port());
  EXPECT_NE(std::string::npos, d.Read().find("System ready."));
}

TEST_F(Server, AFailedPasswordDelaysOnlyItsConnection) {
  Start();
  Client a(service.port());
  Client b(service.port());
  a.Read();
  b.Read();
  a.Command(std::string("LOGON ") + kUser);
  const Clock::time_point sent = Clock::now();
  a.Send("PASSWD wrong\r\n");
  EXPECT_EQ(Reply(100, "SUCCESS", "Tollomar 2.4.0.0"), b.Command("VERSION"));
  EXPECT_LT(MillisSince(sent), 500);
  EXPECT_EQ(Reply(202, "PERMISSION-DENIED", "USERNAME OR PASSWORD WRONG"), a.Read());
  EXPECT_GE(MillisSince(sent), 900);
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
  const Clock::time_point sent = Clock::now();
  const std::string status = b.Command("STATUS");
  EXPECT_LT(MillisSince(sent), 100);
  EXPECT_EQ(0u, status.find("100 \t SUCCESS\r\nSTATUS \t 4\r\n")) << status;
  release.set_value();
  starter.join();
  EXPECT_EQ(0u, b.Command("STATUS").find("100 \t SUCCESS\r\nSTATUS \t 1\r\n"));
}

TEST_F(Server, StopWithIdleClientsIsQuick) {
  Start();
  Client a(service.port());
  Client b(service.port());
  Client c(service.port());
  ASSERT_TRUE(a.LogOn());
  b.Read();
  c.Read();
  const Clock::time_point start = Clock::now();
  service.StopCore();
  EXPECT_LT(MillisSince(start), 1000);
  EXPECT_TRUE(a.Closed(100));
  EXPECT_TRUE(b.Closed(100));
  EXPECT_TRUE(c.Closed(100));
}
