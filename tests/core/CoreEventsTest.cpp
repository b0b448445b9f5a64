// Event fan-out: order of the targets, the alarm threshold, registration,
// failing targets, the closing event and the operator notices.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

#include "CoreFixture.h"
#include "core/CFMsg.h"
#include "core/CMsg.h"

using namespace coretest;

namespace {

std::vector<std::string> Targets(const std::vector<Event>& events) {
  std::vector<std::string> out;
  for (const Event& e : events) out.push_back(e.target);
  return out;
}

}  // namespace

TEST_F(CoreTest, FanOutOrderFollowsTheAlarmThreshold) {
  struct Case {
    int threshold;
    int severity;
    std::vector<std::string> targets;
  };
  const std::vector<std::string> all = {"alarm", "configured", "registered", "second"};
  const std::vector<std::string> noAlarm = {"configured", "registered", "second"};
  const Case cases[] = {
      {3, 2, noAlarm}, {3, 3, all}, {3, 4, all}, {0, 0, all}, {4, 3, noAlarm}, {0, -1, noAlarm},
  };
  RecordingTarget second(log, "second");
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "threshold " << c.threshold << " severity " << c.severity);
    Configure(
        [&](Tollomar::Configuration::CConfiguration& config) { config.SetEmailThreshold(c.threshold); });
    StartCore();
    core->RegisterEventLogger(&second);
    core->LogEvent(c.severity, 1, "/in/doc.pdf", "signed");
    EXPECT_EQ(c.targets, Targets(log->All()));
    for (const Event& e : log->All()) {
      EXPECT_EQ(c.severity, e.severity);
      EXPECT_EQ(1, e.module);
      EXPECT_EQ("/in/doc.pdf", e.file);
      EXPECT_EQ("signed", e.message);
    }
    core.reset();
    log->Clear();
  }
}

TEST_F(CoreTest, RegistrationKeepsOrderDuplicatesAndRemovesTheFirstEntryOnly) {
  Configure();
  StartCore();
  RecordingTarget second(log, "second");
  core->RegisterEventLogger(&second);
  core->RegisterEventLogger(&registered);
  core->RegisterEventLogger(nullptr);
  core->LogEvent(1, 8, "three arguments");
  EXPECT_EQ((std::vector<std::string>{"configured", "registered", "second", "registered"}),
            Targets(log->All()));
  for (const Event& e : log->All()) EXPECT_EQ("", e.file);

  log->Clear();
  core->UnregisterEventLogger(&registered);
  RecordingTarget stranger(log, "stranger");
  core->UnregisterEventLogger(&stranger);
  core->LogEvent(1, 8, "after");
  EXPECT_EQ((std::vector<std::string>{"configured", "second", "registered"}), Targets(log->All()));
  core->UnregisterEventLogger(&second);
}

TEST_F(CoreTest, AThrowingTargetIsSkipped) {
  seams.shapeTarget = [](RecordingTarget& t) { t.throws = true; };
  Configure();
  StartCore();
  core->LogEvent(4, 2, "fatal");
  // The alarm and configured targets threw; the registered one still got it.
  EXPECT_EQ((std::vector<std::string>{"registered"}), Targets(log->All()));
}

TEST_F(CoreTest, UnregisterWaitsForAnEventOnItsWay) {
  Configure();
  StartCore();
  RecordingTarget slow(log, "slow");
  std::promise<void> inside;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  slow.onEvent = [&] {
    inside.set_value();
    released.wait();
  };
  core->RegisterEventLogger(&slow);
  std::thread raiser([&] { core->LogEvent(1, 1, "slow event"); });
  inside.get_future().wait();
  std::future<void> unregistered =
      std::async(std::launch::async, [&] { core->UnregisterEventLogger(&slow); });
  EXPECT_EQ(std::future_status::timeout, unregistered.wait_for(std::chrono::milliseconds(100)));
  release.set_value();
  unregistered.get();
  raiser.join();
  slow.onEvent = nullptr;
  log->Clear();
  core->LogEvent(1, 1, "later");
  EXPECT_TRUE(log->Of("slow").empty());
}

TEST_F(CoreTest, OnlyTheConfiguredTargetHearsTheClosingEvent) {
  Configure();
  StartCore(true);
  core->LogEvent(3, 8, "before the end");
  core.reset();
  const std::vector<Event> configured = log->Of("configured");
  ASSERT_FALSE(configured.empty());
  EXPECT_EQ(10097, configured.back().id);
  EXPECT_EQ(0, configured.back().severity);
  EXPECT_EQ(8, configured.back().module);
  EXPECT_EQ("", configured.back().file);
  EXPECT_NE(10097, log->Of("alarm").back().id);
  EXPECT_NE(10097, log->Of("registered").back().id);
}

TEST_F(CoreTest, NoticesRaiseOneEventEach) {
  struct Case {
    const char* name;
    std::function<void(TollomarCore&)> call;
    int severity;
    int module;
    wxString message;
  };
  const Case cases[] = {
      {"pin input", [](TollomarCore& c) { EXPECT_EQ("", S(c.StartPINInput())); }, 1, 2, CMsg(10337)},
      {"pin on reader", [](TollomarCore& c) { c.StartPINInputOnReader(); }, 1, 2, CMsg(10338)},
      {"pin on reader ends", [](TollomarCore& c) { c.EndPINInputOnReader(); }, 1, 2, CMsg(10126)},
      {"pin on csp", [](TollomarCore& c) { c.StartPINInputOnCSP(); }, 1, 2, CMsg(10339)},
      {"pin on csp ends", [](TollomarCore& c) { c.EndPINInputOnCSP(); }, 1, 2, CMsg(10127)},
      {"connection", [](TollomarCore& c) { c.RemoteConnEstablished("127.0.0.1"); }, 1, 14,
       CFMsg(10248, wxString("127.0.0.1"))},
      {"connection ends", [](TollomarCore& c) { c.RemoteConnFinished(); }, 1, 14, CMsg(10249)},
      {"logon", [](TollomarCore& c) { c.RemoteUserLogonSucceeded("anna"); }, 0, 14,
       CFMsg(10253, wxString("anna"))},
      {"logon fails", [](TollomarCore& c) { c.RemoteUserLogonFailed("anna"); }, 3, 14,
       CFMsg(10252, wxString("anna"))},
      {"logoff", [](TollomarCore& c) { c.RemoteUserLogoff("anna"); }, 0, 14, CFMsg(10251, wxString("anna"))},
  };
  Configure([](Tollomar::Configuration::CConfiguration& c) { c.SetCSPMode(2); });
  StartCore();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    log->Clear();
    c.call(*core);
    const std::vector<Event> events = log->Of("registered");
    ASSERT_EQ(1u, events.size());
    EXPECT_EQ(c.severity, events[0].severity);
    EXPECT_EQ(c.module, events[0].module);
    EXPECT_EQ("", events[0].file);
    EXPECT_EQ(S(c.message), events[0].message);
  }
}
