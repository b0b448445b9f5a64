// A PostgreSQL task database that freezes at any one call of an engine's
// cycle (a read, a claim, a write, a commit, the lease, the clean-up of
// each): that call ends by its bound, the cycle counts as failed, the
// outage is told once, and once the server answers again the task ends
// signed once. Every call of a cycle that signs one task is tried in turn,
// for both engines: a call whose driver handle outlived its bound would
// hold the cycle until the server thaws.
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <thread>

#include "TaskQueueTestSupport.h"
#include "engines/SOAP/SOAPEngineWorker.h"
#include "engines/TaskQueue/TaskDatabase.h"
#include "engines/TaskQueue/TaskQueueWorker.h"
#include "engines/TollomarPro/TolProEngineWorker.h"
#include "support/AtAnyExit.h"
#include "util/OdbcAnswerBound.h"

using namespace taskqueuetest;

namespace {

// Cycles that may pass before a condition must hold.
const int kFrozenCallCycles = 10;

class FrozenCall : public OnPostgres<>, public ::testing::WithParamInterface<bool> {
 public:
  ~FrozenCall() override { unsetenv("TOLLOMAR_DB_TIMEOUT"); }
  void TearDown() override {
    if (server_ != nullptr) ServerOf(*server_)->Thaw();
  }

  bool Soap() const { return GetParam(); }
  static std::string Name() { return "d1.pdf"; }
  std::string Document() { return Soap() ? Spool(Name()) : home.file(Name()); }
  std::string Status() { return server_->Query("SELECT statusid FROM tasks WHERE id = 1"); }
  const char* Signed() const { return Soap() ? "6" : "3"; }

  // Fresh tables with one new task (a PDF).
  void Fresh() {
    server_->Exec("DROP TABLE IF EXISTS dbinfo, engines, tasks, sites, queues");
    enginetest::WritePdf(Document());
    if (Soap()) {
      CreateProcessTables(*server_, 14);
      InsertEngine(*server_, 1, Spool());
      InsertTask(*server_, 1, 1, 2, {{"localfilename", Lit(Name())}});
    } else {
      CreateNodeTables(*server_);
      server_->Exec("INSERT INTO sites VALUES (1, 'Main')");
      server_->Exec("INSERT INTO engines VALUES (1, 'Node A', 'first node', 0)");
      server_->Exec("INSERT INTO tasks VALUES (1, 1, 7, 1, " + Lit(Document()) + ")");
    }
  }
  // The engine started with its calls bounded by `seconds` and its cycles
  // driven here.
  void Start(const char* seconds) {
    setenv("TOLLOMAR_DB_TIMEOUT", seconds, 1);
    if (Soap()) {
      ASSERT_EQ(0, StartSoap(*server_));
      worker = soap->GetWorker();
    } else {
      ASSERT_EQ(0, StartTolPro(*server_, 1));
      worker = tolpro->GetWorker();
    }
    worker->SetWaitForTest([](int) {});
  }
  void End() {
    Tollomar::Odbc::SetBeforeCallForTest(nullptr);
    core.reset();
    events.Clear();
    worker = nullptr;
  }
  bool CycleUntil(const std::function<bool()>& done) {
    for (int cycle = 0; cycle < kFrozenCallCycles && !done(); ++cycle) worker->RunGuardedCycle();
    return done();
  }

  TaskQueue::TaskQueueWorker* worker = nullptr;
};

TEST_P(FrozenCall, EveryCallOfACycleEndsByItsBound) {
  // The calls of the cycles that sign the task (a bound no loaded machine
  // reaches).
  Fresh();
  Start("60");
  if (HasFatalFailure()) return;
  std::atomic<int> calls{0};
  int total = 0;
  {
    toltest::OnExit atExit([&] { End(); });
    Tollomar::Odbc::SetBeforeCallForTest([&] { ++calls; });
    ASSERT_TRUE(CycleUntil([&] { return Status() == Signed(); })) << Status();
    total = calls;
  }
  ASSERT_GT(total, 3);

  for (int frozenAt = 1; frozenAt <= total; ++frozenAt) {
    SCOPED_TRACE("frozen at call " + std::to_string(frozenAt) + " of " + std::to_string(total));
    Fresh();
    // The frozen call waits out a short bound; the others keep one no
    // loaded machine reaches.
    Start("60");
    if (HasFatalFailure()) return;
    std::atomic<int> seen{0};
    std::atomic<bool> frozen{false};
    // The hook and the cycles' thread see this scope: both end with it.
    toltest::OnExit atExit([&] {
      Tollomar::Odbc::SetBeforeCallForTest(nullptr);
      ServerOf(*server_)->Thaw();
      Tollomar::Odbc::SetAnswerBoundForTest(std::chrono::seconds(0));
      End();
    });
    Tollomar::Odbc::SetBeforeCallForTest([&] {
      if (++seen != frozenAt) return;
      Tollomar::Odbc::SetAnswerBoundForTest(std::chrono::seconds(2));
      ServerOf(*server_)->Freeze();
      frozen = true;
    });
    // Cycles until the freeze is told (the second failed cycle tells it);
    // on their own thread, so that one that waits for good is seen. An
    // outage told and over before the freeze (calls past the short bound
    // on a loaded machine) does not count: the outage must be told now.
    std::atomic<bool> done{false};
    toltest::JoinedThread cycles(
        [&] {
          for (int cycle = 0; cycle < kFrozenCallCycles; ++cycle) {
            worker->RunGuardedCycle();
            if (frozen && events.Count(TaskQueueMessages::DATABASE_UNREACHABLE) >
                              events.Count(TaskQueueMessages::DATABASE_BACK))
              break;
          }
          done = true;
        },
        [&] { ServerOf(*server_)->Thaw(); });
    const bool ended = WaitFor([&] { return done.load(); }, std::chrono::seconds(120));
    EXPECT_TRUE(ended) << "a call waited past its bound";
    Tollomar::Odbc::SetBeforeCallForTest(nullptr);
    ServerOf(*server_)->Thaw();
    Tollomar::Odbc::SetAnswerBoundForTest(std::chrono::seconds(0));
    cycles.join();
    if (frozen) {
      EXPECT_GE(worker->GetExceptionCounter(), 1);
      // Told, and told again only after it was told over.
      EXPECT_GE(events.Count(TaskQueueMessages::DATABASE_UNREACHABLE), 1);
      EXPECT_EQ(events.Count(TaskQueueMessages::DATABASE_UNREACHABLE),
                events.Count(TaskQueueMessages::DATABASE_BACK) + 1);
    }
    // Started again on the server that answers: the task ends signed, once.
    End();
    Start("60");
    if (HasFatalFailure()) return;
    EXPECT_TRUE(CycleUntil([&] { return Status() == Signed(); })) << Status();
    EXPECT_EQ(1, PdfSignatureCount(Document()));
    End();
    if (HasFailure()) return;
  }
}

// One suite an engine: each is a test group of its own, run beside the other.
INSTANTIATE_TEST_SUITE_P(Soap, FrozenCall, ::testing::Values(true));
INSTANTIATE_TEST_SUITE_P(TolPro, FrozenCall, ::testing::Values(false));

}  // namespace
