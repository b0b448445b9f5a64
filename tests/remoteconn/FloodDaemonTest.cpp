// tollomard's command interface under floods from thousands of remote
// addresses: a network namespace joined to the test's by a virtual cable
// holds the flood's addresses. The operator on this host, and one from an
// address he logged on from before, get in within seconds; wrong passwords
// sprayed at one user name from ever new addresses get one check per turn
// of that name, which the operator's right password does not wait for.
// Each test prints its figures.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>

#include "RemoteConnTestSupport.h"
#include "config/entities/CRemoteConnDescriptor.h"
#include "core/CSetup.h"
#include "ostrelapi/core/CXMLPasswordCoder.h"
#include "support/ChildProcess.h"
#include "support/Programs.h"
#include "peers/TestPki.h"
#include "util/Limits.h"

using namespace rctest;
using Clock = std::chrono::steady_clock;
using Tollomar::Configuration::CConfiguration;
using Tollomar::Configuration::RemoteConnUser;

namespace {

std::string Dotted(uint32_t host) {
  in_addr address{htonl(host)};
  char text[INET_ADDRSTRLEN] = {};
  inet_ntop(AF_INET, &address, text, sizeof text);
  return text;
}

// A network namespace joined to the test's by a virtual cable, made and
// removed with `ip`: this side has 198.18.<b>.1/24, the far side
// 198.18.<b>.2 and every address of the upper half of that /19, the
// sources of the floods, routed through it (a neighbour entry each would
// overflow the host's table). ok() is false where it cannot be made (no
// root, no `ip`, no network administration).
class FarSide {
 public:
  FarSide() {
    const int id = static_cast<int>(getpid());
    name_ = "tolflood" + std::to_string(id);
    link_ = "tolf" + std::to_string(id);
    // One /19 of 198.18.0.0/15 per process: parallel runs keep apart.
    base_ = 0xC6120000u + static_cast<uint32_t>(id % 16) * 0x2000u;
    if (geteuid() != 0) return;
    const std::string ns = toltest::ShellQuote(name_);
    Remove();
    const std::string sources = Dotted(base_ + 0x1000u) + "/20";
    const std::string script = "ip netns add " + ns + " && ip link add " + link_ + " type veth peer name " +
                               link_ + "n netns " + ns + " && ip addr add " + Dotted(near()) + "/24 dev " +
                               link_ + " && ip link set " + link_ + " up" + " && ip -n " + ns + " addr add " +
                               Dotted(operatorAddress()) + "/24 dev " + link_ + "n" + " && ip -n " + ns +
                               " link set " + link_ + "n up && ip -n " + ns + " link set lo up && ip -n " +
                               ns + " route add local " + sources + " dev lo && ip route add " + sources +
                               " via " + Dotted(operatorAddress()) + " dev " + link_;
    std::string output;
    if (toltest::RunCommand(script, &output) != 0) {
      why_ = output;
      return;
    }
    fd_ = open(("/run/netns/" + name_).c_str(), O_RDONLY | O_CLOEXEC);
  }
  ~FarSide() {
    if (fd_ >= 0) close(fd_);
    if (geteuid() == 0) Remove();
  }
  bool ok() const { return fd_ >= 0; }
  const std::string& why() const { return why_; }
  int fd() const { return fd_; }
  uint32_t near() const { return base_ + 1; }
  uint32_t operatorAddress() const { return base_ + 2; }
  // The i-th flood source.
  uint32_t Source(int i) const { return base_ + 0x1001u + static_cast<uint32_t>(i); }

 private:
  void Remove() {
    toltest::RunCommand("ip link del " + link_ + " 2>/dev/null; ip netns del " + toltest::ShellQuote(name_) +
                        " 2>/dev/null");
  }
  std::string name_;
  std::string link_;
  std::string why_ = "not root";
  uint32_t base_ = 0;
  int fd_ = -1;
};

class FloodDaemonTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!far.ok()) GTEST_SKIP() << "no network namespace: " << far.why();
    for (const char* folder : {"in", "bak", "log", "tmp"}) mkdir(home.file(folder).c_str(), 0755);
    toltest::WriteFile(home.file("log4cxx.properties"),
                       "log4j.rootLogger=WARN, file\n"
                       "log4j.appender.file=org.apache.log4j.FileAppender\n"
                       "log4j.appender.file.File=" +
                           home.file("diagnostic.log") +
                           "\n"
                           "log4j.appender.file.layout=org.apache.log4j.PatternLayout\n"
                           "log4j.appender.file.layout.ConversionPattern=%p %c - %m%n\n");
    const toltest::PortStart started = toltest::StartOnFreePort(
        [&](int) {
          WriteConfiguration();
          if (!daemon.Start({toltest::ProgramPath("tollomard"), "--svchome=" + home.path(), "--svcid=FLOOD",
                             "--logging=" + home.file("log4cxx.properties"), "--config=" + home.file("config.xml"),
                             "--resourcepath=" + toltest::ResourceDir()},
                            {"TOLLOMAR_SYSLOG_FILE=" + home.file("syslog.txt"), "TMPDIR=" + home.file("tmp"),
                             "TOLLOMAR_COMMAND_BIND=" + Dotted(far.near())},
                            home.file("stdout.txt"), home.file("stderr.txt")))
            return toltest::PortStart::kFailed;
          toltest::WaitFor(
              [&] { return !daemon.Running() || Stdout().find("listens on address") != std::string::npos; },
              std::chrono::seconds(60));
          if (daemon.Running()) return toltest::PortStart::kListening;
          return toltest::ReadFile(home.file("stderr.txt")).find("the port is in use") != std::string::npos
                     ? toltest::PortStart::kPortTaken
                     : toltest::PortStart::kFailed;
        },
        &port);
    ASSERT_EQ(toltest::PortStart::kListening, started) << Stdout() << toltest::ReadFile(home.file("stderr.txt"));
  }
  void TearDown() override {
    if (daemon.Running()) {
      EXPECT_TRUE(daemon.Terminate(std::chrono::seconds(60)));
    }
  }

  // NETWORK mode, English, the command interface on `port` with kUser.
  void WriteConfiguration() {
    const toltest::TestPki& pki = toltest::TestPki::Get();
    const int edition = CSetup::APPLICATION_MODE;
    CSetup::APPLICATION_MODE = 4;
    ostrelapi::core::CXMLPasswordCoder::SetServiceHome(W(home.path()));
    {
      ApplicationContext context("Halvorn Tollomar Nexo", "2.4.0.0", W(home.path()));
      context.SetConfigfile(W(home.file("config.xml")));
      CConfiguration config(&context);
      config.SetLanguage(1);
      config.SetOperationMode(5);
      config.SetCSPMode(2);
      config.GetPKCS12ModuleDescriptor()->SetFilename(W(pki.p12()));
      config.GetPKCS12ModuleDescriptor()->SetPassword(W(pki.p12Password()));
      config.SetAutostart(false);
      config.SetLogLocation(W(home.file("log")));
      auto* remote = new CRemoteConnDescriptor(false);
      remote->SetActivated(true);
      remote->SetPort(port);
      auto* user = new RemoteConnUser();
      user->setName(kUser);
      user->setPassword(kPassword);
      remote->AddUser(user);
      config.SetRemoteConnDescriptor(remote);
      auto* network = new NetworkConnectorEngineProperties();
      network->SetInputdir(W(home.file("in")));
      network->SetBackupdir(W(home.file("bak")));
      config.SetNetworkConnectorEngineProperties(network);
      ASSERT_TRUE(config.Store());
    }
    ostrelapi::core::CXMLPasswordCoder::SetServiceHome(wxString());
    CSetup::APPLICATION_MODE = edition;
  }

  std::string Stdout() const { return toltest::ReadFile(home.file("stdout.txt")); }

  // A client from this host (a local account), or from an address of the
  // far side.
  std::unique_ptr<Client> FromHere() const {
    return std::unique_ptr<Client>(new Client(far.near(), port, 0, -1));
  }
  std::unique_ptr<Client> From(uint32_t source) const {
    return std::unique_ptr<Client>(new Client(far.near(), port, source, far.fd()));
  }

  // Waits until every place is taken: a newcomer from an address no one
  // logged on from is closed without a greeting.
  bool WaitUntilFull() {
    int probe = 0;
    return toltest::WaitFor(
        [&] {
          std::unique_ptr<Client> client = From(far.Source(4080 + probe++ % 8));
          return client->connected() && client->Read(2000).find("System ready.") == std::string::npos;
        },
        std::chrono::seconds(60), std::chrono::milliseconds(200));
  }

  FarSide far;
  toltest::TempDir home{"tol-flood"};
  int port = 0;
  toltest::ChildProcess daemon;
};

FloodPlan PlanFor(const FarSide& far, int port, int addresses) {
  FloodPlan plan;
  plan.server = far.near();
  plan.port = port;
  plan.netns = far.fd();
  plan.connections = 64;
  plan.firstSource = far.Source(0);
  plan.addresses = addresses;
  return plan;
}

}  // namespace

// Idle connections from 256 addresses hold every place and are opened
// again the moment they are closed.
TEST_F(FloodDaemonTest, TheOperatorGetsInUnderAnIdleFloodFromManyAddresses) {
  int tries = 0;
  // The remote operator has logged on from his address before.
  ASSERT_GE(TimeToLogOn([&] { return From(far.operatorAddress()); }, std::chrono::seconds(30), &tries), 0);
  Flood flood(PlanFor(far, port, 256));
  ASSERT_TRUE(flood.running());
  ASSERT_TRUE(WaitUntilFull());

  int localTries = 0;
  const long long local = TimeToLogOn([&] { return FromHere(); }, std::chrono::seconds(60), &localTries);
  int remoteTries = 0;
  const long long remote =
      TimeToLogOn([&] { return From(far.operatorAddress()); }, std::chrono::seconds(60), &remoteTries);
  double seconds = 0;
  const FloodCounts counts = flood.Stop(&seconds);
  std::printf(
      "[flood] idle flood from 256 remote addresses: %lld connects in %.1f s (%.0f/s), %lld greeted, %lld "
      "refused; operator on this host logged on after %lld ms (%d tries), from his earlier address after "
      "%lld ms "
      "(%d tries), each typing for 1 s\n",
      counts.connects, seconds, counts.connects / seconds, counts.greeted, counts.refused, local, localTries,
      remote, remoteTries);
  EXPECT_GE(local, 0);
  EXPECT_LT(local, 5000);
  EXPECT_EQ(1, localTries);
  EXPECT_GE(remote, 0);
  EXPECT_LT(remote, 5000);
  EXPECT_EQ(1, remoteTries);
  EXPECT_GT(counts.refused, 0);
}

// Wrong passwords for kUser sprayed from 4,000 addresses, one try per
// connection, each connection opened again at once.
TEST_F(FloodDaemonTest, ASprayAtOneUserFromManyAddressesGetsOneCheckPerTurnOfTheName) {
  int tries = 0;
  ASSERT_GE(TimeToLogOn([&] { return From(far.operatorAddress()); }, std::chrono::seconds(30), &tries), 0);
  FloodPlan plan = PlanFor(far, port, 4000);
  plan.wrongPasswords = true;
  Flood spray(plan);
  ASSERT_TRUE(spray.running());
  ASSERT_TRUE(toltest::WaitFor(
      [&] { return Stdout().find("Repeated failed log-ons for the user operator") != std::string::npos; },
      std::chrono::seconds(60)));
  const Clock::time_point delayed = Clock::now();

  // The trusted operators' right passwords wait for nothing.
  struct Operator {
    const char* where;
    std::function<std::unique_ptr<Client>()> connect;
  };
  const Operator operators[] = {{"on this host", [&] { return FromHere(); }},
                                {"from his earlier address", [&] { return From(far.operatorAddress()); }}};
  long long answered[2] = {-1, -1};
  for (int i = 0; i < 2; ++i) {
    std::unique_ptr<Client> client = operators[i].connect();
    ASSERT_NE(std::string::npos, client->Read(10000).find("System ready.")) << operators[i].where;
    client->Command(std::string("LOGON ") + kUser);
    const Clock::time_point sent = Clock::now();
    const std::string reply = client->Command(std::string("PASSWD ") + kPassword);
    answered[i] = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - sent).count();
    EXPECT_EQ(0u, reply.rfind("100 ", 0)) << operators[i].where << ": " << reply;
    EXPECT_LT(answered[i], ConnectionLimits::kThrottleFirstDelayMs) << operators[i].where;
  }

  // The measuring window, from the start of the name's delays.
  std::this_thread::sleep_until(delayed + std::chrono::seconds(20));
  double seconds = 0;
  const FloodCounts counts = spray.Stop(&seconds);
  const double window = std::chrono::duration<double>(Clock::now() - delayed).count();
  std::printf(
      "[flood] spray at one user from 4000 remote addresses: %lld connects in %.1f s, %lld wrong passwords "
      "answered (%.0f a minute over the whole run); the name's delays began after %.1f s; right passwords "
      "answered after %lld ms on this host, %lld ms from the operator's earlier address\n",
      counts.connects, seconds, counts.failures, counts.failures * 60 / seconds, seconds - window,
      answered[0], answered[1]);
  // The first try of each place, checked before the name's delays began;
  // then one try a turn, 30 seconds apart.
  EXPECT_LE(counts.failures, Tollomar::Limits::kMaxConnections + 4);
  const std::string out = Stdout();
  const std::string report = "Repeated failed log-ons for the user operator";
  size_t reports = 0;
  for (size_t at = out.find(report); at != std::string::npos; at = out.find(report, at + 1)) ++reports;
  EXPECT_EQ(1u, reports);
}
