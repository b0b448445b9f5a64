// The exchange with the gateway through a sign-me connector: every way a
// connection can fail gives its catalogue event and 6; a stop ends a wait
// at once.
#include <sys/eventfd.h>
#include <unistd.h>

#include <chrono>
#include <set>
#include <thread>

#include "RemoteSignTestSupport.h"
#include "remotesign/BaseRemoteSignConnector.h"
#include "remotesign/CRemoteSignFactory.h"
#include "remotesign/RemoteSignCertInfo.h"
#include "remotesign/RemoteSignConfig.h"
#include "remotesign/RemoteSignInput.h"
#include "remotesign/RemoteSignResult.h"
#include "support/LoopbackListener.h"

using namespace remotetest;
using toltest::FakeGateway;
using Clock = std::chrono::steady_clock;

namespace {

// A connector of the core's configuration, aimed at `port`.
std::unique_ptr<IRemoteSignConnector> Connector(RemoteCore& core, const std::string& host, int port) {
  std::unique_ptr<IRemoteSignConnector> connector(CRemoteSignFactory::GetConnector(0));
  connector->Initialize(core.core());
  CRemoteSignConfig address;
  address.SetHost(W(host));
  address.SetPort(port);
  connector->SetConfiguration(&address);
  return connector;
}

class TimeLimit {
 public:
  explicit TimeLimit(int ms) { CBaseRemoteSignConnector::SetTimeLimitForTest(ms); }
  ~TimeLimit() { CBaseRemoteSignConnector::SetTimeLimitForTest(0); }
};

struct TransportRow {
  const char* name;
  FakeGateway::Delivery delivery;
  int value;
  // The transport's failure event (0: none) and the ones it may give
  // instead (a close races the request).
  std::set<int> failure;
  std::string detail;  // part of the failure text ("8": a time-out)
  int limitMs = 400;   // the exchange's time limit
};

const TransportRow kRows[] = {
    // A reply that should arrive gets a limit a busy machine cannot reach
    // (400 one-byte segments alone may take longer than the usual one).
    {"reply arrives", FakeGateway::Delivery::Normal, 1, {}, "", 60000},
    {"reply in one-byte segments", FakeGateway::Delivery::Segmented, 1, {}, "", 60000},
    {"closed without a reply", FakeGateway::Delivery::Empty, 6, {13109}, ""},
    {"closed at once", FakeGateway::Delivery::AcceptClose, 6, {13109, 13107, 13104}, ""},
    {"not well-formed", FakeGateway::Delivery::Malformed, 6, {13110}, ""},
    {"another root", FakeGateway::Delivery::WrongRoot, 6, {13110}, ""},
    {"larger than the reply limit", FakeGateway::Delivery::Oversized, 6, {13110}, "", 60000},
    {"left open after the reply", FakeGateway::Delivery::StayOpen, 6, {13107}, "8"},
    {"trickling past the limit", FakeGateway::Delivery::Trickle, 6, {13107}, "8"},
};

void PrintTo(const TransportRow& row, std::ostream* out) { *out << row.name; }

class Transport : public ::testing::TestWithParam<TransportRow> {};

}  // namespace

TEST_P(Transport, OneExchange) {
  const TransportRow& row = GetParam();
  FakeGateway gateway;
  gateway.queue("VERSION", [&] {
    FakeGateway::Reply reply;
    reply.delivery = row.delivery;
    return reply;
  }());
  RemoteCore core(gateway.port());
  auto connector = Connector(core, "127.0.0.1", gateway.port());
  TimeLimit limit(row.limitMs);
  CRemoteSignInput input;
  CRemoteSignResult result;
  const auto start = Clock::now();
  EXPECT_EQ(row.value, connector->GetVersion(&input, &result));
  // The limit bounds the whole read, not each wait for a byte: ended with a
  // margin for a busy machine, long before a trickle or an open connection
  // would have ended.
  EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(row.limitMs) + std::chrono::seconds(30));
  EXPECT_EQ(1, gateway.connections());

  const std::vector<int> ids = core.events.Ids();
  ASSERT_GE(ids.size(), 2u) << core.events.Text();
  EXPECT_EQ(13102, ids.front());
  if (row.value == 1) {
    EXPECT_EQ((std::vector<int>{13102, 13108, 10435}), ids);
    EXPECT_EQ(0, connector->GetLastErrorCode());
    EXPECT_EQ("Fake sign-me gateway 1.0", S(result.GetInformation()));
    return;
  }
  // The transport's event, then the operation's with the same text.
  const Event failure = core.events.All()[ids.size() - 2];
  EXPECT_EQ(1u, row.failure.count(failure.id)) << failure.message;
  EXPECT_NE(std::string::npos, failure.message.find(row.detail)) << failure.message;
  EXPECT_EQ(10428, ids.back());
  EXPECT_EQ(-500, connector->GetLastErrorCode());
  EXPECT_EQ(failure.message, S(connector->GetLastErrorMessage()));
  EXPECT_NE(std::string::npos, core.events.Of(10428).at(0).message.find(failure.message + " [-500]"));
  EXPECT_FALSE(result.IsSuccess());
  EXPECT_EQ(-500, result.GetErrorcode());
}

INSTANTIATE_TEST_SUITE_P(Deliveries, Transport, ::testing::ValuesIn(kRows),
                         [](const ::testing::TestParamInfo<TransportRow>& info) {
                           std::string name = info.param.name;
                           for (char& c : name)
                             if (!isalnum(static_cast<unsigned char>(c))) c = '_';
                           return name;
                         });

TEST(TransportFailures, NoConnectionIsOneEventAndNoWrite) {
  int unused = 0;
  {
    toltest::LoopbackListener closed;
    unused = closed.port();
  }
  RemoteCore core(unused);
  for (int port : {unused, 70000, -3}) {
    SCOPED_TRACE(port);
    core.events.Clear();
    auto connector = Connector(core, "127.0.0.1", port);
    CRemoteSignInput input;
    CRemoteSignResult result;
    EXPECT_EQ(6, connector->GetVersion(&input, &result));
    EXPECT_EQ((std::vector<int>{13102, 13117, 10428}), core.events.Ids());
    EXPECT_EQ(3, core.events.Of(13117).at(0).severity);
  }
}

TEST(TransportFailures, EmptyHostAndPortTakeTheDefaults) {
  RemoteCore core(0);
  auto connector = Connector(core, "", 0);
  CRemoteSignInput input;
  CRemoteSignResult result;
  connector->GetVersion(&input, &result);
  const std::vector<Event> events = core.events.All();
  ASSERT_GE(events.size(), 2u);
  EXPECT_EQ(13101, events[0].id);
  EXPECT_EQ("Send request via socket with parameters: localhost:1121", events[1].message);

  core.events.Clear();
  auto named = Connector(core, "127.0.0.1", 0);
  named->GetVersion(&input, &result);
  EXPECT_EQ(13101, core.events.All().at(0).id);
}

TEST(TransportFailures, CancelEndsAWaitAtOnceAndLaterExchanges) {
  FakeGateway gateway;
  FakeGateway::Reply silent;
  silent.delivery = FakeGateway::Delivery::Silent;
  gateway.setDefault("*", silent);
  RemoteCore core(gateway.port());
  auto connector = Connector(core, "127.0.0.1", gateway.port());
  const int cancel = eventfd(0, EFD_CLOEXEC);
  ASSERT_GE(cancel, 0);
  connector->SetCancelFd(cancel);
  // Cancelled while the exchange waits for the reply.
  Clock::time_point cancelled;
  std::thread stopper([&gateway, &cancelled, cancel] {
    EXPECT_TRUE(toltest::WaitFor([&] { return gateway.connections() == 1; }, std::chrono::seconds(60),
                                 std::chrono::milliseconds(5)));
    cancelled = Clock::now();
    const uint64_t one = 1;
    EXPECT_EQ(8, write(cancel, &one, sizeof one));
  });
  CRemoteSignInput input;
  CRemoteSignResult result;
  EXPECT_EQ(6, connector->GetVersion(&input, &result));
  const auto returned = Clock::now();
  stopper.join();
  // Ended by the cancel, long before the exchange's own time limit.
  EXPECT_LT(returned - cancelled, std::chrono::seconds(CBaseRemoteSignConnector::kTimeLimitSeconds / 3));
  const std::vector<Event> events = core.events.All();
  ASSERT_GE(events.size(), 2u);
  EXPECT_EQ(1, events[events.size() - 2].severity) << events[events.size() - 2].message;
  EXPECT_NE(std::string::npos, events[events.size() - 2].message.find("stopping"));

  // Still cancelled: no new connection.
  EXPECT_EQ(6, connector->GetVersion(&input, &result));
  EXPECT_EQ(1, gateway.connections());
  close(cancel);
}

TEST(TransportFailures, APeerThatVanishesDuringALargeRequestRaisesNoSignal) {
  FakeGateway gateway;
  FakeGateway::Reply closing;
  closing.delivery = FakeGateway::Delivery::AcceptClose;
  gateway.queue("*", closing);
  RemoteCore core(gateway.port());
  std::unique_ptr<IRemoteSignConnector> connector = Connector(core, "127.0.0.1", gateway.port());
  CRemoteSignInput input;
  const std::string big(4 << 20, 'x');
  input.SetDocumentdata(reinterpret_cast<unsigned char*>(const_cast<char*>(big.data())), static_cast<int>(big.size()));
  input.SetHashvalue(nullptr, 0);
  CRemoteSignResult result;
  EXPECT_EQ(6, connector->Sign(&input, &result));
  EXPECT_EQ(-500, connector->GetLastErrorCode());
}
