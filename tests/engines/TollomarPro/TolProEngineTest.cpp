// The node engine and its worker on an SQLite node database: the look-ups
// at initialisation, the queue list, the node status through the life
// cycle, the signing of the node's tasks, the lease on the node and the
// writes it fences, the placement record an earlier holder left, and the
// journal of a crashed run.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <regex>
#include <thread>

#include "../TaskQueue/TaskQueueTestSupport.h"
#include "config/entities/CTolProNodeDescriptor.h"
#include "core/CMsg.h"
#include "engines/TaskQueue/TaskJournal.h"
#include "engines/TollomarPro/NodeLease.h"
#include "engines/TollomarPro/NodeMessages.h"
#include "engines/TollomarPro/PlacementRecord.h"
#include "engines/TollomarPro/TolProEngineWorker.h"
#include "engines/base/CEngineFactory.h"
#include "engines/base/entities/SignResultDescriptor.h"
#include "support/CataloguePattern.h"
#include "support/OdbcSetup.h"
#include "util/UniqueFd.h"

namespace taskqueuetest::tolproenginetest {

using Tollomar::Configuration::CConfiguration;

namespace {

class TolPro : public ServiceTest {
 public:
  void SetUp() override {
    db = MakeSqlite(home.path());
    CreateNodeTables(*db);
    db->Exec("INSERT INTO sites VALUES (1, 'Main')");
    db->Exec("INSERT INTO engines VALUES (1, 'Node A', 'first node', 0), (2, 'Node B', 'second node', 0)");
    db->Exec("INSERT INTO queues VALUES (7, 'Sales', 'North'), (8, CAST(X'4DFC6C6C6572' AS TEXT), 'Süd')");
    mkdir(home.file("docs").c_str(), 0755);
  }
  bool Start(int node = 1) {
    if (StartTolPro(*db, node) != 0 || tolpro == nullptr) return false;
    tolpro->GetWorker()->SetWaitForTest([](int) {});
    return true;
  }
  bool Cycle() {
    tolpro->GetWorker()->RunGuardedCycle();
    return tolpro->GetWorker()->GetExceptionCounter() == 0;
  }
  std::string Node(int id) {
    return db->Query("SELECT statusid FROM engines WHERE id = " + std::to_string(id));
  }
  std::string Task(long long id) {
    return db->Query("SELECT statusid FROM tasks WHERE id = " + std::to_string(id));
  }
  void AddTask(long long id, int node, int status, const std::string& file, const std::string& queue = "7") {
    db->Exec("INSERT INTO tasks VALUES (" + std::to_string(id) + ", " + std::to_string(node) + ", " + queue +
             ", " + std::to_string(status) + ", " + (file.empty() ? std::string("NULL") : Lit(file)) + ")");
  }
  std::unique_ptr<TestDatabase> db;
};

TEST_F(TolPro, AnnouncesItselfAndKeepsTheNodeStatus) {
  ASSERT_TRUE(Start());
  for (int id : {10110, 10090, 10245, 10234, 10081}) EXPECT_EQ(1, events.Count(id)) << id;
  EXPECT_NE(std::string::npos, events.Of(10090)[0].message.find("location Main."))
      << events.Of(10090)[0].message;
  EXPECT_NE(std::string::npos, events.Of(10245)[0].message.find("knot Node A (first node)"));
  EXPECT_EQ("2", Node(1));
  EXPECT_EQ("0", Node(2));
  core->Pause();
  EXPECT_EQ("4", Node(1));
  core->Resume();
  EXPECT_EQ("2", Node(1));
  core->Stop();
  EXPECT_EQ("3", Node(1));
  core.reset();
  EXPECT_EQ("1", Node(1));
}

TEST_F(TolPro, QueueNamesAreReadAsLatin1) {
  db->Exec("INSERT INTO queues VALUES (7, 'Second', 'same id')");
  ASSERT_TRUE(Start());
  EXPECT_EQ("Sales(North)", S(tolpro->RetrieveQueueName(7)));
  EXPECT_EQ(wxString::FromUTF8("M\xc3\xbcller(S\xc3\x83\xc2\xbc"
                               "d)"),
            tolpro->RetrieveQueueName(8));
  EXPECT_EQ("<unknown>", S(tolpro->RetrieveQueueName(9)));
}

struct LookupCase {
  const char* name;
  std::string sql;
  std::vector<int> events;
};

TEST_F(TolPro, FailedLookUpsLeaveNoWorker) {
  const std::vector<LookupCase> cases = {
      {"no site", "DELETE FROM sites", {10312}},
      {"node without comment", "UPDATE engines SET comment = NULL WHERE id = 1", {10312}},
      {"no sites table", "ALTER TABLE sites RENAME TO gone", {10312}},
      {"queue without comment", "UPDATE queues SET comment = NULL WHERE id = 8", {10233}},
  };
  const std::map<std::string, std::string> cause = {
      {"node without comment", "The database of the signature instance could not be read: engines.comment is NULL"},
      {"no sites table", "no such table: sites"}};
  for (const LookupCase& c : cases) {
    SCOPED_TRACE(c.name);
    db->Exec(c.sql);
    const int started = StartTolPro(*db, 1, nullptr, [](TestTolProEngine& e) { e.runWorker = true; });
    for (int id : c.events) EXPECT_EQ(1, events.Count(id)) << id;
    // The cause, where the database gave one; never the card or its PIN.
    std::vector<std::string> said;
    for (const Event& e : events.All())
      if (e.message.find("could not be read: ") != std::string::npos) said.push_back(e.message);
    if (cause.count(c.name) != 0) {
      ASSERT_EQ(1u, said.size());
      EXPECT_NE(std::string::npos, said[0].find(cause.at(c.name))) << said[0];
    } else {
      EXPECT_TRUE(said.empty());
    }
    EXPECT_EQ(0, events.Count(10108));
    EXPECT_EQ(0, events.Count(10280));
    if (c.events.back() == 10312) {
      // Not initialised: no worker, the core says so.
      EXPECT_NE(0, started);
      EXPECT_EQ(1, events.Count(10131));
      EXPECT_EQ(nullptr, tolpro->GetWorker());
      EXPECT_EQ("3", Node(1));
    } else {
      // The queues read before the broken row stay.
      EXPECT_EQ(0, started);
      EXPECT_EQ("Sales(North)", S(tolpro->RetrieveQueueName(7)));
    }
    core.reset();
    events.Clear();
    db->Exec("DROP TABLE IF EXISTS gone; CREATE TABLE IF NOT EXISTS sites (id integer PRIMARY KEY, name " + db->Text() +
             "); DELETE FROM sites; INSERT INTO sites VALUES (1, 'Main'); UPDATE engines SET comment = 'first node'");
  }
}

TEST_F(TolPro, SignsOnlyTheNewTasksOfItsNode) {
  enginetest::WritePdf(home.file("docs/a.pdf"));
  toltest::WriteFile(home.file("docs/b.txt"), "text\n");
  toltest::TempDir outside("tol-outside");
  enginetest::WritePdf(outside.file("c.pdf"));
  AddTask(1, 1, 1, home.file("docs/a.pdf"));
  AddTask(2, 1, 1, home.file("docs/b.txt"), "42");
  AddTask(3, 2, 1, home.file("docs/a.pdf"));
  AddTask(4, 1, 3, home.file("docs/a.pdf"));
  AddTask(5, 1, 1, "");
  AddTask(6, 1, 1, outside.file("c.pdf"));
  AddTask(7, 1, 1, "docs/a.pdf");
  AddTask(8, 1, 1, home.file("docs/a.pdf"), "NULL");
  enginetest::WritePdf(home.file("docs/big.pdf"));
  AddTask(5000000000LL, 1, 1, home.file("docs/big.pdf"));
  ASSERT_TRUE(Start());
  ASSERT_TRUE(Cycle());

  EXPECT_EQ("3", Task(1));
  EXPECT_EQ("3", Task(2));
  EXPECT_EQ("1", Task(3));
  EXPECT_EQ("3", Task(4));
  EXPECT_EQ("4", Task(5));
  EXPECT_EQ("4", Task(6));
  EXPECT_EQ("4", Task(7));
  EXPECT_EQ("4", Task(8));
  EXPECT_EQ("3", Task(5000000000LL));
  EXPECT_EQ(1, PdfSignatureCount(home.file("docs/a.pdf")));
  EXPECT_EQ(1, PdfSignatureCount(home.file("docs/big.pdf")));
  EXPECT_EQ(0, PdfSignatureCount(outside.file("c.pdf")));
  EXPECT_TRUE(toltest::PathExists(home.file("docs/b.txt.p7s")));
  EXPECT_EQ(2, events.Count(TaskQueueMessages::PATH_REFUSED));
  EXPECT_EQ(2, events.Count(TaskQueueMessages::TASK_INCOMPLETE));

  std::vector<std::string> received;
  for (const Event& e : events.Of(10243)) received.push_back(e.message);
  ASSERT_EQ(3u, received.size());
  EXPECT_EQ("Document of client Sales(North), document ID = 1 receive.", received[0]);
  EXPECT_EQ("Document of client <unknown>, document ID = 2 receive.", received[1]);
  EXPECT_EQ("Document of client Sales(North), document ID = 5000000000 receive.", received[2]);

  // Nothing is selected again.
  events.Clear();
  ASSERT_TRUE(Cycle());
  EXPECT_EQ(0, events.Count(10243));
}

TEST_F(TolPro, PausedEngineLeavesTasksNew) {
  enginetest::WritePdf(home.file("docs/a.pdf"));
  AddTask(1, 1, 1, home.file("docs/a.pdf"));
  ASSERT_TRUE(Start());
  core->Pause();
  ASSERT_TRUE(Cycle());
  EXPECT_EQ("1", Task(1));
  core->Resume();
  ASSERT_TRUE(Cycle());
  EXPECT_EQ("3", Task(1));
}

TEST_F(TolPro, SecondInstanceOnTheNodeIsRefusedAndTouchesNothing) {
  ASSERT_TRUE(Start());
  EXPECT_EQ("2", Node(1));
  {
    // A second engine on the same node, as another process would run it.
    TestTolProEngine second;
    EXPECT_EQ(2, second.Initialize(core.get()));
    EXPECT_EQ(nullptr, second.GetWorker());
  }
  EXPECT_EQ(1, events.Count(TaskQueueMessages::NODE_TAKEN));
  EXPECT_NE(std::string::npos, events.Of(TaskQueueMessages::NODE_TAKEN)[0].message.find("node 1 "));
  // Nothing blames the connection data.
  EXPECT_EQ(0, events.Count(10312));
  // Neither at its start nor at its end did it write the node's status.
  EXPECT_EQ("2", Node(1));
}

TEST_F(TolPro, TheNodeIsLeasedInTheClaimsFolderWhereEveryInstanceMeets) {
  // A client that writes the task folder and locks the file the lease
  // once lived in keeps nobody off.
  const std::string clientLock = home.file(".tolpro-" + db->dsn() + "-node1.lock");
  toltest::WriteFile(clientLock, "");
  Tollomar::UniqueFd held(open(clientLock.c_str(), O_RDWR | O_CLOEXEC));
  ASSERT_EQ(0, flock(held.get(), LOCK_EX | LOCK_NB));
  ASSERT_TRUE(Start());
  EXPECT_EQ("2", Node(1));

  // The lease lies among the claims, named after the database file, so
  // that an instance reaching the same file through another data source
  // meets it; another node of the file is free.
  const std::string claims = std::getenv("TOLLOMAR_CLAIMS_DIR");
  struct stat file {};
  ASSERT_EQ(0, stat(home.file("tasks.db").c_str(), &file));
  const std::string lease =
      claims + "/tolpro-" + std::to_string(file.st_dev) + "-" + std::to_string(file.st_ino) + "-node1.lock";
  EXPECT_TRUE(toltest::PathExists(lease));
  const std::string other = db->dsn() + "-other";
  toltest::OdbcSetup::Get().AddSqliteDataSource(other, home.file("tasks.db"));
  TaskQueue::TaskDatabase database(W(other), wxString(), wxString(), Tollomar::Odbc::Limits(),
                                   ostrelapi::core::StopToken::Never());
  ASSERT_TRUE(database.Open(nullptr));
  NodeLease second;
  EXPECT_EQ(NodeLease::Result::Busy, second.Acquire(database, 1, W(other)));
  NodeLease otherNode;
  EXPECT_EQ(NodeLease::Result::Held, otherNode.Acquire(database, 2, W(other)));
  otherNode.Release();

  // A stopped instance gives the node up, and its file goes.
  core->Stop();
  core.reset();
  EXPECT_FALSE(toltest::PathExists(lease));
  EXPECT_EQ(NodeLease::Result::Held, second.Acquire(database, 1, W(other)));
}

TEST_F(TolPro, ALeaseWhoseFileWasRemovedIsNoLongerHeld) {
  ASSERT_TRUE(Start());
  ASSERT_TRUE(Cycle());
  // Made before the lease's file goes, so that it cannot take that file's
  // inode (the service's own files are known by identity).
  enginetest::WritePdf(home.file("docs/a.pdf"));
  // The lease's file goes (a clean-up of the claims folder, say), and
  // another instance takes the node on a file of the same name.
  const std::string claims = std::getenv("TOLLOMAR_CLAIMS_DIR");
  struct stat file {};
  ASSERT_EQ(0, stat(home.file("tasks.db").c_str(), &file));
  const std::string lease =
      claims + "/tolpro-" + std::to_string(file.st_dev) + "-" + std::to_string(file.st_ino) + "-node1.lock";
  ASSERT_EQ(0, unlink(lease.c_str()));
  const std::string other = db->dsn() + "-other";
  toltest::OdbcSetup::Get().AddSqliteDataSource(other, home.file("tasks.db"));
  TaskQueue::TaskDatabase database(W(other), wxString(), wxString(), Tollomar::Odbc::Limits(),
                                   ostrelapi::core::StopToken::Never());
  ASSERT_TRUE(database.Open(nullptr));
  NodeLease second;
  ASSERT_EQ(NodeLease::Result::Held, second.Acquire(database, 1, W(other)));

  AddTask(1, 1, 1, home.file("docs/a.pdf"));
  EXPECT_FALSE(Cycle());
  EXPECT_FALSE(Cycle());
  EXPECT_EQ("1", Task(1));
  EXPECT_EQ(0, PdfSignatureCount(home.file("docs/a.pdf")));
  // Lost with its lock file, which the event names; its session is whole.
  EXPECT_EQ(0, events.Count(TaskQueueMessages::NODE_LEASE_LOST));
  ASSERT_EQ(1, events.Count(TaskQueueMessages::NODE_LEASE_FILE_LOST));
  EXPECT_NE(std::string::npos, events.Of(TaskQueueMessages::NODE_LEASE_FILE_LOST)[0].message.find(lease));

  // The other instance goes: the node is taken again and its task signed.
  second.Release();
  for (int cycle = 0; cycle < 3 && Task(1) != "3"; ++cycle) Cycle();
  EXPECT_EQ("3", Task(1));
  EXPECT_EQ(1, PdfSignatureCount(home.file("docs/a.pdf")));
  EXPECT_TRUE(toltest::PathExists(lease));
  EXPECT_EQ(1, events.Count(TaskQueueMessages::NODE_LEASE_BACK));
}

TEST_F(TolPro, RecordsOfACrashedRunSettleTheirTasks) {
  {
    TaskQueue::TaskJournal journal;
    ASSERT_TRUE(
        journal.Open(TaskQueue::TaskJournal::PathFor(W(home.path()), "tolpro", W("node1@" + db->dsn()))));
    for (long long id : {1, 2, 3}) ASSERT_TRUE(journal.WriteClaim(id, {}) && journal.MarkSigning(id));
    ASSERT_TRUE(journal.WriteOutcome(2, {"3"}));
    // An outcome not in the form the service writes is no outcome.
    ASSERT_TRUE(journal.WriteOutcome(3, {"+3"}));
  }
  enginetest::WritePdf(home.file("docs/a.pdf"));
  AddTask(1, 1, 1, home.file("docs/a.pdf"));
  AddTask(2, 1, 1, home.file("docs/a.pdf"));
  AddTask(3, 1, 1, home.file("docs/a.pdf"));
  ASSERT_TRUE(Start());
  ASSERT_TRUE(Cycle());
  EXPECT_EQ("4", Task(1));
  EXPECT_EQ("3", Task(2));
  EXPECT_EQ("4", Task(3));
  EXPECT_EQ(0, PdfSignatureCount(home.file("docs/a.pdf")));
  EXPECT_EQ(2, events.Count(TaskQueueMessages::INTERRUPTED));
}

struct LeftRecord {
  const char* name;
  // What stands beside the document at the placement record's name; "%i"
  // is the document's inode, "%o" another one.
  const char* content;
  // Of another user (the service user's records only are read).
  bool foreign;
  // The task is signed (3), else it ends failed (4) unsigned.
  bool signedOnce;
  // The event of a failed task found by the next holder (an instance
  // without the earlier run's journal).
  NodeMessages::Id told;
};

TEST_F(TolPro, ARecordOfAnEarlierHoldersPlacementDecidesWhetherTheTaskIsSigned) {
  const std::vector<LeftRecord> cases = {
      {"no record", nullptr, false, true, NodeMessages::EARLIER_PLACEMENT},
      {"its result never took the document's place", "placing %i in-place\n", false, true,
       NodeMessages::EARLIER_PLACEMENT},
      {"another file in the document's place", "placing %o in-place\n", false, false,
       NodeMessages::EARLIER_PLACEMENT},
      {"a result beside the document", "placing %i beside\n", false, false, NodeMessages::EARLIER_PLACEMENT},
      // Named with its birth time: a file born later under the same inode
      // number is another file.
      {"its result never took the place, with its birth", "placing %i@%b in-place\n", false, true,
       NodeMessages::EARLIER_PLACEMENT},
      {"another file of the document's inode number", "placing %i@%x in-place\n", false, false,
       NodeMessages::EARLIER_PLACEMENT},
      {"no record of the service's", "placed %i in-place\n", false, false, NodeMessages::RECORD_UNREADABLE},
      {"another user's record", "placing %i in-place\n", true, false, NodeMessages::RECORD_UNREADABLE},
  };
  const std::string document = home.file("docs/a.pdf");
  const std::string record = home.file("docs/" + ::TolPro::PlacementRecord::NameFor(1, 1));
  // The next holder knows nothing of the earlier run; the same instance
  // started again finds its claim with signing begun in its journal.
  for (bool ownEarlierRun : {false, true}) {
    for (const LeftRecord& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (ownEarlierRun ? ", own earlier run" : ", next holder"));
      std::remove(document.c_str());
      enginetest::WritePdf(document);
      struct stat file {};
      ASSERT_EQ(0, stat(document.c_str(), &file));
      db->Exec("DELETE FROM tasks");
      AddTask(1, 1, 1, document);
      if (c.content != nullptr) {
        std::string text = c.content;
        const size_t at = text.find('%');
        text.replace(at, 2, std::to_string(text[at + 1] == 'i' ? file.st_ino : file.st_ino + 1));
        const size_t birth = text.find('%');
        if (birth != std::string::npos) {
          struct statx born {};
          if (statx(AT_FDCWD, document.c_str(), 0, STATX_BTIME, &born) != 0 || !(born.stx_mask & STATX_BTIME))
            continue;  // a file system without birth times names the inode alone
          const long long ns = born.stx_btime.tv_sec * 1000000000LL + born.stx_btime.tv_nsec;
          text.replace(birth, 2, std::to_string(text[birth + 1] == 'b' ? ns : ns + 1));
        }
        toltest::WriteFile(record, text);
        if (c.foreign) {
          ASSERT_EQ(0, chown(record.c_str(), 65534, 65534));
        }
      }
      if (ownEarlierRun) {
        TaskQueue::TaskJournal journal;
        ASSERT_TRUE(
            journal.Open(TaskQueue::TaskJournal::PathFor(W(home.path()), "tolpro", W("node1@" + db->dsn()))));
        ASSERT_TRUE(journal.WriteClaim(1, {W(document)}));
        ASSERT_TRUE(journal.MarkSigning(1));
      }
      ASSERT_TRUE(Start());
      ASSERT_TRUE(Cycle());
      EXPECT_EQ(c.signedOnce ? "3" : "4", Task(1));
      EXPECT_EQ(c.signedOnce ? 1 : 0, PdfSignatureCount(document));
      EXPECT_FALSE(tolpro->HasOpenRecord(1));
      if (ownEarlierRun) {
        EXPECT_EQ(c.signedOnce ? 0 : 1, events.Count(TaskQueueMessages::INTERRUPTED));
      } else {
        int told = 0;
        for (const Event& e : events.All())
          if (std::regex_match(e.message, toltest::CataloguePattern(NodeMessages::Text(c.told)))) ++told;
        EXPECT_EQ(c.signedOnce ? 0 : 1, told);
      }
      // A record of the service's goes once the task is settled; anything
      // else at its name stays as it is.
      const bool unread = c.told == NodeMessages::RECORD_UNREADABLE;
      EXPECT_EQ(unread, toltest::PathExists(record));
      core.reset();
      events.Clear();
      std::remove(record.c_str());
      std::filesystem::remove_all(home.file("state"));
    }
  }
}

TEST_F(TolPro, AFormerHolderWritesNothingOnceAnotherHoldsTheNode) {
  ASSERT_TRUE(Start());
  AddTask(1, 1, 1, home.file("docs/a.pdf"));
  const std::string claims = std::getenv("TOLLOMAR_CLAIMS_DIR");
  struct stat file {};
  ASSERT_EQ(0, stat(home.file("tasks.db").c_str(), &file));
  ASSERT_EQ(0, unlink((claims + "/tolpro-" + std::to_string(file.st_dev) + "-" + std::to_string(file.st_ino) +
                       "-node1.lock")
                          .c_str()));
  TaskQueue::TaskDatabase database(W(db->dsn()), wxString(), wxString(), Tollomar::Odbc::Limits(),
                                   ostrelapi::core::StopToken::Never());
  ASSERT_TRUE(database.Open(nullptr));
  NodeLease second;
  ASSERT_EQ(NodeLease::Result::Held, second.Acquire(database, 1, W(db->dsn())));

  // Each write is rolled back before its commit: neither the task nor
  // the node's status changes.
  TaskQueue::TaskRowId id;
  id.kind = TaskQueue::TaskRowId::EXACT;
  id.value = 1;
  const std::string document = home.file("docs/a.pdf");
  tolpro->UpdateDocumentStatus(
      tolpro->TaskRow(
          id, TaskQueue::ClaimedRow::Read("filename", document, static_cast<long long>(document.size()))),
      CTolProEngine::TASK_SIGNED);
  tolpro->ReportEngineStatus(CTolProEngine::NODE_PAUSED);
  // Nor the stopped status that a worker which gave up leaves: the row is
  // the new holder's.
  EXPECT_EQ(TaskQueue::TaskQueueWorker::StoppedRow::DONE, tolpro->WriteStoppedRow());
  EXPECT_EQ("1", Task(1));
  EXPECT_EQ("2", Node(1));
  second.Release();
}

TEST_F(TolPro, ATakenLeaseWaitsForAFormerHoldersWriteInProgress) {
  enginetest::WritePdf(home.file("docs/a.pdf"));
  AddTask(1, 1, 1, home.file("docs/a.pdf"));
  ASSERT_TRUE(Start());
  // The next cycle opens the session and takes the lease again, as after
  // a failed cycle.
  tolpro->CloseDatabase();
  // A former holder checked its lease inside its write and commits it a
  // moment later: the task ends failed.
  const std::string writing = home.file("writing");
  std::thread writer([&] {
    toltest::RunCommand("sqlite3 -batch " + toltest::ShellQuote(home.file("tasks.db")) +
                        " 'BEGIN IMMEDIATE; UPDATE tasks SET statusid = 4 WHERE id = 1;' " +
                        toltest::ShellQuote(".shell touch " + writing) + " '.shell sleep 2' 'COMMIT;'");
  });
  const bool begun = WaitFor([&] { return toltest::PathExists(writing); }, std::chrono::seconds(60));
  EXPECT_TRUE(begun);
  if (begun) {
    EXPECT_TRUE(Cycle());
  }
  writer.join();
  EXPECT_EQ("4", Task(1));
  EXPECT_EQ(0, PdfSignatureCount(home.file("docs/a.pdf")));
}

TEST_F(TolPro, TenFailedCyclesGiveUp) {
  ASSERT_TRUE(Start());
  db->Exec("ALTER TABLE tasks RENAME TO tasks_away");
  for (int i = 0; i < 9; ++i) EXPECT_TRUE(tolpro->GetWorker()->RunGuardedCycle());
  EXPECT_EQ(0, events.Count(10108));
  EXPECT_FALSE(tolpro->GetWorker()->RunGuardedCycle());
  EXPECT_EQ(1, events.Count(10108));
  EXPECT_EQ(1, events.Count(TaskQueueMessages::ENGINE_STOPPED));
  EXPECT_EQ(TollomarCore::STATUS_STOPPED, core->GetStatus());
}

TEST(TolProEngineObject, SmallOverrides) {
  const int language = CMsg::m_iLanguage;
  CMsg::m_iLanguage = 0;
  std::unique_ptr<ISignatureEngine> engine(CEngineFactory::GetEngine(4));
  ASSERT_NE(nullptr, dynamic_cast<CTolProEngine*>(engine.get()));
  EXPECT_EQ("TollomarPro-Node", S(engine->GetName()));
  EXPECT_FALSE(engine->SupportsEnqueuing());
  SignResultDescriptor result;
  EXPECT_EQ(6, engine->Sign(W("/tmp/any.pdf"), &result));
  EXPECT_EQ(SignResultDescriptor::SIGRESULT_FAILED, result.GetSigResult());
  CMsg::m_iLanguage = language;
}

}  // namespace

}  // namespace taskqueuetest::tolproenginetest
