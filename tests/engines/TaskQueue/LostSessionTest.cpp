// Database sessions lost on PostgreSQL while the task-queue engines work:
// a claim whose commit was not confirmed gives its task back (signed once
// later, never ended as interrupted); an outage is told once when the
// database cannot be reached, with how long the engine goes on trying, and
// once when it can again; the tenth failed cycle stops the engine for good
// (said so), and its row in `engines` is set to stopped once the server is
// back; and a node lease lost with its session is checked before the next
// task, so that no task is signed while another instance holds the node,
// and told when it is held again; a session lost as the lease is taken is
// not told as another instance serving the node.
#include <chrono>
#include <set>
#include <thread>

#include "TaskQueueTestSupport.h"
#include "engines/SOAP/SOAPEngineWorker.h"
#include "engines/TaskQueue/TaskDatabase.h"
#include "engines/TollomarPro/TolProEngineWorker.h"
#include "support/AtAnyExit.h"
#include "support/MissingSoftware.h"
#include "util/Limits.h"

using namespace taskqueuetest;

namespace {

// Cycles that may pass before a condition must hold.
const int kCycles = 10;

class LostSession : public OnPostgres<> {
 public:
  void SetUp() override {
    OnPostgres<>::SetUp();
    if (server_ == nullptr) return;
    server_->Exec("DROP TABLE IF EXISTS dbinfo, engines, tasks, sites, queues");
  }

  // Starts the engine of one kind with `documents` new tasks (ids 1...,
  // PDFs); `worker` drives its cycles without waits.
  void Start(bool soapEngine, int documents) {
    if (soapEngine) {
      CreateProcessTables(*server_, 14);
      InsertEngine(*server_, 1, Spool());
      for (int id = 1; id <= documents; ++id) {
        enginetest::WritePdf(Document(true, id));
        InsertTask(*server_, id, 1, 2, {{"localfilename", Lit(Name(id))}});
      }
      ASSERT_EQ(0, StartSoap(*server_));
      worker = soap->GetWorker();
    } else {
      CreateNodeTables(*server_);
      server_->Exec("INSERT INTO sites VALUES (1, 'Main')");
      server_->Exec("INSERT INTO engines VALUES (1, 'Node A', 'first node', 0)");
      for (int id = 1; id <= documents; ++id) AddNodeTask(id);
      ASSERT_EQ(0, StartTolPro(*server_, 1));
      worker = tolpro->GetWorker();
    }
    worker->SetWaitForTest([](int) {});
  }
  void AddNodeTask(int id) {
    enginetest::WritePdf(Document(false, id));
    server_->Exec("INSERT INTO tasks VALUES (" + std::to_string(id) + ", 1, 7, 1, " +
                  Lit(Document(false, id)) + ")");
  }
  static std::string Name(int id) { return "d" + std::to_string(id) + ".pdf"; }
  std::string Document(bool soapEngine, int id) { return soapEngine ? Spool(Name(id)) : home.file(Name(id)); }
  // Runs cycles until `done` holds, at most kCycles.
  bool CycleUntil(const std::function<bool()>& done) {
    for (int cycle = 0; cycle < kCycles && !done(); ++cycle) worker->RunGuardedCycle();
    return done();
  }
  std::string Statuses() {
    return server_->Query("SELECT string_agg(CAST(statusid AS text), '|' ORDER BY id) FROM tasks");
  }

  TaskQueue::TaskQueueWorker* worker = nullptr;
};

TEST_F(LostSession, AClaimWhoseCommitWasNotConfirmedIsTakenUpAgain) {
  Start(true, 3);
  if (HasFatalFailure()) return;
  // The session ends right after each task's first claim commits, before
  // the engine hears of it.
  std::set<long long> ended;
  toltest::OnExit atExit([] { Tollomar::Odbc::SetAfterCommitForTest(nullptr); });
  Tollomar::Odbc::SetAfterCommitForTest([&](Tollomar::Odbc::Call& call) {
    Tollomar::Odbc::Rows max =
        call.Query(Tollomar::Odbc::SqlStatement("SELECT COALESCE(max(id), 0) FROM tasks WHERE statusid = 4"),
                   {Tollomar::Odbc::Rows::NUMBER});
    const long long claimed = max.Next() ? max.Number(0) : 0;
    if (claimed == 0 || !ended.insert(claimed).second) return;
    EndSession(*server_, call);
  });
  EXPECT_TRUE(CycleUntil([&] { return Statuses() == "6|6|6"; })) << Statuses();
  EXPECT_EQ(3u, ended.size());
  for (int id = 1; id <= 3; ++id) EXPECT_EQ(1, PdfSignatureCount(Document(true, id))) << id;
  EXPECT_EQ(0, events.Count(TaskQueueMessages::INTERRUPTED));
  EXPECT_FALSE(soap->HasOpenRecord(1));
}

TEST_F(LostSession, AnOutageIsToldOnceAndItsEndOnce) {
  for (bool soapEngine : {true, false}) {
    SCOPED_TRACE(soapEngine ? "SOAP" : "TOLPRO");
    server_->Exec("DROP TABLE IF EXISTS dbinfo, engines, tasks, sites, queues");
    Start(soapEngine, 0);
    if (HasFatalFailure()) return;
    worker->RunGuardedCycle();
    ASSERT_EQ(0, worker->GetExceptionCounter());

    ServerOf(*server_)->Halt();
    EXPECT_TRUE(CycleUntil([&] { return events.Count(TaskQueueMessages::DATABASE_UNREACHABLE) > 0; }));
    // Further failed cycles of the same outage tell nothing more.
    for (int cycle = 0; cycle < 3; ++cycle) worker->RunGuardedCycle();
    std::string error;
    ASSERT_TRUE(ServerOf(*server_)->Restart(&error)) << error;
    EXPECT_TRUE(CycleUntil([&] { return worker->GetExceptionCounter() == 0; }));
    for (int cycle = 0; cycle < 3; ++cycle) worker->RunGuardedCycle();

    const std::vector<Event> lost = events.Of(TaskQueueMessages::DATABASE_UNREACHABLE);
    ASSERT_EQ(1u, lost.size());
    EXPECT_EQ(EVENT_ERROR, lost[0].severity);
    // Told in the second failed cycle: eight back-offs and poll waits are
    // left before the engine would stop, and eight cycles that may each
    // wait out their call's bound (30 s): 688 s at most.
    EXPECT_NE(std::string::npos, lost[0].message.find("up to about 12 minutes")) << lost[0].message;
    EXPECT_EQ(1, events.Count(TaskQueueMessages::DATABASE_BACK));
    // The engine works again.
    if (soapEngine) {
      enginetest::WritePdf(Document(true, 1));
      InsertTask(*server_, 1, 1, 2, {{"localfilename", Lit(Name(1))}});
    } else {
      AddNodeTask(1);
    }
    worker->RunGuardedCycle();
    EXPECT_EQ(soapEngine ? "6" : "3", Statuses());
    core.reset();
    events.Clear();
  }
}

TEST_F(LostSession, ALostNodeLeaseIsCheckedBeforeTheNextTask) {
  Start(false, 0);
  if (HasFatalFailure()) return;
  worker->RunGuardedCycle();
  ASSERT_EQ(0, worker->GetExceptionCounter());
  // The engine's session, the lease's holder, ends; another instance takes
  // the node before the next cycle.
  const std::string holder =
      server_->Query("SELECT pid FROM pg_locks WHERE locktype = 'advisory' AND objid = 1 AND granted");
  ASSERT_FALSE(holder.empty());
  EndBackend(*server_, holder);
  std::unique_ptr<TaskQueue::TaskDatabase> other;
  HoldNodeElsewhere(*server_, &other);
  if (HasFatalFailure()) return;
  AddNodeTask(1);

  for (int cycle = 0; cycle < 3; ++cycle) worker->RunGuardedCycle();
  EXPECT_GT(worker->GetExceptionCounter(), 0);
  EXPECT_EQ("1", Statuses());
  EXPECT_EQ(0, PdfSignatureCount(Document(false, 1)));
  EXPECT_EQ(1, events.Count(TaskQueueMessages::NODE_LEASE_LOST));
  EXPECT_GE(events.Count(TaskQueueMessages::NODE_TAKEN), 1);

  // The other instance goes: the node is taken again and its task signed.
  other->Close();
  EXPECT_TRUE(CycleUntil([&] { return Statuses() == "3"; })) << Statuses();
  EXPECT_EQ(1, PdfSignatureCount(Document(false, 1)));
  EXPECT_EQ(1, events.Count(TaskQueueMessages::NODE_LEASE_BACK));
}

TEST_F(LostSession, ASessionLostAsTheLeaseIsTakenIsNoOtherInstance) {
  CreateNodeTables(*server_);
  server_->Exec("INSERT INTO sites VALUES (1, 'Main')");
  server_->Exec("INSERT INTO engines VALUES (1, 'Node A', 'first node', 0)");
  // The engine's session, the only one of the engine so far, ends right
  // after it opened.
  bool ended = false;
  // The engine's hook sees this scope: the engine ends with it.
  toltest::OnExit atExit([&] { core.reset(); });
  const int started = StartTolPro(*server_, 1, nullptr, [&](TestTolProEngine& e) {
    e.afterOpen = [&] {
      if (ended) return;
      ended = true;
      EndBackend(*server_,
                 server_->Query("SELECT pid FROM pg_stat_activity WHERE backend_type = 'client "
                                "backend' AND pid <> pg_backend_pid() AND application_name <> 'tol-test'"));
    };
  });
  ASSERT_TRUE(ended);
  // An outage, left to the worker: no refusal of the start.
  EXPECT_EQ(0, started);
  EXPECT_EQ(0, events.Count(TaskQueueMessages::NODE_TAKEN));
  EXPECT_EQ(0, events.Count(TaskQueueMessages::NODE_LEASE_FAILED));
}

TEST_F(LostSession, AnOutageThatEndsBeforeTheTenthCycleKeepsTheEngine) {
  for (bool soapEngine : {true, false}) {
    SCOPED_TRACE(soapEngine ? "SOAP" : "TOLPRO");
    server_->Exec("DROP TABLE IF EXISTS dbinfo, engines, tasks, sites, queues");
    Start(soapEngine, 0);
    if (HasFatalFailure()) return;
    ASSERT_TRUE(worker->RunGuardedCycle());
    ServerOf(*server_)->Halt();
    for (int cycle = 0; cycle < Tollomar::Limits::kMaxFailedCycles - 1; ++cycle)
      EXPECT_TRUE(worker->RunGuardedCycle());
    EXPECT_EQ(Tollomar::Limits::kMaxFailedCycles - 1, worker->GetExceptionCounter());
    std::string error;
    ASSERT_TRUE(ServerOf(*server_)->Restart(&error)) << error;
    // The tenth cycle reaches the database: nothing stops.
    EXPECT_TRUE(worker->RunGuardedCycle());
    EXPECT_EQ(0, worker->GetExceptionCounter());
    EXPECT_EQ(TollomarCore::STATUS_RUNNING, core->GetStatus());
    EXPECT_EQ(1, events.Count(TaskQueueMessages::DATABASE_UNREACHABLE));
    EXPECT_EQ(1, events.Count(TaskQueueMessages::DATABASE_BACK));
    EXPECT_EQ(0, events.Count(TaskQueueMessages::ENGINE_STOPPED));
    core.reset();
    events.Clear();
  }
}

struct LeftCase {
  // Failed cycles before the database is found unreachable.
  int failures;
  // What its ERROR says is left.
  std::string left;
  bool stops;
};

TEST_F(LostSession, TheOutageSaysHowLongTheEngineGoesOnTrying) {
  // Poll interval 1 s: after n failed cycles the back-offs (n+1) x 10 ...
  // 90 s and a poll wait each are left, and each of those cycles may wait
  // out its call's bound of 30 s.
  const std::vector<LeftCase> cases = {
      {1, "up to about 12 minutes", false},  // 448 s + 8 x 30 s
      {6, "up to about 6 minutes", false},   // 243 s + 3 x 30 s
      {9, "", true},
  };
  for (const LeftCase& c : cases) {
    SCOPED_TRACE(c.failures);
    server_->Exec("DROP TABLE IF EXISTS dbinfo, engines, tasks, sites, queues");
    Start(true, 0);
    if (HasFatalFailure()) return;
    server_->Exec("ALTER TABLE tasks RENAME TO tasks_away");
    for (int cycle = 0; cycle < c.failures; ++cycle) worker->RunGuardedCycle();
    server_->Exec("ALTER TABLE tasks_away RENAME TO tasks");
    ServerOf(*server_)->Halt();
    EXPECT_EQ(!c.stops, worker->RunGuardedCycle());
    std::string error;
    ASSERT_TRUE(ServerOf(*server_)->Restart(&error)) << error;
    const std::vector<Event> waits = events.Of(TaskQueueMessages::DATABASE_UNREACHABLE);
    const std::vector<Event> last = events.Of(TaskQueueMessages::DATABASE_UNREACHABLE_LAST);
    ASSERT_EQ(c.stops ? 0u : 1u, waits.size());
    ASSERT_EQ(c.stops ? 1u : 0u, last.size());
    if (!c.stops) {
      EXPECT_NE(std::string::npos, waits[0].message.find(c.left)) << waits[0].message;
    }
    // The stop says it is for good and how to resume.
    const std::vector<Event> stopped = events.Of(TaskQueueMessages::ENGINE_STOPPED);
    ASSERT_EQ(c.stops ? 1u : 0u, stopped.size());
    if (c.stops) {
      EXPECT_EQ(EVENT_FATAL, stopped[0].severity);
      EXPECT_EQ(TollomarCore::STATUS_STOPPED, core->GetStatus());
    }
    core.reset();
    events.Clear();
  }
}

TEST_F(LostSession, TheTenthFailedCycleStopsForGoodAndTheRowFollowsTheServer) {
  for (bool soapEngine : {true, false}) {
    SCOPED_TRACE(soapEngine ? "SOAP" : "TOLPRO");
    server_->Exec("DROP TABLE IF EXISTS dbinfo, engines, tasks, sites, queues");
    // The worker's own thread, each wait cut short.
    const auto waits = [](int) { std::this_thread::sleep_for(std::chrono::milliseconds(5)); };
    if (soapEngine) {
      CreateProcessTables(*server_, 14);
      InsertEngine(*server_, 1, Spool());
      ASSERT_EQ(0, StartSoap(*server_, nullptr, [&](TestSoapEngine& e) {
                  e.runWorker = true;
                  e.waits = waits;
                }));
    } else {
      CreateNodeTables(*server_);
      server_->Exec("INSERT INTO sites VALUES (1, 'Main')");
      server_->Exec("INSERT INTO engines VALUES (1, 'Node A', 'first node', 0)");
      ASSERT_EQ(0, StartTolPro(*server_, 1, nullptr, [&](TestTolProEngine& e) {
                  e.runWorker = true;
                  e.waits = waits;
                }));
    }
    // Running is 2 in both layouts; stopped is 1 (SOAP) or 3 (TOLPRO).
    const std::string stopped = soapEngine ? "1" : "3";
    auto row = [&] { return server_->Query("SELECT statusid FROM engines WHERE id = 1"); };
    ASSERT_EQ("2", row());

    ServerOf(*server_)->Halt();
    ASSERT_TRUE(WaitFor([&] { return core->GetStatus() == TollomarCore::STATUS_STOPPED; },
                        std::chrono::seconds(120)));
    ASSERT_TRUE(WaitFor([&] { return events.Count(TaskQueueMessages::ENGINE_STOPPED) > 0; },
                        std::chrono::seconds(30)));
    const std::vector<Event> lost = events.Of(TaskQueueMessages::DATABASE_UNREACHABLE);
    ASSERT_EQ(1u, lost.size());
    // At most: each failed cycle to come waits out its call's bound (30 s)
    // before its back-off and poll wait.
    EXPECT_NE(std::string::npos, lost[0].message.find("up to about 12 minutes")) << lost[0].message;
    EXPECT_EQ(1, events.Count(TaskQueueMessages::ENGINE_STOPPED));
    EXPECT_EQ(1, events.Count(soapEngine ? 10495 : 10108));

    // The server comes back: the stop stays, the row follows.
    std::string error;
    ASSERT_TRUE(ServerOf(*server_)->Restart(&error)) << error;
    EXPECT_TRUE(WaitFor([&] { return row() == stopped; }, std::chrono::seconds(60))) << row();
    EXPECT_EQ(TollomarCore::STATUS_STOPPED, core->GetStatus());
    EXPECT_EQ(0, events.Count(TaskQueueMessages::DATABASE_BACK));
    EXPECT_EQ(1, events.Count(TaskQueueMessages::ENGINE_STOPPED));
    core.reset();
    events.Clear();
  }
}

}  // namespace
