// Database sessions lost on PostgreSQL while the task-queue engines work:
// a claim whose commit was not confirmed gives its task back (signed once
// later, never ended as interrupted); an outage is told once when the
// database cannot be reached and once when it can again; and a node lease
// lost with its session is checked before the next task, so that no task
// is signed while another instance holds the node.
#include <set>

#include "TaskQueueTestSupport.h"
#include "engines/SOAP/SOAPEngineWorker.h"
#include "engines/TaskQueue/TaskDatabase.h"
#include "engines/TollomarPro/TolProEngineWorker.h"
#include "support/MissingSoftware.h"
#include "util/SociOdbc.h"

using namespace taskqueuetest;

namespace {

// Cycles that may pass before a condition must hold.
const int kCycles = 10;

class LostSession : public ServiceTest {
 public:
  static void SetUpTestSuite() { server_ = MakePostgres(&skip_).release(); }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }
  void SetUp() override {
    if (server_ == nullptr) {
      if (!skip_.empty()) TOL_SKIP_MISSING_SOFTWARE(skip_);
      FAIL() << "PostgreSQL did not start";
    }
    server_->Exec("DROP TABLE IF EXISTS dbinfo, engines, tasks, sites, queues");
  }
  void TearDown() override { TaskQueue::SetAfterCommitForTest(nullptr); }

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

  static TestDatabase* server_;
  static std::string skip_;
  TaskQueue::TaskQueueWorker* worker = nullptr;
};

TestDatabase* LostSession::server_ = nullptr;
std::string LostSession::skip_;

TEST_F(LostSession, AClaimWhoseCommitWasNotConfirmedIsTakenUpAgain) {
  Start(true, 3);
  if (HasFatalFailure()) return;
  // The session ends right after each task's first claim commits, before
  // the engine hears of it.
  std::set<long long> ended;
  TaskQueue::SetAfterCommitForTest([&](soci::session& session) {
    long long claimed = 0;
    soci::statement st(session);
    st.exchange(soci::into(claimed));
    st.alloc();
    st.prepare("SELECT COALESCE(max(id), 0) FROM tasks WHERE statusid = 4");
    st.define_and_bind();
    st.execute(true);
    if (claimed == 0 || !ended.insert(claimed).second) return;
    EndSession(*server_, session);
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
  TaskQueue::TaskDatabase other(W(server_->dsn()), W(server_->user()), W(server_->password()));
  std::string error;
  ASSERT_TRUE(other.Open(&error)) << error;
  std::vector<wxString> texts;
  std::vector<long long> numbers;
  std::vector<bool> nulls;
  ASSERT_TRUE(other.QueryOne(
      TaskQueue::SqlStatement("SELECT CASE WHEN pg_try_advisory_lock(1416588368, 1) THEN 1 ELSE 0 END"),
      {TaskQueue::TaskDatabase::NUMBER}, &texts, &numbers, &nulls));
  ASSERT_EQ(1, numbers[0]);
  AddNodeTask(1);

  for (int cycle = 0; cycle < 3; ++cycle) worker->RunGuardedCycle();
  EXPECT_GT(worker->GetExceptionCounter(), 0);
  EXPECT_EQ("1", Statuses());
  EXPECT_EQ(0, PdfSignatureCount(Document(false, 1)));
  EXPECT_EQ(1, events.Count(TaskQueueMessages::NODE_LEASE_LOST));
  EXPECT_GE(events.Count(TaskQueueMessages::NODE_TAKEN), 1);

  // The other instance goes: the node is taken again and its task signed.
  other.Close();
  EXPECT_TRUE(CycleUntil([&] { return Statuses() == "3"; })) << Statuses();
  EXPECT_EQ(1, PdfSignatureCount(Document(false, 1)));
}

}  // namespace
