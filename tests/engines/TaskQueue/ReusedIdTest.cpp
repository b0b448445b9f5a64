// A client withdraws a task (DELETE) while the engine works on it and
// queues a new document under the same id, as a table without
// AUTOINCREMENT (SQLite) or a client that names its ids (PostgreSQL) lets
// it: whatever the moment, the withdrawn task's outcome lands on no row,
// the new task is signed by its own road, and a withdrawn task whose
// result was placed is told. For both engines, on SQLite and PostgreSQL.
#include <sys/stat.h>

#include <atomic>
#include <ostream>
#include <stdexcept>
#include <tuple>

#include "TaskQueueTestSupport.h"
#include "engines/SOAP/SOAPEngineWorker.h"
#include "engines/TollomarPro/PlacementRecord.h"
#include "engines/TollomarPro/TolProEngineWorker.h"
#include "support/AtAnyExit.h"
#include "support/TestSupport.h"

using namespace taskqueuetest;

namespace {

// When the client withdraws the task and queues the new one.
enum class Withdrawn {
  // While another task is signed, after the worker read both rows.
  AfterTheRead,
  // After its signing, before its result is placed.
  BeforePlacing,
  // After its result was placed, before its outcome is written.
  AfterPlacing,
  // While its outcome waits in the journal (the write failed), before
  // the next start.
  InTheJournal
};
const char* const kWithdrawnNames[] = {"AfterTheRead", "BeforePlacing", "AfterPlacing", "InTheJournal"};

void PrintTo(Withdrawn when, std::ostream* os) { *os << kWithdrawnNames[static_cast<int>(when)]; }

// Named in UTF-8 beyond ASCII: the row is found again by the bytes read.
const char* const kFirst = "erst-\xc3\xa4.pdf";

using ReuseCase = std::tuple<bool /*PostgreSQL*/, bool /*SOAP*/, Withdrawn>;

class ReusedId : public OnPostgres<>, public ::testing::WithParamInterface<ReuseCase> {
 public:
  bool Postgres() const { return std::get<0>(GetParam()); }
  bool Soap() const { return std::get<1>(GetParam()); }
  Withdrawn When() const { return std::get<2>(GetParam()); }

  void SetUp() override {
    if (Postgres()) {
      OnPostgres<>::SetUp();
      if (HasFatalFailure() || IsSkipped()) return;
      db = server_;
      db->Exec("DROP TABLE IF EXISTS dbinfo, engines, tasks, sites, queues");
    } else {
      sqlite_ = MakeSqlite(home.path());
      db = sqlite_.get();
    }
    mkdir(Folder().c_str(), 0755);
    if (Soap()) {
      CreateProcessTables(*db, 14);
      InsertEngine(*db, 1, Spool());
    } else {
      CreateNodeTables(*db);
      db->Exec("INSERT INTO sites VALUES (1, 'Main')");
      db->Exec("INSERT INTO engines VALUES (1, 'Node A', 'first node', 0)");
      db->Exec("INSERT INTO queues VALUES (7, 'Sales', 'North')");
    }
  }
  std::string Folder() const { return Soap() ? Spool() : home.file("docs"); }
  std::string Document(const std::string& name) const { return Folder() + "/" + name; }
  std::string New() const { return Soap() ? "2" : "1"; }
  std::string Signed() const { return Soap() ? "6" : "3"; }
  std::string Status(long long id) {
    return db->Query("SELECT statusid FROM tasks WHERE id = " + std::to_string(id));
  }

  // Task `id`, new, for the PDF `name`.
  void Queue(long long id, const std::string& name) {
    enginetest::WritePdf(Document(name));
    if (Soap())
      InsertTask(*db, id, 1, 2, {{"localfilename", Lit(name)}});
    else
      db->Exec("INSERT INTO tasks VALUES (" + std::to_string(id) + ", 1, 7, 1, " + Lit(Document(name)) + ")");
  }
  // The client withdraws task `id` and queues `name` under its id.
  void Requeue(long long id, const std::string& name) {
    db->Exec("DELETE FROM tasks WHERE id = " + std::to_string(id));
    Queue(id, name);
  }

  void Start() {
    ASSERT_EQ(0, Soap() ? StartSoap(*db) : StartTolPro(*db, 1));
    Worker()->SetWaitForTest([](int) {});
  }
  TaskQueue::TaskQueueWorker* Worker() {
    return Soap() ? static_cast<TaskQueue::TaskQueueWorker*>(soap->GetWorker()) : tolpro->GetWorker();
  }
  TaskQueue::TaskQueueEngine* Engine() {
    return Soap() ? static_cast<TaskQueue::TaskQueueEngine*>(soap) : tolpro;
  }
  void AfterSigning(std::function<void()> hook) {
    if (Soap())
      soap->afterSigning = std::move(hook);
    else
      tolpro->afterSigning = std::move(hook);
  }
  void AfterPlacing(std::function<void()> hook) {
    if (Soap())
      soap->afterPlacing = std::move(hook);
    else
      tolpro->afterPlacing = std::move(hook);
  }

  std::unique_ptr<TestDatabase> sqlite_;
  TestDatabase* db = nullptr;
};

TEST_P(ReusedId, TheWithdrawnTasksOutcomeLandsOnNoRow) {
  Queue(1, kFirst);
  if (When() == Withdrawn::AfterTheRead) Queue(2, "second.pdf");
  Start();
  if (HasFatalFailure()) return;

  long long withdrawn = 1;
  bool done = false;
  std::atomic<bool> refuseCommits{false};
  // The hooks see this scope: they and the engine that holds some end with it.
  toltest::OnExit atExit([&] {
    Tollomar::Odbc::SetBeforeCommitForTest(nullptr);
    core.reset();
  });
  Tollomar::Odbc::SetBeforeCommitForTest([&](Tollomar::Odbc::Call&) {
    if (refuseCommits) throw std::runtime_error("the commit is refused");
  });
  switch (When()) {
    case Withdrawn::AfterTheRead:
      // The other task of the cycle: the one without an open record.
      AfterSigning([&] {
        if (done) return;
        done = true;
        withdrawn = Engine()->HasOpenRecord(1) ? 2 : 1;
        Requeue(withdrawn, "fresh.pdf");
      });
      break;
    case Withdrawn::BeforePlacing:
      AfterSigning([&] {
        if (!done) Requeue(1, "fresh.pdf");
        done = true;
      });
      break;
    case Withdrawn::AfterPlacing:
      AfterPlacing([&] {
        if (!done) Requeue(1, "fresh.pdf");
        done = true;
      });
      break;
    case Withdrawn::InTheJournal:
      AfterPlacing([&] { refuseCommits = true; });
      break;
  }
  Worker()->RunGuardedCycle();
  if (When() == Withdrawn::InTheJournal) {
    // The outcome waits in the journal: the task set aside and told where
    // the database takes other writes (SOAP), else the cycle failed (every
    // commit refused, TOLPRO's lease on reopening too); the task is
    // withdrawn, and the instance starts again.
    EXPECT_TRUE(Worker()->GetExceptionCounter() > 0 || events.Count(TaskQueueMessages::OUTCOME_REFUSED) == 1);
    EXPECT_TRUE(Engine()->HasOpenRecord(1));
    refuseCommits = false;
    core.reset();
    Requeue(1, "fresh.pdf");
    Start();
    if (HasFatalFailure()) return;
  }
  // The new task in a later cycle, by its own road.
  for (int cycle = 0; cycle < 3 && Status(withdrawn) != Signed(); ++cycle) Worker()->RunGuardedCycle();
  EXPECT_EQ(0, Worker()->GetExceptionCounter());
  EXPECT_EQ(Signed(), Status(withdrawn));
  EXPECT_EQ(1, PdfSignatureCount(Document("fresh.pdf")));
  EXPECT_FALSE(Engine()->HasOpenRecord(withdrawn));

  // The withdrawn document carries the signature only once it was placed,
  // and then the loss of its row is told.
  const std::string old = Document(withdrawn == 1 ? kFirst : "second.pdf");
  const bool placed = When() == Withdrawn::AfterPlacing || When() == Withdrawn::InTheJournal;
  EXPECT_EQ(placed ? 1 : 0, PdfSignatureCount(old));
  EXPECT_EQ(placed ? 1 : 0, events.Count(TaskQueueMessages::ROW_GONE));
  EXPECT_EQ(When() == Withdrawn::BeforePlacing ? 1 : 0,
            events.Count(TaskQueueMessages::ROW_GONE_BEFORE_PLACING));
  for (const Event& e : events.Of(TaskQueueMessages::ROW_GONE)) EXPECT_EQ(EVENT_ERROR, e.severity);
  if (!Soap()) {
    EXPECT_FALSE(toltest::PathExists(Document(::TolPro::PlacementRecord::NameFor(1, withdrawn))));
  }
  if (When() == Withdrawn::AfterTheRead) {
    const long long other = 3 - withdrawn;
    EXPECT_EQ(Signed(), Status(other));
    EXPECT_EQ(1, PdfSignatureCount(Document(other == 1 ? kFirst : "second.pdf")));
  }
}

std::string CaseName(const ::testing::TestParamInfo<ReuseCase>& info) {
  return std::string(std::get<0>(info.param) ? "PostgreSQL" : "SQLite") + "_" +
         (std::get<1>(info.param) ? "SOAP" : "TOLPRO") + "_" +
         kWithdrawnNames[static_cast<int>(std::get<2>(info.param))];
}

INSTANTIATE_TEST_SUITE_P(
    Engines, ReusedId,
    ::testing::Combine(::testing::Values(false, true), ::testing::Values(false, true),
                       ::testing::Values(Withdrawn::AfterTheRead, Withdrawn::BeforePlacing,
                                         Withdrawn::AfterPlacing, Withdrawn::InTheJournal)),
    CaseName);

}  // namespace
