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
#include "engines/TaskQueue/TaskDatabase.h"
#include "engines/TaskQueue/TaskQueueWorker.h"

using namespace taskqueuetest;

namespace {

// Cycles that may pass before a condition must hold.
const int kFrozenCallCycles = 10;

class FrozenCall : public OnPostgres<>, public ::testing::WithParamInterface<bool> {
 public:
  FrozenCall() { setenv("TOLLOMAR_DB_TIMEOUT", "2", 1); }
  ~FrozenCall() override { unsetenv("TOLLOMAR_DB_TIMEOUT"); }
  void TearDown() override {
    Tollomar::Odbc::SetBeforeCallForTest(nullptr);
    if (server_ != nullptr) ServerOf(*server_)->Thaw();
  }

  bool Soap() const { return GetParam(); }
  static std::string Name() { return "d1.pdf"; }
  std::string Document() { return Soap() ? Spool(Name()) : home.file(Name()); }
  std::string Status() { return server_->Query("SELECT statusid FROM tasks WHERE id = 1"); }
  const char* Signed() const { return Soap() ? "6" : "3"; }

  // Fresh tables with one new task (a PDF), and the engine started with
  // its cycles driven here.
  void Start() {
    server_->Exec("DROP TABLE IF EXISTS dbinfo, engines, tasks, sites, queues");
    enginetest::WritePdf(Document());
    if (Soap()) {
      CreateProcessTables(*server_, 14);
      InsertEngine(*server_, 1, Spool());
      InsertTask(*server_, 1, 1, 2, {{"localfilename", Lit(Name())}});
      ASSERT_EQ(0, StartSoap(*server_));
      worker = soap->GetWorker();
    } else {
      CreateNodeTables(*server_);
      server_->Exec("INSERT INTO sites VALUES (1, 'Main')");
      server_->Exec("INSERT INTO engines VALUES (1, 'Node A', 'first node', 0)");
      server_->Exec("INSERT INTO tasks VALUES (1, 1, 7, 1, " + Lit(Document()) + ")");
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
  // The calls of the cycles that sign the task.
  Start();
  if (HasFatalFailure()) return;
  std::atomic<int> calls{0};
  Tollomar::Odbc::SetBeforeCallForTest([&] { ++calls; });
  ASSERT_TRUE(CycleUntil([&] { return Status() == Signed(); })) << Status();
  const int total = calls;
  ASSERT_GT(total, 3);
  End();

  for (int frozenAt = 1; frozenAt <= total; ++frozenAt) {
    SCOPED_TRACE("frozen at call " + std::to_string(frozenAt) + " of " + std::to_string(total));
    Start();
    if (HasFatalFailure()) return;
    std::atomic<int> seen{0};
    std::atomic<bool> frozen{false};
    Tollomar::Odbc::SetBeforeCallForTest([&] {
      if (++seen != frozenAt) return;
      ServerOf(*server_)->Freeze();
      frozen = true;
    });
    // Cycles until the freeze is told (the second failed cycle tells it);
    // on their own thread, so that one that waits for good is seen.
    std::atomic<bool> done{false};
    std::thread cycles([&] {
      for (int cycle = 0; cycle < kFrozenCallCycles; ++cycle) {
        worker->RunGuardedCycle();
        if (frozen && events.Count(TaskQueueMessages::DATABASE_UNREACHABLE) > 0) break;
      }
      done = true;
    });
    const bool ended = WaitFor([&] { return done.load(); }, std::chrono::seconds(120));
    EXPECT_TRUE(ended) << "a call waited past its bound";
    Tollomar::Odbc::SetBeforeCallForTest(nullptr);
    ServerOf(*server_)->Thaw();
    cycles.join();
    if (!frozen) {
      // The task ended in fewer calls this time (an answer came sooner).
      EXPECT_EQ(Signed(), Status());
      End();
      continue;
    }
    EXPECT_GE(worker->GetExceptionCounter(), 1);
    EXPECT_EQ(1, events.Count(TaskQueueMessages::DATABASE_UNREACHABLE));
    // Back: the task ends signed, once.
    EXPECT_TRUE(CycleUntil([&] { return Status() == Signed(); })) << Status();
    EXPECT_EQ(1, PdfSignatureCount(Document()));
    End();
    if (HasFailure()) return;
  }
}

INSTANTIATE_TEST_SUITE_P(Engines, FrozenCall, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return info.param ? std::string("Soap") : std::string("TolPro");
                         });

}  // namespace
