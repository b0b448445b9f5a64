// A client withdraws a node task while it is signed, queues the same file
// again under the same id (an SQLite table without AUTOINCREMENT gives it
// id 1 again) and may put a new version of the file there: the withdrawn
// task's outcome lands on the new row only while the file is still its
// document or the result it placed. Otherwise the discard is told, the
// new row stays new and is signed by its own road, before the placement,
// after it, when the outcome is settled after a kill or a restart, and
// when the client's transaction makes the outcome's write wait and retry.
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <stdexcept>

#include "../TaskQueue/TaskQueueTestSupport.h"
#include "engines/TaskQueue/TaskDatabase.h"
#include "engines/TollomarPro/PlacementRecord.h"
#include "engines/TollomarPro/TolProEngineWorker.h"
#include "support/AtAnyExit.h"

using namespace taskqueuetest;

namespace {

// When the client acts.
enum class Moment {
  // After the signing, before the result is placed.
  BeforePlacing,
  // After the result was placed, before the outcome is written.
  AfterPlacing,
  // The instance is killed right after the placement; the client acts
  // before the next start.
  KilledAfterPlacing,
  // The instance is killed while it signs; the client acts before the
  // next start.
  KilledWhileSigning,
  // The outcome's write fails after the placement and waits in the
  // journal; the client acts before the next start.
  OutcomeInTheJournal,
  // After the placement the client withdraws and queues the task in one
  // transaction, which the outcome's write waits on until it gives up;
  // while the session is opened again the client does the file and
  // commits, and the write is tried once more.
  InTheClientsTransaction
};

// What the client does to the file besides queueing it again.
enum class File { Untouched, RenamedOver, RewrittenInPlace, ModesChanged };

struct RequeueCase {
  const char* name;
  Moment when;
  File file;
  // The new row once the withdrawn task was settled: "1" left for its own
  // signing, else the withdrawn task's outcome.
  const char* settled;
  // An outcome was discarded, and told (a task whose signing a kill cut
  // short has none: it is taken up again).
  bool discarded;
  // Its status in the end, and the end's signatures in the file.
  const char* last;
};

class RequeuedFile : public ServiceTest {
 public:
  void SetUp() override {
    db = MakeSqlite(home.path());
    CreateNodeTables(*db);
    db->Exec("INSERT INTO sites VALUES (1, 'Main')");
    db->Exec("INSERT INTO engines VALUES (1, 'Node A', 'first node', 0)");
    db->Exec("INSERT INTO queues VALUES (7, 'Sales', 'North')");
    mkdir(home.file("docs").c_str(), 0755);
  }
  std::string Document() const { return home.file("docs/invoice.pdf"); }
  std::string Record() const { return home.file("docs/" + ::TolPro::PlacementRecord::NameFor(1, 1)); }
  std::string Task() { return db->Query("SELECT statusid FROM tasks WHERE id = 1"); }
  void Queue() { db->Exec("INSERT INTO tasks VALUES (1, 1, 7, 1, " + Lit(Document()) + ")"); }

  bool Start() {
    if (StartTolPro(*db, 1) != 0 || tolpro == nullptr) return false;
    tolpro->GetWorker()->SetWaitForTest([](int) {});
    return true;
  }
  void Cycle() { tolpro->GetWorker()->RunGuardedCycle(); }

  // The client withdraws task 1, queues its file again under id 1 and
  // does `file` to it.
  void Requeue(File file) {
    db->Exec("DELETE FROM tasks WHERE id = 1");
    Queue();
    Change(file);
  }
  void Change(File file) {
    if (file == File::RenamedOver) {
      enginetest::WritePdf(Document() + ".new");
      ASSERT_EQ(0, std::rename((Document() + ".new").c_str(), Document().c_str()));
    } else if (file == File::RewrittenInPlace) {
      // The same inode, the unsigned bytes again.
      enginetest::WritePdf(Document());
    } else if (file == File::ModesChanged) {
      // As a backup tool may: the change time moves, the bytes stay.
      ASSERT_EQ(0, chmod(Document().c_str(), 0600));
    }
  }

  // Starts an instance in a child process and runs a cycle in which
  // `kill` (a hook of the engine) ends the process as a kill would. The
  // child's exit status: 9 killed at the hook.
  int RunUntilKilled(std::function<void()> TestTolProEngine::*hook) {
    fflush(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
      if (!Start()) _exit(2);
      (tolpro->*hook) = [] { _exit(9); };
      Cycle();
      _exit(1);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  std::unique_ptr<TestDatabase> db;
};

TEST_F(RequeuedFile, TheWithdrawnTasksOutcomeLandsOnlyWhileTheFileIsItsWork) {
  const RequeueCase cases[] = {
      {"new version before placing", Moment::BeforePlacing, File::RenamedOver, "1", true, "3"},
      {"same bytes rewritten before placing", Moment::BeforePlacing, File::RewrittenInPlace, "1", true, "3"},
      {"new version after placing", Moment::AfterPlacing, File::RenamedOver, "1", true, "3"},
      {"signed file overwritten after placing", Moment::AfterPlacing, File::RewrittenInPlace, "1", true, "3"},
      {"new version after a kill after placing", Moment::KilledAfterPlacing, File::RenamedOver, "1", true,
       "3"},
      {"new version after a kill while signing", Moment::KilledWhileSigning, File::RenamedOver, "1", false,
       "3"},
      {"new version while the outcome waits", Moment::OutcomeInTheJournal, File::RenamedOver, "1", true, "3"},
      {"new version in the client's transaction", Moment::InTheClientsTransaction, File::RenamedOver, "1",
       true, "3"},
      // The very same file: taken for the withdrawn one.
      {"untouched before placing", Moment::BeforePlacing, File::Untouched, "3", false, "3"},
      {"untouched after placing", Moment::AfterPlacing, File::Untouched, "3", false, "3"},
      {"modes changed after placing", Moment::AfterPlacing, File::ModesChanged, "3", false, "3"},
      {"untouched after a kill after placing", Moment::KilledAfterPlacing, File::Untouched, "4", false, "4"},
      {"untouched while the outcome waits", Moment::OutcomeInTheJournal, File::Untouched, "3", false, "3"},
      {"untouched in the client's transaction", Moment::InTheClientsTransaction, File::Untouched, "3", false,
       "3"},
  };
  for (const RequeueCase& c : cases) {
    SCOPED_TRACE(c.name);
    db->Exec("DELETE FROM tasks");
    std::remove(Document().c_str());
    enginetest::WritePdf(Document());
    Queue();

    std::atomic<bool> refuseCommits{false};
    bool acted = false;
    // The hooks see this scope: they and the engine that holds some end with it.
    toltest::OnExit atExit([&] {
      Tollomar::Odbc::SetBeforeCommitForTest(nullptr);
      core.reset();
      tolpro = nullptr;
      events.Clear();
    });
    Tollomar::Odbc::SetBeforeCommitForTest([&](Tollomar::Odbc::Call&) {
      if (refuseCommits) throw std::runtime_error("the commit is refused");
    });
    const auto act = [&] {
      if (!acted) Requeue(c.file);
      acted = true;
    };
    std::unique_ptr<ClientTransaction> client;
    switch (c.when) {
      case Moment::InTheClientsTransaction:
        ASSERT_TRUE(Start());
        tolpro->afterPlacing = [&] {
          if (client) return;
          client.reset(
              new ClientTransaction(*db, {"DELETE FROM tasks WHERE id = 1",
                                          "INSERT INTO tasks VALUES (1, 1, 7, 1, " + Lit(Document()) + ")"}));
          ASSERT_TRUE(client->Open());
        };
        // The write gave up on the lock: the file and the commit come
        // before it is tried again.
        tolpro->afterOpen = [&] {
          if (!client || acted) return;
          acted = true;
          EXPECT_TRUE(client->Commit([&] { Change(c.file); }));
        };
        Cycle();
        tolpro->afterOpen = nullptr;
        break;
      case Moment::BeforePlacing:
      case Moment::AfterPlacing:
        ASSERT_TRUE(Start());
        (c.when == Moment::BeforePlacing ? tolpro->afterSigning : tolpro->afterPlacing) = act;
        Cycle();
        break;
      case Moment::KilledAfterPlacing:
      case Moment::KilledWhileSigning:
        ASSERT_EQ(9, RunUntilKilled(c.when == Moment::KilledAfterPlacing ? &TestTolProEngine::afterPlacing
                                                                         : &TestTolProEngine::afterSigning));
        EXPECT_EQ(c.when == Moment::KilledAfterPlacing ? 1 : 0, PdfSignatureCount(Document()));
        act();
        ASSERT_TRUE(Start());
        tolpro->ProcessPendingOutcomes();
        break;
      case Moment::OutcomeInTheJournal:
        ASSERT_TRUE(Start());
        tolpro->afterPlacing = [&] { refuseCommits = true; };
        Cycle();
        EXPECT_TRUE(tolpro->HasOpenRecord(1));
        refuseCommits = false;
        core.reset();
        tolpro = nullptr;
        act();
        ASSERT_TRUE(Start());
        tolpro->ProcessPendingOutcomes();
        break;
    }
    ASSERT_TRUE(acted);
    // The withdrawn task is settled: its outcome on the new row only while
    // the file is still its document or its result.
    EXPECT_EQ(c.settled, Task());
    EXPECT_FALSE(tolpro->HasOpenRecord(1));
    EXPECT_FALSE(toltest::PathExists(Record()));
    const std::vector<Event> told = events.Of(TaskQueueMessages::DOCUMENT_REPLACED);
    ASSERT_EQ(c.discarded ? 1u : 0u, told.size());
    if (c.discarded) {
      EXPECT_EQ(EVENT_WARNING, told[0].severity);
      EXPECT_EQ(Document(), told[0].file);
      EXPECT_NE(std::string::npos, told[0].message.find("task 1 ")) << told[0].message;
    }
    if (std::string(c.settled) == "1") {
      EXPECT_EQ(0, PdfSignatureCount(Document()));
    }
    EXPECT_EQ(std::string(c.settled) == "4" ? 1 : 0, events.Count(TaskQueueMessages::INTERRUPTED));
    EXPECT_EQ(0, events.Count(TaskQueueMessages::ROW_GONE) +
                     events.Count(TaskQueueMessages::ROW_GONE_BEFORE_PLACING));

    // The new task by its own road, signed once.
    for (int cycle = 0; cycle < 3 && Task() == "1"; ++cycle) Cycle();
    EXPECT_EQ(c.last, Task());
    EXPECT_EQ(1, PdfSignatureCount(Document()));
    EXPECT_EQ(0, tolpro->GetWorker()->GetExceptionCounter());
    EXPECT_FALSE(toltest::PathExists(Record()));
  }
}

}  // namespace
