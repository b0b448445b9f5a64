// A task write whose database session ends between the write and its
// commit, on PostgreSQL (the driver then reports the commit as done): the
// write counts only once the database confirmed it, so the journal keeps
// the outcome and the next cycle writes it, for the outcomes of both
// engines and for the settling of an interrupted task. The document is
// signed once.
#include <sys/stat.h>

#include <atomic>
#include <filesystem>

#include "TaskQueueTestSupport.h"
#include "engines/SOAP/SOAPEngineWorker.h"
#include "engines/TaskQueue/TaskJournal.h"
#include "engines/TollomarPro/TolProEngineWorker.h"
#include "support/HeldLayout.h"
#include "support/MissingSoftware.h"

using namespace taskqueuetest;

namespace {

struct CommitCase {
  const char* name;
  bool soap;  // else TOLPRO
  // Task 5 as a kill left it: its status (SOAP: claimed), and what the
  // settling of its open journal record makes of it.
  const char* interrupted;
  const char* settled;
  // Task 1, new: its status while its outcome waits, and the outcome.
  const char* waiting;
  const char* signed_;
};

class UnconfirmedCommit : public OnPostgres<> {
 public:
  void TearDown() override { Tollomar::Odbc::SetBeforeCommitForTest(nullptr); }

  // The session of the commits after the first `passing` ones is ended
  // before it commits, `count` times.
  void EndSessionsBeforeCommit(int passing, int count) {
    passing_ = passing;
    toEnd_ = count;
    ended_ = 0;
    Tollomar::Odbc::SetBeforeCommitForTest([this](Tollomar::Odbc::Call& call) {
      if (passing_-- > 0 || toEnd_ <= 0) return;
      --toEnd_;
      // Ended, and waited for until it is gone (a failure of psql fails
      // the test).
      EndSession(*server_, call);
      ++ended_;
    });
  }
  // Starts the engine of the case: task 1 new (a PDF), task 5
  // interrupted by a kill (an intent in the journal, no outcome).
  void Start(const CommitCase& c) {
    server_->Exec("DROP TABLE IF EXISTS dbinfo, engines, tasks, sites, queues");
    std::filesystem::remove_all(home.file("state"));
    document = c.soap ? Spool("a.pdf") : home.file("a.pdf");
    enginetest::WritePdf(document);
    const std::string claim = "claim 0123456789abcdef-1";
    {
      // No core runs yet: the journal's folder held as its layout would.
      const toltest::HeldLayout held({home.file("state")});
      TaskQueue::TaskJournal journal;
      ASSERT_TRUE(journal.Open(TaskQueue::TaskJournal::PathFor(
          W(home.path()), c.soap ? "soap" : "tolpro", W((c.soap ? "engine1@" : "node1@") + server_->dsn()))));
      ASSERT_TRUE(journal.WriteClaim(5, c.soap ? std::vector<wxString>{"2", "2024-03-01 10:00:00", "0", W(claim)}
                                               : std::vector<wxString>{}));
      ASSERT_TRUE(journal.MarkSigning(5));
    }
    if (c.soap) {
      CreateProcessTables(*server_, 14);
      InsertEngine(*server_, 1, Spool());
      InsertTask(*server_, 1, 1, 2, {{"localfilename", Lit("a.pdf")}});
      InsertTask(*server_, 5, 1, 4, {{"localfilename", Lit("a.pdf")}, {"remotemsg", Lit(claim)}});
      ASSERT_EQ(0, StartSoap(*server_));
      worker = soap->GetWorker();
      engine = soap;
    } else {
      CreateNodeTables(*server_);
      server_->Exec("INSERT INTO sites VALUES (1, 'Main')");
      server_->Exec("INSERT INTO engines VALUES (1, 'Node A', 'first node', 0)");
      server_->Exec("INSERT INTO tasks VALUES (1, 1, 7, 1, " + Lit(document) + "), (5, 1, 7, 1, " +
                    Lit(document) + ")");
      ASSERT_EQ(0, StartTolPro(*server_, 1));
      worker = tolpro->GetWorker();
      engine = tolpro;
    }
    worker->SetWaitForTest([](int) {});
  }
  // One cycle in which the write after `passing` commits and its retry on
  // a new session both lose their commit: the cycle fails.
  void CycleLosingTheCommit(int passing) {
    EndSessionsBeforeCommit(passing, 2);
    worker->RunGuardedCycle();
    EXPECT_EQ(2, ended_);
    EXPECT_GT(worker->GetExceptionCounter(), 0);
  }
  // "<status of task 1>|<status of task 5>"
  std::string Statuses() {
    return server_->Query("SELECT string_agg(CAST(statusid AS text), '|' ORDER BY id) FROM tasks");
  }

  std::atomic<int> passing_{0};
  std::atomic<int> toEnd_{0};
  std::atomic<int> ended_{0};
  std::string document;
  TaskQueue::TaskQueueWorker* worker = nullptr;
  TaskQueue::TaskQueueEngine* engine = nullptr;
};

TEST_F(UnconfirmedCommit, TheJournalKeepsTheWriteUntilTheDatabaseConfirmsIt) {
  const std::vector<CommitCase> cases = {
      {"SOAP", true, "4", "7", "4", "6"},
      {"TOLPRO", false, "1", "4", "1", "3"},
  };
  for (const CommitCase& c : cases) {
    SCOPED_TRACE(c.name);
    Start(c);
    if (HasFatalFailure()) return;
    const std::string start = std::string(c.soap ? "2|" : "1|") + c.interrupted;
    // The settling of the interrupted task first.
    CycleLosingTheCommit(0);
    EXPECT_EQ(start, Statuses());
    EXPECT_TRUE(engine->HasOpenRecord(5));
    // Then the outcome of the new task (SOAP: after its claim).
    CycleLosingTheCommit(c.soap ? 2 : 1);
    EXPECT_EQ(std::string(c.waiting) + "|" + c.settled, Statuses());
    EXPECT_FALSE(engine->HasOpenRecord(5));
    EXPECT_TRUE(engine->HasOpenRecord(1));
    EXPECT_EQ(1, events.Count(TaskQueueMessages::INTERRUPTED));

    worker->RunGuardedCycle();
    EXPECT_EQ(0, worker->GetExceptionCounter());
    EXPECT_EQ(std::string(c.signed_) + "|" + c.settled, Statuses());
    EXPECT_FALSE(engine->HasOpenRecord(1));
    EXPECT_EQ(1, PdfSignatureCount(document));
    EXPECT_EQ(1, events.Count(TaskQueueMessages::INTERRUPTED));
    core.reset();
    events.Clear();
  }
}

}  // namespace
