// Event fan-out: order of the targets, the alarm threshold, registration,
// failing targets, the closing event and the operator notices.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <stdexcept>
#include <thread>
#include <utility>

#include "CoreFixture.h"
#include "core/CFMsg.h"
#include "core/CMsg.h"
#include "logging/ILogTarget.h"
#include "logging/LogTargetWriter.h"
#include "util/Limits.h"

using namespace coretest;

namespace {

// The targets that received the events, in name order: each target writes
// on its own thread, so the order between targets is not kept (within one
// target it is).
std::vector<std::string> Targets(const std::vector<Event>& events) {
  std::vector<std::string> out;
  for (const Event& e : events) out.push_back(e.target);
  std::sort(out.begin(), out.end());
  return out;
}

std::vector<std::string> Messages(const std::vector<Event>& events) {
  std::vector<std::string> out;
  for (const Event& e : events) out.push_back(e.message);
  return out;
}

std::vector<Event> Containing(const std::vector<Event>& events, const std::string& part) {
  std::vector<Event> out;
  for (const Event& e : events)
    if (e.message.find(part) != std::string::npos) out.push_back(e);
  return out;
}

// Makes the configured targets wait at `gate` once `armed`, the first
// `count` of them made (every one for a negative count).
std::function<void(RecordingTarget&)> BlockConfigured(Gate& gate, std::atomic<bool>& armed, int count = -1) {
  auto made = std::make_shared<int>(0);
  return [&gate, &armed, count, made](RecordingTarget& t) {
    if (t.GetTargetName() != "recording configured") return;
    if (count >= 0 && (*made)++ >= count) return;
    t.onEvent = [&gate, &armed] {
      if (armed) gate.Pass();
    };
  };
}

const auto kLimit = std::chrono::seconds(60);

}  // namespace

TEST_F(CoreTest, FanOutFollowsTheAlarmThreshold) {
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
  EXPECT_EQ((std::vector<std::string>{"configured", "registered", "registered", "second"}),
            Targets(log->All()));
  for (const Event& e : log->All()) EXPECT_EQ("", e.file);

  log->Clear();
  core->UnregisterEventLogger(&registered);
  RecordingTarget stranger(log, "stranger");
  core->UnregisterEventLogger(&stranger);
  core->LogEvent(1, 8, "after");
  EXPECT_EQ((std::vector<std::string>{"configured", "registered", "second"}), Targets(log->All()));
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

// Whatever a target throws stays in the fan-out, on any thread: the other
// targets hear of the failure once (with the target's own words only when
// it threw a LogTargetFailure), and once again when the target works.
TEST_F(CoreTest, AFailingTargetIsToldOnceThroughTheOthersAndAgainWhenItWorks) {
  const struct {
    const char* name;
    std::function<void()> fail;
    const char* cause;
  } cases[] = {
      {"a failure it names",
       [] { throw LogTargetFailure("cannot write /var/log/t.log: No space left on device"); },
       "cannot write /var/log/t.log: No space left on device"},
      {"another exception, whose text may hold a secret", [] { throw std::runtime_error("PWD=secret-4711"); },
       "an unexpected error"},
      {"something that is no exception class", [] { throw 42; }, "an unexpected error"},
  };
  Configure([](Tollomar::Configuration::CConfiguration& c) { c.SetLanguage(1); });  // English
  StartCore();
  RecordingTarget flaky(log, "flaky");
  core->RegisterEventLogger(&flaky);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    log->Clear();
    std::atomic<bool> failing{true};
    flaky.onEvent = [&] {
      if (failing) c.fail();
    };
    std::vector<std::thread> raisers;
    for (int t = 0; t < 4; ++t)
      raisers.emplace_back([&] {
        for (int n = 0; n < 25; ++n) core->LogEvent(1, 1, "/in/doc.pdf", "event");
      });
    for (std::thread& raiser : raisers) raiser.join();
    std::vector<Event> told;
    for (const Event& e : log->Of("registered"))
      if (e.message != "event") told.push_back(e);
    ASSERT_EQ(1u, told.size());
    EXPECT_EQ(EVENT_ERROR, told[0].severity);
    EXPECT_EQ(MODULE_BASIS_APPLICATION, told[0].module);
    EXPECT_EQ("The log target (recording flaky) failed: " + std::string(c.cause) +
                  ". Its events are lost until it works again.",
              told[0].message);
    EXPECT_EQ(100u, log->Of("registered").size() - 1);
    EXPECT_TRUE(log->Of("flaky").empty());
    for (const Event& e : log->All()) EXPECT_EQ(std::string::npos, e.message.find("secret-4711"));

    log->Clear();
    failing = false;
    core->LogEvent(1, 1, "/in/doc.pdf", "event");
    core->LogEvent(1, 1, "/in/doc.pdf", "event");
    const std::vector<Event> after = log->Of("registered");
    ASSERT_EQ(3u, after.size());
    EXPECT_EQ(EVENT_INFO, after[1].severity);
    EXPECT_EQ("The log target (recording flaky) works again.", after[1].message);
    // The target works: it gets the notice too.
    EXPECT_EQ(3u, log->Of("flaky").size());
  }
  core->UnregisterEventLogger(&flaky);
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

// A target that blocks (a locked database) holds neither the raising
// thread nor the other targets; what does not fit its queue is dropped,
// the start of the drops told once through the others, and the number
// told once it has caught up; what fits is written in order.
TEST_F(CoreTest, ABlockedTargetHoldsNoRaiserAndItsDropsAreToldOnce) {
  Gate gate;
  std::atomic<bool> armed{false};
  seams.shapeTarget = BlockConfigured(gate, armed);
  Configure([](Tollomar::Configuration::CConfiguration& c) { c.SetLanguage(1); });  // English
  StartCore();
  armed = true;
  const size_t limit = Tollomar::Limits::kMaxQueuedEvents;
  const size_t raised = limit + 8;
  // As a signing worker raises them; done while the target still waits.
  std::future<void> raising = std::async(std::launch::async, [&] {
    for (size_t n = 0; n < raised; ++n) core->LogEvent(1, 1, "/in/doc.pdf", "event " + std::to_string(n));
  });
  ASSERT_EQ(std::future_status::ready, raising.wait_for(kLimit));
  EXPECT_TRUE(gate.Waiting());
  EXPECT_TRUE(log->Of("configured").empty());
  EXPECT_EQ(raised, Containing(log->Of("registered"), "event ").size());
  const std::vector<Event> behind = Containing(log->Of("registered"), "cannot keep up");
  ASSERT_EQ(1u, behind.size());
  EXPECT_EQ(EVENT_ERROR, behind[0].severity);
  EXPECT_EQ(MODULE_BASIS_APPLICATION, behind[0].module);
  EXPECT_EQ("The log target (recording configured) cannot keep up: " + std::to_string(limit) +
                " events wait for it; its further events are dropped until it has caught up.",
            behind[0].message);

  gate.Open();
  ASSERT_TRUE(
      toltest::WaitFor([&] { return !Containing(log->Of("registered"), "has caught up;").empty(); }, kLimit));
  const std::vector<Event> caughtUp = Containing(log->Of("registered"), "has caught up;");
  ASSERT_EQ(1u, caughtUp.size());
  EXPECT_EQ(EVENT_WARNING, caughtUp[0].severity);
  EXPECT_EQ("The log target (recording configured) has caught up; " + std::to_string(raised - limit - 1) +
                " of its events were dropped meanwhile.",
            caughtUp[0].message);
  // The one in progress and the queue, in order, then the notice.
  ASSERT_TRUE(toltest::WaitFor([&] { return log->Of("configured").size() == limit + 2; }, kLimit));
  const std::vector<std::string> configured = Messages(log->Of("configured"));
  for (size_t n = 0; n <= limit; ++n) ASSERT_EQ("event " + std::to_string(n), configured[n]);
  EXPECT_EQ(caughtUp[0].message, configured.back());
  // Waited for again once it caught up.
  core->LogEvent(1, 1, "after");
  EXPECT_EQ("after", log->Of("configured").back().message);
  // Before the gate goes: the target waits at it.
  core.reset();
}

// A target stuck for good holds up neither a reload nor the core's end:
// each gives up on it after a short bound; its writer deletes it when the
// write returns, and the target that replaced it writes meanwhile.
TEST_F(CoreTest, AStuckTargetHoldsUpNeitherAReloadNorTheEnd) {
  const struct {
    const char* name;
    std::function<void(std::unique_ptr<TollomarCore>&)> leave;
  } cases[] = {
      {"reload", [](std::unique_ptr<TollomarCore>& c) { c->LoadConfig(true); }},
      {"end", [](std::unique_ptr<TollomarCore>& c) { c.reset(); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Gate gate;
    std::atomic<bool> armed{false};
    seams.shapeTarget = BlockConfigured(gate, armed, 1);
    Configure([](Tollomar::Configuration::CConfiguration& config) { config.SetLanguage(1); });  // English
    StartCore();
    armed = true;
    core->LogEvent(1, 1, "stuck");
    ASSERT_TRUE(toltest::WaitFor([&] { return gate.Waiting(); }, kLimit));
    core->LogEvent(1, 1, "queued");
    std::future<void> left = std::async(std::launch::async, [&] { c.leave(core); });
    ASSERT_EQ(std::future_status::ready, left.wait_for(kLimit));
    EXPECT_TRUE(gate.Waiting());
    EXPECT_EQ(1, LogTargetWriter::LeftBehind());
    EXPECT_EQ(2u, Containing(log->Of("registered"), "queued").size() +
                      Containing(log->Of("registered"), "stuck").size());
    if (core) {
      core->LogEvent(1, 1, "after the reload");
      EXPECT_EQ("after the reload", log->Of("configured").back().message);
      // The event it could not write is told, through the new one too.
      for (const char* target : {"registered", "configured"})
        EXPECT_EQ(1u,
                  Containing(log->Of(target),
                             "The log target (recording configured) was closed before it could write 1 of "
                             "its events; they are lost.")
                      .size())
            << target;
    }

    gate.Open();
    ASSERT_TRUE(toltest::WaitFor([&] { return LogTargetWriter::LeftBehind() == 0; }, kLimit));
    // The stuck write finished; what was queued behind it was dropped.
    const std::vector<Event> configured = log->Of("configured");
    EXPECT_EQ(1u, Containing(configured, "stuck").size());
    EXPECT_TRUE(Containing(configured, "queued").empty());
    core.reset();
    log->Clear();
  }
}

// A target's end may block as its writes do (a closing line on a hung
// disk): neither a reload nor the core's end waits for it past the bound;
// its writer finishes the deletion on its own.
TEST_F(CoreTest, ATargetWhoseEndBlocksHoldsUpNeitherAReloadNorTheEnd) {
  const struct {
    const char* name;
    std::function<void()> leave;
  } cases[] = {
      {"reload", [this] { core->LoadConfig(true); }},
      {"end", [this] { core.reset(); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Gate gate;
    auto made = std::make_shared<int>(0);
    // Only the first configured target blocks, not the one a reload makes.
    seams.shapeTarget = [&gate, made](RecordingTarget& t) {
      if (t.GetTargetName() == "recording configured" && (*made)++ == 0)
        t.onDelete = [&gate] { gate.Pass(); };
    };
    Configure([](Tollomar::Configuration::CConfiguration& config) { config.SetLanguage(1); });  // English
    StartCore();
    // The core's end belongs to this thread: the gate is watched and, if
    // the core waits for the target, opened late by another.
    std::atomic<bool> left{false};
    std::future<std::pair<bool, bool>> watched = std::async(std::launch::async, [&] {
      const bool blocked = toltest::WaitFor([&] { return gate.Waiting(); }, kLimit);
      const bool heldUp = !toltest::WaitFor([&] { return left.load(); }, kLimit);
      gate.Open();
      return std::make_pair(blocked, heldUp);
    });
    c.leave();
    const int leftBehind = LogTargetWriter::LeftBehind();
    left = true;
    const std::pair<bool, bool> seen = watched.get();
    EXPECT_TRUE(seen.first);
    EXPECT_FALSE(seen.second);
    EXPECT_EQ(1, leftBehind);
    if (core) {
      // The target that replaced it writes.
      core->LogEvent(1, 1, "after");
      EXPECT_EQ("after", log->Of("configured").back().message);
    }
    ASSERT_TRUE(toltest::WaitFor([&] { return LogTargetWriter::LeftBehind() == 0; }, kLimit));
    core.reset();
    log->Clear();
  }
}
