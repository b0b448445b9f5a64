// The session life cycle: status transitions, events and engine calls for
// sequences of Start, Stop, Abort, Pause and Resume with a scripted engine.
#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include "CoreFixture.h"
#include "engines/base/entities/SignResultDescriptor.h"

using namespace coretest;

namespace {

// One call on the core and the return value it must give; `op` is one of the words RunStep knows.
struct Step {
  std::string op;
  int result;
};

// One scripted session. The status, events and engine calls are compared once, after the last
// step, so `events` and `engineCalls` hold what all the steps caused together, in order.
struct Row {
  const char* name;
  // Runs once the core is up but before the first step; engine shaping set here still takes
  // effect, because the engine is made within Start.
  std::function<void(TollomarCore&, Seams&)> setup;
  std::vector<Step> steps;
  int status;
  std::vector<int> events;
  std::vector<std::string> engineCalls;
};

// Turns a table word into the call. A mistyped word fails the test twice: through ADD_FAILURE and
// because no row expects -1.
int RunStep(TollomarCore& core, const std::string& op) {
  if (op == "start") return core.Start();
  if (op == "stop") return core.Stop();
  if (op == "abort") return core.Abort();
  if (op == "pause") return core.Pause();
  if (op == "resume") return core.Resume();
  ADD_FAILURE() << "unknown step " << op;
  return -1;
}

// The table is a function-local static, built on the first call, so its size is available when the
// suite is instantiated and the returned reference stays valid for the tests.
const std::vector<Row>& Rows() {
  auto none = [](TollomarCore&, Seams&) {};
  static const std::vector<Row> rows = {
      {"start from initialised", none, {{"start", 0}}, 1, {10132}, {"Initialize", "Start"}},
      {"no certificate, not time-stamp only",
       [](TollomarCore& c, Seams&) { c.SetTimestampInstance(false); },
       {{"start", 3}},
       4,
       {10218},
       {}},
      {"remote signing without certificate description",
       [](TollomarCore& c, Seams&) { c.SetUseRemoteSign(true); },
       {{"start", 3}},
       4,
       {10426},
       {}},
      {"no engine for the mode",
       [](TollomarCore&, Seams& s) { s.noEngine = true; },
       {{"start", 3}},
       4,
       {10131},
       {}},
      {"engine initialisation fails",
       [](TollomarCore&, Seams& s) { s.shapeEngine = [](FakeEngine& e) { e.initializeResult = 0; }; },
       {{"start", 3}},
       4,
       {10132, 10131},
       {"Initialize"}},
      {"engine session fails",
       [](TollomarCore&, Seams& s) { s.shapeEngine = [](FakeEngine& e) { e.startResult = 3; }; },
       {{"start", 3}},
       4,
       {10132, 10280},
       {"Initialize", "Start"}},
      {"pause and resume",
       none,
       {{"start", 0}, {"pause", 0}, {"resume", 0}},
       1,
       {10132, 10307, 10308},
       {"Initialize", "Start", "Pause", "Resume"}},
      {"start while paused only resumes",
       none,
       {{"start", 0}, {"pause", 0}, {"start", 0}},
       1,
       {10132, 10307, 10308},
       {"Initialize", "Start", "Pause", "Resume"}},
      {"pause and resume out of turn", none, {{"pause", 3}, {"resume", 3}}, 4, {}, {}},
      {"resume while running", none, {{"start", 0}, {"resume", 3}}, 1, {10132}, {"Initialize", "Start"}},
      {"stop before any start", none, {{"stop", 0}}, 3, {10309}, {}},
      {"stop is idempotent",
       none,
       {{"start", 0}, {"stop", 0}, {"stop", 0}, {"abort", 0}},
       3,
       {10132, 10309},
       {"Initialize", "Start", "Stop"}},
      {"abort stops like stop",
       none,
       {{"start", 0}, {"abort", 0}},
       3,
       {10132, 10309},
       {"Initialize", "Start", "Stop"}},
      {"pause after stop",
       none,
       {{"start", 0}, {"stop", 0}, {"pause", 3}},
       3,
       {10132, 10309},
       {"Initialize", "Start", "Stop"}},
      {"a new start stops and deletes the previous engine first",
       none,
       {{"start", 0}, {"stop", 0}, {"start", 0}},
       1,
       {10132, 10309, 10132},
       {"Initialize", "Start", "Stop", "Stop", "dtor", "Initialize", "Start"}},
      {"an engine that throws on stop",
       [](TollomarCore&, Seams& s) { s.shapeEngine = [](FakeEngine& e) { e.throwOnStop = true; }; },
       {{"start", 0}, {"stop", 0}},
       3,
       {10132, 10309},
       {"Initialize", "Start", "Stop"}},
  };
  return rows;
}

class CoreLifecycle : public CoreTest, public ::testing::WithParamInterface<size_t> {};

}  // namespace

// Plays one row against a fresh core. In the row that starts, stops and starts again, the first
// engine sees Stop twice, once from the stop step and once from the second start, and is deleted
// before the second engine's Initialize; 10309 is still raised only once.
TEST_P(CoreLifecycle, StatusEventsAndEngineCalls) {
  const Row& row = Rows()[GetParam()];
  SCOPED_TRACE(row.name);
  Configure();
  StartCore();
  ASSERT_EQ(4, core->GetStatus());
  row.setup(*core, seams);
  // EXPECT rather than ASSERT, so the remaining steps and the final comparisons still run after a
  // wrong result.
  for (const Step& step : row.steps) EXPECT_EQ(step.result, RunStep(*core, step.op)) << step.op;
  EXPECT_EQ(row.status, core->GetStatus());
  EXPECT_EQ(row.events, Ids());
  // Read while the core still holds its last engine, so "dtor" shows up only where a later start
  // replaced an engine.
  EXPECT_EQ(row.engineCalls, seams.engines->Calls());
}

// The parameter is an index and the upper bound is exclusive: 16 rows give 0 to 15. A row added to
// the table is picked up without a change here.
INSTANTIATE_TEST_SUITE_P(Table, CoreLifecycle, ::testing::Range<size_t>(0, Rows().size()));

TEST_F(CoreTest, EngineFiguresBeforeAndAfterTheFirstStart) {
  Configure();
  StartCore();
  EXPECT_EQ("<UNKNOWN>", S(core->GetEngineName()));
  EXPECT_EQ(0, core->GetTotalProcessed());
  EXPECT_EQ(0, core->GetSuccesfulProcessed());
  EXPECT_EQ(0, core->GetErroneousProcessed());
  EXPECT_FALSE(core->GetSessionStart().IsValid());

  const wxDateTime started(1, wxDateTime::Mar, 2024, 9, 30);
  // The engine's own start time is set to a fixed value, so the comparison below shows that the
  // core passes it on instead of taking the clock's.
  seams.shapeEngine = [&](FakeEngine& e) { e.sessionStart = started; };
  ASSERT_EQ(0, core->Start());
  EXPECT_EQ("Fake engine", S(core->GetEngineName()));
  EXPECT_EQ(5, core->GetTotalProcessed());
  EXPECT_EQ(3, core->GetSuccesfulProcessed());
  EXPECT_EQ(2, core->GetErroneousProcessed());
  EXPECT_EQ(started, core->GetSessionStart());
  // The stopped engine stays readable until the next start.
  core->Stop();
  EXPECT_EQ(5, core->GetTotalProcessed());
}

// Start refuses with 3, yet the name comes from the failed engine and not the "<UNKNOWN>" given
// before any engine was made.
TEST_F(CoreTest, NameOfAnEngineWhoseInitialisationFailedIsKnown) {
  Configure();
  StartCore();
  seams.shapeEngine = [](FakeEngine& e) {
    e.initializeResult = 0;
    e.name = "Half engine";
  };
  EXPECT_EQ(3, core->Start());
  EXPECT_EQ("Half engine", S(core->GetEngineName()));
}

// Builds the core by hand, because StartCore would also run StartApp. One Start reports both
// refusals instead of ending at the first, and no engine is made.
TEST_F(CoreTest, StartWithoutConfigurationRaisesEveryRefusal) {
  core.reset(new TollomarCore(instance.context(), nullptr));
  core->RegisterEventLogger(&registered);
  core->SetUseRemoteSign(true);
  EXPECT_EQ(3, core->Start());
  EXPECT_EQ((std::vector<int>{10426, 10219}), Ids());
  EXPECT_EQ(0, seams.enginesMade);
}

// Stop waits for the engine, the engine for its worker, and the worker for Abort. If Abort waited
// for the running Stop, the join would never return and the test would hang. The two calls
// together raise a single 10309.
TEST_F(CoreTest, AbortFromAWorkerThatIsBeingJoinedDoesNotDeadlock) {
  Configure();
  StartCore();
  // The engine's Stop joins a worker that itself aborts the session, as a
  // worker does when its document fails fatally at that moment.
  TollomarCore* raw = core.get();
  seams.shapeEngine = [raw](FakeEngine& e) {
    e.onStop = [raw] {
      // Starts at a value Abort is not expected to return; the join makes the worker's write
      // visible to the check.
      int result = -1;
      std::thread worker([&] { result = raw->Abort(); });
      worker.join();
      EXPECT_EQ(0, result);
    };
  };
  ASSERT_EQ(0, core->Start());
  EXPECT_EQ(0, core->Stop());
  EXPECT_EQ(3, core->GetStatus());
  EXPECT_EQ((std::vector<int>{10132, 10309}), Ids());
}

TEST_F(CoreTest, SigningOverTheNetworkNeedsServerAndEnqueuingEngine) {
  struct Case {
    bool server;
    bool enqueuing;
    int result;
    std::vector<int> events;
  };
  const Case cases[] = {
      {false, true, 3, {}},
      {true, false, 3, {}},
      {true, true, 7, {10250}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "server " << c.server << " enqueuing " << c.enqueuing);
    seams.withServer = c.server;
    seams.shapeEngine = [&](FakeEngine& e) {
      e.enqueuing = c.enqueuing;
      // Differs from the core's own refusal, 3, so a 7 shows that the engine was reached and its
      // result handed back unchanged.
      e.signResult = 7;
    };
    Configure([&](Tollomar::Configuration::CConfiguration& config) {
      config.GetRemoteConnDescriptor()->SetActivated(true);
    });
    StartCore();
    ASSERT_EQ(0, core->Start());
    // Drops the events of Start, such as 10132, so that only those of the signing request are
    // compared.
    log->Clear();
    EXPECT_EQ(c.server && c.enqueuing, core->IsRemoteSigningSupported());
    SignResultDescriptor result;
    EXPECT_EQ(c.result, core->RemoteUserSignDocument("operator", "/in/a.pdf", &result));
    EXPECT_EQ(c.events, Ids());
    // StartCore constructs the new core before its reset deletes the old one; without this line
    // two cores would briefly share the instance and the registered target.
    core.reset();
  }
}

// A connection thread asking while the session starts finds either no
// engine or a started one, never one whose Initialize or Start is still
// running; an engine that failed to start stays out of its reach.
TEST_F(CoreTest, ConnectionThreadsSeeOnlyAStartedEngine) {
  struct Case {
    const char* name;
    int initializeResult;
    int startResult;
    int result;
  };
  const Case cases[] = {
      {"started", 1, 1, 0},
      {"initialisation fails", 0, 1, 3},
      {"session fails", 1, 3, 3},
  };
  struct Seen {
    int processed;
    bool sessionStart;
    int signResult;
  };
  const wxDateTime started(1, wxDateTime::Mar, 2024, 9, 30);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    seams.withServer = true;
    Configure([](Tollomar::Configuration::CConfiguration& config) {
      config.GetRemoteConnDescriptor()->SetActivated(true);
    });
    StartCore();
    TollomarCore* raw = core.get();
    std::vector<Seen> seen;
    // Looks at the core from another thread and waits for it. Called from the engine's hooks, it
    // holds Start open meanwhile, so a core that made connection threads wait for the start would
    // hang here. The join also keeps access to `seen` one at a time.
    auto ask = [raw, &seen] {
      std::thread connection([raw, &seen] {
        SignResultDescriptor result;
        seen.push_back({raw->GetTotalProcessed(), raw->GetSessionStart().IsValid(),
                        raw->RemoteUserSignDocument("operator", "/in/a.pdf", &result)});
      });
      connection.join();
    };
    seams.shapeEngine = [&](FakeEngine& e) {
      e.enqueuing = true;
      e.sessionStart = started;
      e.initializeResult = c.initializeResult;
      e.startResult = c.startResult;
      e.onInitialize = ask;
      e.onStart = ask;
    };
    // The call record runs on across the cases, so each one counts only from this position.
    const size_t callsBefore = seams.engines->Calls().size();
    EXPECT_EQ(c.result, core->Start());
    ask();
    ASSERT_FALSE(seen.empty());
    // Leaves out the last look, taken after Start returned. The number of earlier ones varies, as
    // an engine whose Initialize fails is never started.
    for (size_t i = 0; i + 1 < seen.size(); ++i) {
      EXPECT_EQ(0, seen[i].processed) << "during start, look " << i;
      // The engine already carries a valid start time here, so a valid answer would mean that a
      // half-started engine was visible.
      EXPECT_FALSE(seen[i].sessionStart) << "during start, look " << i;
      EXPECT_EQ(3, seen[i].signResult) << "during start, look " << i;
    }
    const Seen& after = seen.back();
    EXPECT_EQ(c.result == 0 ? 5 : 0, after.processed);
    EXPECT_EQ(c.result == 0, after.sessionStart);
    // No signResult is shaped here, so 1 is the fake's own default, while 3 is the core's refusal.
    EXPECT_EQ(c.result == 0 ? 1 : 3, after.signResult);
    EXPECT_EQ("Fake engine", S(core->GetEngineName()));
    const std::vector<std::string> calls = seams.engines->Calls();
    // Exactly one signature in the started case: the requests made during Initialize and Start
    // never got to the engine.
    EXPECT_EQ(c.result == 0 ? 1 : 0, std::count(calls.begin() + callsBefore, calls.end(), "Sign /in/a.pdf"));
    // The engine's hooks refer to locals of this round, so the core goes before they do.
    core.reset();
  }
}
