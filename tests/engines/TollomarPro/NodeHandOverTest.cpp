// Two instances of one node, on SQLite and on PostgreSQL: the first
// holder's lease goes while it signs a task and the second takes the node.
// Whatever the moment, the task's document carries one signature, the
// first holder says what became of its own, and its next start claims
// nothing the second holder did.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <ostream>
#include <regex>
#include <stdexcept>
#include <thread>
#include <tuple>

#include "../TaskQueue/TaskQueueTestSupport.h"
#include "engines/TaskQueue/TaskDatabase.h"
#include "engines/TollomarPro/NodeLease.h"
#include "engines/TollomarPro/NodeMessages.h"
#include "engines/TollomarPro/PlacementRecord.h"
#include "engines/TollomarPro/TolProEngineWorker.h"
#include "support/CataloguePattern.h"
#include "support/MissingSoftware.h"
#include "support/Skips.h"
#include "support/TestSupport.h"

using namespace taskqueuetest;
using Tollomar::Configuration::CConfiguration;

namespace {

// One more service instance of a test: its own home, core and events.
class HandOverInstance : public ServiceTest {
  void TestBody() override {}
};

// Holds the thread that arrives until the test lets it go.
class HandOverGate {
 public:
  void Arrive() {
    std::unique_lock<std::mutex> lock(mutex_);
    arrived_ = true;
    changed_.notify_all();
    changed_.wait(lock, [&] { return open_; });
  }
  bool WaitArrived() {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(120), [&] { return arrived_; });
  }
  void Open() {
    std::lock_guard<std::mutex> lock(mutex_);
    open_ = true;
    changed_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool arrived_ = false;
  bool open_ = false;
};

// Where the first holder is when its lease goes.
enum class LeaseHold { BeforeSigning, BeforePlacing, AfterTheLastCheck, AfterPlacing };
const char* const kHoldNames[] = {"BeforeSigning", "BeforePlacing", "AfterTheLastCheck", "AfterPlacing"};

void PrintTo(LeaseHold hold, std::ostream* os) { *os << kHoldNames[static_cast<int>(hold)]; }

// Task 1 of node 1, a PDF in the folder both instances reach, and the
// first instance started on the node; SQLite or PostgreSQL (Postgres()).
class HandOver : public ::testing::Test {
 public:
  static void SetUpTestSuite() {
    if (server_ == nullptr) server_ = MakePostgres(&skip_).release();
  }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }

  virtual bool Postgres() const = 0;

  void SetUp() override {
    if (Postgres()) {
      if (server_ == nullptr) {
        if (!skip_.empty()) TOL_SKIP_MISSING_SOFTWARE(skip_);
        FAIL() << "PostgreSQL did not start";
      }
      db = server_;
      db->Exec("DROP TABLE IF EXISTS dbinfo, engines, tasks, sites, queues");
    } else {
      sqlite_ = MakeSqlite(dbFolder_.path());
      db = sqlite_.get();
    }
    setenv("TOLLOMAR_TASK_FOLDERS", shared.path().c_str(), 1);
    CreateNodeTables(*db);
    db->Exec("INSERT INTO sites VALUES (1, 'Main')");
    db->Exec("INSERT INTO engines VALUES (1, 'Node A', 'first node', 0)");
    db->Exec("INSERT INTO queues VALUES (7, 'Sales', 'North')");
    enginetest::WritePdf(Document());
    db->Exec("INSERT INTO tasks VALUES (1, 1, 7, 1, " + Lit(Document()) + ")");
    a.reset(new HandOverInstance());
    ASSERT_EQ(0, a->StartTolPro(*db, 1, configure));
    a->tolpro->GetWorker()->SetWaitForTest([](int) {});
  }

  void TearDown() override {
    gate.Open();
    if (first.joinable()) first.join();
    taker.reset();
    b.reset();
    a.reset();
    unsetenv("TOLLOMAR_TASK_FOLDERS");
  }

  std::string Document() const { return shared.file("d1.pdf"); }
  std::string Task() { return db->Query("SELECT statusid FROM tasks WHERE id = 1"); }
  std::string Record() const { return shared.file(TolPro::PlacementRecord::NameFor(1, 1)); }
  // The names in `folder`, sorted.
  static std::vector<std::string> FilesOf(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
      names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }

  // The first holder's lease goes: its session ends (PostgreSQL), or its
  // lock file goes (a clean-up of the claims folder).
  void CutLease() {
    if (Postgres()) {
      const std::string holder =
          db->Query("SELECT pid FROM pg_locks WHERE locktype = 'advisory' AND objid = 1 AND granted");
      ASSERT_FALSE(holder.empty());
      EndBackend(*db, holder);
      return;
    }
    struct stat file {};
    ASSERT_EQ(0, stat(dbFolder_.file("tasks.db").c_str(), &file));
    const std::string lease = std::string(std::getenv("TOLLOMAR_CLAIMS_DIR")) + "/tolpro-" +
                              std::to_string(file.st_dev) + "-" + std::to_string(file.st_ino) + "-node1.lock";
    ASSERT_EQ(0, unlink(lease.c_str()));
  }
  // The lease cut and taken at once by another holder, which gives it up
  // again when the second instance starts.
  void CutAndTakeLease() {
    CutLease();
    taker.reset(new Taker(*db));
    ASSERT_EQ(NodeLease::Result::Held, taker->lease.Acquire(taker->database, 1, W(db->dsn())));
  }
  // The second instance starts on the node (`shape` before its start),
  // configured as the first or by `own`.
  void StartSecond(const std::function<void(TestTolProEngine&)>& shape = nullptr,
                   const ServiceTest::Change& own = nullptr) {
    taker.reset();
    b.reset(new HandOverInstance());
    ASSERT_EQ(0, b->StartTolPro(*db, 1, own ? own : configure, shape));
    b->tolpro->GetWorker()->SetWaitForTest([](int) {});
  }
  // Cycles of the second instance until the task is no longer new.
  void SecondWorks() {
    for (int cycle = 0; cycle < 5 && Task() == "1"; ++cycle) b->tolpro->GetWorker()->RunGuardedCycle();
  }
  // The first instance's cycle on a thread of its own, as its worker runs.
  void FirstCycleOnItsThread() {
    first = std::thread([this] { a->tolpro->GetWorker()->RunGuardedCycle(); });
  }
  // The first instance starts again once the second is gone, and runs a
  // cycle.
  void FirstStartsAgain() {
    b->core.reset();
    a->core.reset();
    CBaseEngine::SetTempRootForTest(W(a->home.path() + "/tmp"));
    a->events.Clear();
    ASSERT_EQ(0, a->StartTolPro(*db, 1));
    a->tolpro->GetWorker()->SetWaitForTest([](int) {});
    a->tolpro->GetWorker()->RunGuardedCycle();
    EXPECT_EQ(0, a->tolpro->GetWorker()->GetExceptionCounter());
  }
  static int Told(const HandOverInstance& instance, NodeMessages::Id id) {
    int count = 0;
    for (const Event& e : instance.events.All())
      if (std::regex_match(e.message, toltest::CataloguePattern(NodeMessages::Text(id)))) ++count;
    return count;
  }

  // A holder of the node on a session of its own, without an engine.
  struct Taker {
    explicit Taker(TestDatabase& db)
        : database(W(db.dsn()), W(db.user()), W(db.password()), Tollomar::Odbc::Limits(),
                   ostrelapi::core::StopToken::Never()) {
      std::string error;
      EXPECT_TRUE(database.Open(&error)) << error;
    }
    TaskQueue::TaskDatabase database;
    NodeLease lease;
  };

  // The instances' configuration beyond the quiet one.
  ServiceTest::Change configure;

  static TestDatabase* server_;
  static std::string skip_;
  toltest::TempDir dbFolder_{"tol-handover-db"};
  std::unique_ptr<TestDatabase> sqlite_;
  toltest::TempDir shared{"tol-handover"};
  TestDatabase* db = nullptr;
  std::unique_ptr<HandOverInstance> a;
  std::unique_ptr<HandOverInstance> b;
  std::unique_ptr<Taker> taker;
  HandOverGate gate;
  std::thread first;
};

TestDatabase* HandOver::server_ = nullptr;
std::string HandOver::skip_;

// The first holder's lease goes at a point of its signing, and another
// holder takes the node at once.
class LeaseLost : public HandOver, public ::testing::WithParamInterface<std::tuple<bool, LeaseHold>> {
 public:
  bool Postgres() const override { return std::get<0>(GetParam()); }
  void SetUp() override {
    HandOver::SetUp();
    if (HasFatalFailure() || IsSkipped()) return;
    const std::function<void()> cut = [this] { CutAndTakeLease(); };
    switch (std::get<1>(GetParam())) {
      case LeaseHold::BeforeSigning:
        a->tolpro->beforeSigning = cut;
        break;
      case LeaseHold::BeforePlacing:
        a->tolpro->afterSigning = cut;
        break;
      case LeaseHold::AfterTheLastCheck:
        a->tolpro->beforePlacing = cut;
        break;
      case LeaseHold::AfterPlacing:
        // As a kill right after the placement leaves it.
        a->tolpro->afterPlacing = cut;
        break;
    }
  }
};
using LeaseLostBeforePlacing = LeaseLost;
using LeaseLostAfterTheLastCheck = LeaseLost;

class NodeHandOver : public HandOver, public ::testing::WithParamInterface<bool> {
 public:
  bool Postgres() const override { return GetParam(); }
};

// On SQLite, the first holder's write in progress (held right before its
// commit) keeps its write lock past a new holder's busy wait.
class HeldInItsCommit : public HandOver {
 public:
  bool Postgres() const override { return false; }
  void TearDown() override {
    gate.Open();
    if (first.joinable()) first.join();
    Tollomar::Odbc::SetBeforeCommitForTest(nullptr);
    HandOver::TearDown();
  }
};

// Task 1 names a JPEG that the instances convert: its signed PDF goes
// beside it ("<image>.pdf"), the image stays as it is.
class ConvertedImage : public HandOver, public ::testing::WithParamInterface<bool> {
 public:
  ConvertedImage() {
    configure = [](CConfiguration& c) { c.GetSignatureMode()->SetImageMode(40); };
  }
  bool Postgres() const override { return GetParam(); }
  void SetUp() override {
    HandOver::SetUp();
    if (HasFatalFailure() || IsSkipped()) return;
    db->Exec("DELETE FROM tasks");
    toltest::WriteFile(Image(), toltest::ReadFile(toltest::TestDataDir() + "/ostrelapi/pdf/background.jpg"));
    db->Exec("INSERT INTO tasks VALUES (1, 1, 7, 1, " + Lit(Image()) + ")");
  }
  std::string Image() const { return shared.file("scan.jpg"); }
  std::string Converted() const { return shared.file("scan.jpg.pdf"); }
};

TEST_P(LeaseLostBeforePlacing, TheSignatureIsDiscardedAndTheNextHolderSignsOnce) {
  a->tolpro->GetWorker()->RunGuardedCycle();
  // Nothing of the first holder's took the document's place.
  EXPECT_EQ(0, PdfSignatureCount(Document()));
  EXPECT_EQ("1", Task());
  EXPECT_EQ(1, Told(*a, NodeMessages::LEASE_LOST_BEFORE_PLACING));
  EXPECT_FALSE(a->tolpro->HasOpenRecord(1));
  EXPECT_FALSE(toltest::PathExists(Record()));

  StartSecond();
  if (HasFatalFailure()) return;
  SecondWorks();
  EXPECT_EQ("3", Task());
  EXPECT_EQ(1, PdfSignatureCount(Document()));
  EXPECT_EQ(0, Told(*b, NodeMessages::EARLIER_PLACEMENT));
  EXPECT_FALSE(toltest::PathExists(Record()));

  // Its next start has nothing to settle and claims nothing.
  toltest::LogCapture log;
  FirstStartsAgain();
  if (HasFatalFailure()) return;
  EXPECT_EQ("3", Task());
  EXPECT_EQ(1, PdfSignatureCount(Document()));
  EXPECT_EQ(0, a->events.Count(TaskQueueMessages::INTERRUPTED));
  EXPECT_FALSE(log.contains("already holds its outcome")) << log.all();
}

TEST_P(LeaseLostAfterTheLastCheck, AResultThatMayBeInPlaceIsNeverSignedOver) {
  // The first holder found its lease held right before placing; it goes
  // before the outcome is written.
  a->tolpro->GetWorker()->RunGuardedCycle();
  EXPECT_GT(a->tolpro->GetWorker()->GetExceptionCounter(), 0);
  EXPECT_EQ("1", Task());
  EXPECT_EQ(1, PdfSignatureCount(Document()));
  EXPECT_EQ(1, Told(*a, NodeMessages::LEASE_LOST_AFTER_PLACING));
  EXPECT_TRUE(a->tolpro->HasOpenRecord(1));
  EXPECT_TRUE(toltest::PathExists(Record()));

  StartSecond();
  if (HasFatalFailure()) return;
  SecondWorks();
  EXPECT_EQ("4", Task());
  EXPECT_EQ(1, PdfSignatureCount(Document()));
  EXPECT_EQ(1, Told(*b, NodeMessages::EARLIER_PLACEMENT));
  EXPECT_EQ(0, b->events.Count(10243));
  EXPECT_FALSE(toltest::PathExists(Record()));

  // The first holder, started again, finds the task settled by the next
  // holder and does not take that write for its own.
  toltest::LogCapture log;
  FirstStartsAgain();
  if (HasFatalFailure()) return;
  EXPECT_EQ("4", Task());
  EXPECT_EQ(1, PdfSignatureCount(Document()));
  EXPECT_FALSE(a->tolpro->HasOpenRecord(1));
  EXPECT_FALSE(log.contains("already holds its outcome")) << log.all();
  EXPECT_TRUE(log.contains("Task 1 was no longer new")) << log.all();
  EXPECT_EQ(1, a->events.Count(TaskQueueMessages::STATUS_CHANGED));
}

TEST_P(NodeHandOver, AHolderStoppedAfterItsLastCheckReplacesNothingWhenItGoesOn) {
  // Stopped right after its check found the lease held (a signal, say);
  // the next holder signs the task meanwhile.
  a->tolpro->beforePlacing = [this] { gate.Arrive(); };
  FirstCycleOnItsThread();
  ASSERT_TRUE(gate.WaitArrived());
  CutLease();
  StartSecond();
  if (HasFatalFailure()) return;
  SecondWorks();
  EXPECT_EQ("3", Task());
  gate.Open();
  first.join();

  EXPECT_EQ(1, PdfSignatureCount(Document()));
  EXPECT_EQ("3", Task());
  EXPECT_EQ(1, Told(*a, NodeMessages::LEASE_LOST_BEFORE_PLACING));
  EXPECT_FALSE(a->tolpro->HasOpenRecord(1));
  EXPECT_FALSE(toltest::PathExists(Record()));

  toltest::LogCapture log;
  FirstStartsAgain();
  if (HasFatalFailure()) return;
  EXPECT_EQ("3", Task());
  EXPECT_EQ(1, PdfSignatureCount(Document()));
  EXPECT_FALSE(log.contains("already holds its outcome")) << log.all();
}

TEST_P(NodeHandOver, AStoppedHoldersLateResultAndTheNextHoldersNeverBothTakeThePlace) {
  // The first holder passed its last check and stops there; the second
  // finds its record, signs the same file and is held before placing,
  // while the first goes on and places first.
  a->tolpro->beforePlacing = [this] { gate.Arrive(); };
  FirstCycleOnItsThread();
  ASSERT_TRUE(gate.WaitArrived());
  CutLease();
  StartSecond([this](TestTolProEngine& e) {
    e.afterSigning = [this] {
      gate.Open();
      first.join();
    };
  });
  if (HasFatalFailure()) return;
  SecondWorks();

  EXPECT_EQ(1, PdfSignatureCount(Document()));
  EXPECT_EQ(1, Told(*a, NodeMessages::LEASE_LOST_AFTER_PLACING));
  // The second holder's result found another file in the document's place.
  EXPECT_EQ("4", Task());
  EXPECT_EQ(1, b->events.Count(10243));
  EXPECT_FALSE(toltest::PathExists(Record()));
}

TEST_P(NodeHandOver, AStoppedHoldersLateResultIsNeverJoinedByASignatureBesideTheDocument) {
  // The first holder passed its last check and stops there; the second,
  // configured to sign PDFs detached, finds its record while the document
  // is still the file it names.
  a->tolpro->beforePlacing = [this] { gate.Arrive(); };
  FirstCycleOnItsThread();
  ASSERT_TRUE(gate.WaitArrived());
  CutLease();
  StartSecond(nullptr, [](CConfiguration& c) { c.GetSignatureMode()->SetPDFMode(10); });
  if (HasFatalFailure()) return;
  SecondWorks();
  gate.Open();
  first.join();

  // The first holder's late result took the document's place: nothing
  // of the second's stands beside it.
  EXPECT_EQ(1, PdfSignatureCount(Document()));
  EXPECT_EQ(std::vector<std::string>{"d1.pdf"}, FilesOf(shared.path()));
  EXPECT_EQ("4", Task());
  EXPECT_EQ(1, Told(*b, NodeMessages::EARLIER_STILL_PLACING));
}

TEST_P(ConvertedImage, ItsSignedPdfBesideTheImageIsNeverMadeAgain) {
  // The first holder's lease goes right after its PDF of the image was
  // placed (as a kill there leaves it); the image is the file its record
  // names.
  a->tolpro->afterPlacing = [this] { CutAndTakeLease(); };
  a->tolpro->GetWorker()->RunGuardedCycle();
  ASSERT_EQ(1, PdfSignatureCount(Converted()));
  EXPECT_EQ("1", Task());
  EXPECT_TRUE(toltest::PathExists(Record()));
  const std::string placed = toltest::ReadFile(Converted());

  StartSecond();
  if (HasFatalFailure()) return;
  SecondWorks();
  EXPECT_EQ("4", Task());
  EXPECT_EQ(1, Told(*b, NodeMessages::EARLIER_PLACEMENT));
  EXPECT_EQ(0, b->events.Count(10243));
  EXPECT_TRUE(placed == toltest::ReadFile(Converted()));
  EXPECT_FALSE(toltest::PathExists(Record()));
}

TEST_P(NodeHandOver, ADocumentReplacedAfterThePlacementIsNotTakenForTheFileTheRecordNames) {
  // The first holder's lease goes right after its result took the
  // document's place; then the document's owner replaces it with a new
  // file, which the file system may give the inode number of the file
  // signed (free again once the first holder closed it).
  struct stat signedFile {};
  ASSERT_EQ(0, stat(Document().c_str(), &signedFile));
  a->tolpro->afterPlacing = [this] { CutAndTakeLease(); };
  a->tolpro->GetWorker()->RunGuardedCycle();
  ASSERT_EQ(1, PdfSignatureCount(Document()));
  ASSERT_TRUE(toltest::PathExists(Record()));
  bool reused = false;
  const std::string next = shared.file("next.pdf");
  for (int attempt = 0; attempt < 200 && !reused; ++attempt) {
    enginetest::WritePdf(next);
    struct stat made {};
    ASSERT_EQ(0, stat(next.c_str(), &made));
    reused = made.st_ino == signedFile.st_ino;
    const std::string kept = shared.file("kept-" + std::to_string(attempt) + ".pdf");
    ASSERT_EQ(0, rename(next.c_str(), reused ? Document().c_str() : kept.c_str()));
  }
  // Another process on the same file system may take the number first.
  if (!reused) TOL_SKIP_BY_DESIGN("no new file got the inode number of the file signed");

  StartSecond();
  if (HasFatalFailure()) return;
  SecondWorks();
  EXPECT_EQ("4", Task());
  EXPECT_EQ(0, PdfSignatureCount(Document()));
  EXPECT_EQ(1, Told(*b, NodeMessages::EARLIER_PLACEMENT));
}

TEST_P(NodeHandOver, AResultPlacedBeforeTheRoadFailedIsNeverTakenForADiscardedOne) {
  // The first holder's result takes the document's place, then its lease
  // goes and the road fails after all (an error after the placement).
  a->tolpro->afterPlacing = [this] {
    CutAndTakeLease();
    throw std::runtime_error("after the placement");
  };
  a->tolpro->GetWorker()->RunGuardedCycle();
  ASSERT_EQ(1, PdfSignatureCount(Document()));
  EXPECT_EQ("1", Task());
  EXPECT_EQ(0, Told(*a, NodeMessages::LEASE_LOST_BEFORE_PLACING));
  EXPECT_TRUE(toltest::PathExists(Record()));

  StartSecond();
  if (HasFatalFailure()) return;
  SecondWorks();
  EXPECT_EQ("4", Task());
  EXPECT_EQ(1, PdfSignatureCount(Document()));
  EXPECT_EQ(1, Told(*b, NodeMessages::EARLIER_PLACEMENT));
}

TEST_F(HeldInItsCommit, ANewHolderThatCannotWaitItOutEndsItsStart) {
  // The first holder checked its lease inside its write and waits right
  // before the commit; then its lock file goes.
  std::atomic<bool> armed{true};
  Tollomar::Odbc::SetBeforeCommitForTest([&](Tollomar::Odbc::Call&) {
    if (armed.exchange(false)) gate.Arrive();
  });
  FirstCycleOnItsThread();
  ASSERT_TRUE(gate.WaitArrived());
  CutLease();

  // The second instance takes the lease but cannot wait out that write:
  // it does not start, says why, and blames no connection data.
  b.reset(new HandOverInstance());
  EXPECT_NE(0, b->StartTolPro(*db, 1));
  EXPECT_EQ(nullptr, b->tolpro->GetWorker());
  ASSERT_EQ(1, b->events.Count(TaskQueueMessages::NODE_LEASE_FAILED));
  EXPECT_NE(std::string::npos,
            b->events.Of(TaskQueueMessages::NODE_LEASE_FAILED)[0].message.find("database is locked"));
  EXPECT_EQ(0, b->events.Count(10312));
  EXPECT_EQ(0, b->events.Count(TaskQueueMessages::NODE_TAKEN));

  // The first holder's write, checked while it held the node, ends.
  gate.Open();
  first.join();
  EXPECT_EQ("3", Task());
  EXPECT_EQ(1, PdfSignatureCount(Document()));
}

std::string HoldName(const ::testing::TestParamInfo<std::tuple<bool, LeaseHold>>& info) {
  return std::string(std::get<0>(info.param) ? "PostgreSQL" : "SQLite") + "_" +
         kHoldNames[static_cast<int>(std::get<1>(info.param))];
}

std::string DatabaseName(const ::testing::TestParamInfo<bool>& info) {
  return info.param ? "PostgreSQL" : "SQLite";
}

INSTANTIATE_TEST_SUITE_P(Databases, LeaseLostBeforePlacing,
                         ::testing::Combine(::testing::Values(false, true),
                                            ::testing::Values(LeaseHold::BeforeSigning,
                                                              LeaseHold::BeforePlacing)),
                         HoldName);
INSTANTIATE_TEST_SUITE_P(Databases, LeaseLostAfterTheLastCheck,
                         ::testing::Combine(::testing::Values(false, true),
                                            ::testing::Values(LeaseHold::AfterTheLastCheck,
                                                              LeaseHold::AfterPlacing)),
                         HoldName);
INSTANTIATE_TEST_SUITE_P(Databases, NodeHandOver, ::testing::Values(false, true), DatabaseName);
INSTANTIATE_TEST_SUITE_P(Databases, ConvertedImage, ::testing::Values(false, true), DatabaseName);

}  // namespace
