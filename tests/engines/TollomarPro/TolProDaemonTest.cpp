// tollomard in operation mode TOLPRO: two nodes on one PostgreSQL sign
// only their own tasks, and a third instance on a node already served is
// refused; on SQLite, a start that cannot wait out a write in progress
// ends as one on a served node does, and a stop while the task folders are
// swept ends that sweep.
#include <stdlib.h>
#include <sys/stat.h>

#include <cstdio>
#include <fstream>
#include <regex>
#include <vector>

#include "../Filestore/HotFolderTestSupport.h"
#include "../TaskQueue/TaskQueueTestSupport.h"
#include "core/CMsg.h"
#include "support/ChildProcess.h"
#include "support/MissingSoftware.h"

using namespace taskqueuetest;
using Tollomar::Configuration::CConfiguration;

namespace {

// Both settings go into the home before its daemon starts. The node number alone separates two
// instances on one database: numbers 1 and 2 share the work, while a second home given number 1
// provokes the refusal.
void ConfigureNode(hotfolder::DaemonHome& home, TestDatabase& db, int node) {
  home.Configure([&](CConfiguration& c) {
    c.SetOperationMode(4);
    c.SetTolProDescriptor(NodeSettings(db, node));
  });
}

// The task ids in the 10243 events of a daemon's console, with the queue's
// display name.
std::map<int, std::string> Received(const std::string& text) {
  // Keyed by task id, so a task told twice counts once and keeps the name of its last event: the
  // map's size is the number of distinct tasks, not of events.
  std::map<int, std::string> received;
  // The dot matches no line end, so the greedy name group cannot run into the next event.
  // "Document of client Sales(North), document ID = 7 receive." gives received[7] =
  // "Sales(North)".
  const std::regex line("Document of client (.*), document ID = (\\d+) receive\\.");
  for (auto it = std::sregex_iterator(text.begin(), text.end(), line); it != std::sregex_iterator(); ++it)
    received[std::stoi((*it)[2].str())] = (*it)[1].str();
  return received;
}

TEST(TolProDaemon, NodesSignTheirOwnTasksAndANodeIsServedOnce) {
  std::string skip;
  std::unique_ptr<TestDatabase> db = MakePostgres(&skip);
  if (db == nullptr) {
    // A null database with a reason in `skip` means software is missing and skips the test;
    // without a reason it is a failure.
    if (!skip.empty()) TOL_SKIP_MISSING_SOFTWARE(skip);
    FAIL() << "PostgreSQL did not start";
  }
  toltest::TempDir shared("tol-tolproshared");
  setenv("TOLLOMAR_TASK_FOLDERS", shared.path().c_str(), 1);
  CreateNodeTables(*db);
  db->Exec("INSERT INTO sites VALUES (1, 'Main')");
  db->Exec("INSERT INTO engines VALUES (1, 'Node A', 'first', 0), (2, 'Node B', 'second', 0)");
  db->Exec("INSERT INTO queues VALUES (7, 'Sales', 'North')");
  // One PDF is built and its bytes copied, so the twenty documents have equal content but are
  // separate files, each with its own signature count. They exist before any row names them.
  enginetest::WritePdf(shared.file("template.pdf"));
  const std::string pdf = toltest::ReadFile(shared.file("template.pdf"));
  for (int i = 1; i <= 20; ++i) toltest::WriteFile(shared.file("doc" + std::to_string(i) + ".pdf"), pdf);
  // Tasks 1 to 10 go to node 1 and 11 to 20 to node 2, the path being joined in SQL: n = 12 gives
  // engine 2 and doc12.pdf. Both nodes find the whole queue waiting when they start.
  db->Exec("INSERT INTO tasks SELECT n, CASE WHEN n <= 10 THEN 1 ELSE 2 END, 7, 1, " +
           Lit(shared.path() + "/doc") + " || n || '.pdf' FROM generate_series(1, 20) AS n");

  hotfolder::DaemonHome one("tol-node1");
  hotfolder::DaemonHome two("tol-node2");
  ConfigureNode(one, *db, 1);
  ConfigureNode(two, *db, 2);
  one.Start();
  two.Start();
  ASSERT_TRUE(one.WaitUntilSigning(std::chrono::seconds(300))) << one.Stderr() << one.Stdout();
  ASSERT_TRUE(two.WaitUntilSigning(std::chrono::seconds(300))) << two.Stderr() << two.Stdout();
  // Leaving status 1 only says that a task was dealt with, well or badly; the count of status 3
  // below says that all twenty were signed.
  ASSERT_TRUE(WaitFor([&] { return db->Query("SELECT count(*) FROM tasks WHERE statusid = 1") == "0"; },
                      std::chrono::seconds(60), std::chrono::milliseconds(500)));
  EXPECT_EQ("20", db->Query("SELECT count(*) FROM tasks WHERE statusid = 3"));
  // Exactly one: a second signature in a file would mean that it was signed twice, for instance
  // once by each node.
  for (int i = 1; i <= 20; ++i)
    EXPECT_EQ(1, PdfSignatureCount(shared.file("doc" + std::to_string(i) + ".pdf")));
  // Ten distinct ids up to 10 on one console and ten above 10 on the other: together they show
  // that neither node received a task of its neighbour.
  const std::map<int, std::string> byOne = Received(one.Stdout());
  const std::map<int, std::string> byTwo = Received(two.Stdout());
  EXPECT_EQ(10u, byOne.size());
  EXPECT_EQ(10u, byTwo.size());
  for (const auto& r : byOne) {
    EXPECT_LE(r.first, 10);
    EXPECT_EQ("Sales(North)", r.second);
  }
  for (const auto& r : byTwo) EXPECT_GT(r.first, 10);
  // Ordered by id, so the first figure is node 1's. The rows began at 0, show 2 while their nodes
  // are served and 1 after an orderly stop.
  EXPECT_EQ("2|2", db->Query("SELECT string_agg(CAST(statusid AS text), '|' ORDER BY id) FROM engines"));

  // A third instance for node 1 does not start, leaves the node alone and
  // ends with a non-zero status.
  hotfolder::DaemonHome third("tol-node1b");
  ConfigureNode(third, *db, 1);
  third.Start();
  const std::string refused = "The signature instance configured could not be initialized.";
  ASSERT_TRUE(
      WaitFor([&] { return third.Stdout().find(refused) != std::string::npos; }, std::chrono::seconds(60)))
      << third.Stdout() << third.Stderr();
  EXPECT_NE(std::string::npos,
            third.Stdout().find("The TollomarPro node 1 is already served by another instance"));
  // The refusal is printed before the process is gone, so its end is awaited separately before the
  // exit status is read.
  ASSERT_TRUE(WaitFor([&] { return !third.Running(); }, std::chrono::seconds(60)));
  EXPECT_EQ(1, third.ExitStatus());
  // Node 1's row must still show 2: the refused instance may not mark the node as stopped on its
  // way out, as the first one is still serving it.
  EXPECT_EQ("2|2", db->Query("SELECT string_agg(CAST(statusid AS text), '|' ORDER BY id) FROM engines"));

  EXPECT_TRUE(one.Stop());
  EXPECT_TRUE(two.Stop());
  EXPECT_EQ("1|1", db->Query("SELECT string_agg(CAST(statusid AS text), '|' ORDER BY id) FROM engines"));
  unsetenv("TOLLOMAR_TASK_FOLDERS");
}

// The order matters: the writer holds the lock before the daemon starts, and lets go only after
// the daemon has ended and the row was read.
TEST(TolProDaemon, AStartThatCannotWaitOutAWriteInProgressEnds) {
  toltest::TempDir folder("tol-tolprolocked");
  std::unique_ptr<TestDatabase> db = MakeSqlite(folder.path());
  CreateNodeTables(*db);
  db->Exec("INSERT INTO sites VALUES (1, 'Main')");
  db->Exec("INSERT INTO engines VALUES (1, 'Node A', 'first', 0)");
  // In WAL mode a writer does not block readers, so only writes wait on the lock, and the status
  // can be queried below while it is still held.
  db->Query("PRAGMA journal_mode=WAL");

  // Another connection holds the write lock until `held` goes (at most
  // two minutes).
  const std::string held = folder.file("held");
  const std::string begun = folder.file("begun");
  toltest::WriteFile(held, "");
  toltest::ChildProcess writer;
  // With exec the shell becomes sqlite3, so the child watched by `writer` is the lock's holder
  // itself. Each step is an argument of its own, run in turn. `begun` is touched after the update,
  // so its existence proves that the lock is taken; the loop polls 1200 times at 0.1 s, which
  // gives the two minutes. Paths inside .shell steps are quoted twice, once for each shell that
  // reads them.
  std::string command = "exec sqlite3 -batch " + toltest::ShellQuote(folder.file("tasks.db"));
  for (const std::string& step :
       {std::string("BEGIN IMMEDIATE;"), std::string("UPDATE engines SET statusid = statusid;"),
        ".shell touch " + toltest::ShellQuote(begun),
        ".shell for i in $(seq 1200); do [ -e " + toltest::ShellQuote(held) + " ] || break; sleep 0.1; done",
        std::string("COMMIT;")})
    command += " " + toltest::ShellQuote(step);
  ASSERT_TRUE(
      writer.Start({"/bin/sh", "-c", command}, {}, folder.file("writer.out"), folder.file("writer.err")));
  ASSERT_TRUE(WaitFor([&] { return toltest::PathExists(begun); }, std::chrono::seconds(60)));

  hotfolder::DaemonHome node("tol-nodelocked");
  ConfigureNode(node, *db, 1);
  node.Start();
  ASSERT_TRUE(WaitFor([&] { return !node.Running(); }, std::chrono::seconds(120))) << node.Stdout();
  EXPECT_EQ(1, node.ExitStatus());
  // The message has to name the lease and its cause, the lock, and must not blame the connection
  // data, which are right here.
  EXPECT_NE(std::string::npos, node.Stdout().find("The TollomarPro node 1 cannot be leased: "))
      << node.Stdout();
  EXPECT_NE(std::string::npos, node.Stdout().find("database is locked")) << node.Stdout();
  EXPECT_EQ(std::string::npos, node.Stdout().find("connection data for the TollomarPro location"))
      << node.Stdout();
  // Still the inserted 0: the writer set the column to itself, and the daemon's own write never
  // got through.
  EXPECT_EQ("0", db->Query("SELECT statusid FROM engines WHERE id = 1"));

  // Without the file the writer's loop breaks, and sqlite3 commits and ends.
  std::remove(held.c_str());
  EXPECT_TRUE(WaitFor([&] { return !writer.Running(); }, std::chrono::seconds(60)));
}

// Task folders of many folders: the start does not wait for their sweep,
// and a stop while it runs ends it at the next folder, cleanly and well
// within the stop's bound.
TEST(TolProDaemon, AStopDuringTheSweepOfTheTaskFoldersEndsItPromptly) {
  toltest::TempDir folder("tol-tolprosweep");
  std::unique_ptr<TestDatabase> db = MakeSqlite(folder.path());
  CreateNodeTables(*db);
  db->Exec("INSERT INTO sites VALUES (1, 'Main')");
  db->Exec("INSERT INTO engines VALUES (1, 'Node A', 'first', 0)");
  const std::string tasks = folder.file("tasks");
  ASSERT_EQ(0, mkdir(tasks.c_str(), 0755));
  // About 11,000 folders, three levels deep.
  std::vector<std::string> level{tasks};
  // Each round gives every folder of the last level 22 children: 22, then 484, then 10,648, in all
  // 11,154.
  for (int depth = 0; depth < 3; ++depth) {
    std::vector<std::string> next;
    for (const std::string& parent : level)
      for (int i = 0; i < 22; ++i) {
        next.push_back(parent + "/" + std::to_string(i));
        ASSERT_EQ(0, mkdir(next.back().c_str(), 0755));
      }
    level.swap(next);
  }

  hotfolder::DaemonHome node("tol-nodesweep");
  node.environment.push_back("TOLLOMAR_TASK_FOLDERS=" + tasks);
  ConfigureNode(node, *db, 1);
  // Set before the start, since the test follows the sweep through this logger's messages in
  // diagnostic.log.
  std::ofstream(node.path() + "/log4cxx.properties", std::ios::app)
      << "log4j.logger.Tollomar.TolProEngine=INFO\n";
  const std::string log = node.path() + "/diagnostic.log";
  node.Start();
  ASSERT_TRUE(WaitFor(
      [&] {
        // A daemon that ended early also stops the wait, instead of using up the 300 seconds; the
        // assertion below tells the two cases apart.
        return !node.Running() ||
               toltest::ReadFile(log).find("Sweeping the task folders") != std::string::npos;
      },
      std::chrono::seconds(300)));
  ASSERT_TRUE(node.Running()) << node.Stdout() << node.Stderr();
  const auto stopped = std::chrono::steady_clock::now();
  EXPECT_TRUE(node.Stop()) << node.Stdout() << node.Stderr();
  EXPECT_LT(std::chrono::steady_clock::now() - stopped, std::chrono::seconds(20));
  // This message shows that the stop met a sweep still running; a quick stop alone could also mean
  // that the sweep had already finished.
  EXPECT_NE(std::string::npos, toltest::ReadFile(log).find("A stop ended the sweep of the task folders"))
      << toltest::ReadFile(log);
  EXPECT_EQ("1", db->Query("SELECT statusid FROM engines WHERE id = 1"));
}

// Rows naming files the daemon's process writes or reads beside its
// engines, with every folder permitted: the syslog file (by its name and
// by a hard link) and the driver manager's odbc.ini and odbcinst.ini. Each
// is refused as the service's own file and left as it was; the queue goes
// on.
TEST(TolProDaemon, RowsNamingTheProcesssOwnFilesAreRefused) {
  toltest::TempDir folder("tol-tolproown");
  std::unique_ptr<TestDatabase> db = MakeSqlite(folder.path());
  CreateNodeTables(*db);
  db->Exec("INSERT INTO sites VALUES (1, 'Main')");
  db->Exec("INSERT INTO engines VALUES (1, 'Node A', 'first', 0)");
  // Both ini files are read before the daemon starts, so that they can be compared byte for byte
  // at the end.
  const char* sysini = std::getenv("ODBCSYSINI");
  ASSERT_NE(nullptr, sysini);
  const std::string odbc = std::string(sysini) + "/odbc.ini";
  const std::string odbcinst = std::string(sysini) + "/odbcinst.ini";
  ASSERT_TRUE(toltest::PathExists(odbc));
  ASSERT_TRUE(toltest::PathExists(odbcinst));
  const std::string odbcBefore = toltest::ReadFile(odbc);
  const std::string odbcinstBefore = toltest::ReadFile(odbcinst);

  hotfolder::DaemonHome node("tol-nodeown");
  // With the root permitted, no row can be turned down for its folder, so a refusal must come from
  // the check for the service's own files.
  node.environment.push_back("TOLLOMAR_TASK_FOLDERS=/");
  ConfigureNode(node, *db, 1);
  node.Start();
  ASSERT_TRUE(node.WaitUntilSigning(std::chrono::seconds(300))) << node.Stderr() << node.Stdout();
  const std::string syslog = node.path() + "/syslog.txt";
  ASSERT_TRUE(toltest::PathExists(syslog));
  // The link can be made only once the daemon has created its syslog. It has another path and the
  // name of a PDF but the same inode, so comparing path names would not recognise it.
  ASSERT_EQ(0, link(syslog.c_str(), folder.file("syslog.pdf").c_str()));
  const std::vector<std::string> own = {syslog, folder.file("syslog.pdf"), odbc, odbcinst};
  // The ids follow the order in `own`: 10 is the syslog, 11 its hard link, 12 odbc.ini and 13
  // odbcinst.ini.
  for (size_t i = 0; i < own.size(); ++i)
    db->Exec("INSERT INTO tasks VALUES (" + std::to_string(10 + i) + ", 1, 7, 1, " + Lit(own[i]) + ")");
  enginetest::WritePdf(folder.file("ok.pdf"));
  db->Exec("INSERT INTO tasks VALUES (1, 1, 7, 1, " + Lit(folder.file("ok.pdf")) + ")");
  ASSERT_TRUE(WaitFor([&] { return db->Query("SELECT count(*) FROM tasks WHERE statusid = 1") == "0"; },
                      std::chrono::seconds(300), std::chrono::milliseconds(500)))
      << node.Stdout();
  EXPECT_TRUE(node.Stop()) << node.Stderr();

  EXPECT_EQ("3", db->Query("SELECT statusid FROM tasks WHERE id = 1"));
  EXPECT_EQ(1, PdfSignatureCount(folder.file("ok.pdf")));
  for (size_t i = 0; i < own.size(); ++i) {
    SCOPED_TRACE(own[i]);
    EXPECT_EQ("4", db->Query("SELECT statusid FROM tasks WHERE id = " + std::to_string(10 + i)));
    EXPECT_FALSE(toltest::PathExists(own[i] + ".p7s"));
    const std::string out = node.Stdout();
    const size_t told = out.find("Task " + std::to_string(10 + i) + " is refused: its ");
    ASSERT_NE(std::string::npos, told) << out;
    // The search is cut to the line of this task's refusal, so that the same words in another
    // task's line cannot satisfy it.
    EXPECT_NE(std::string::npos, out.substr(told, out.find('\n', told) - told).find("one of the Tollomar's own files"));
  }
  EXPECT_EQ(odbcBefore, toltest::ReadFile(odbc));
  EXPECT_EQ(odbcinstBefore, toltest::ReadFile(odbcinst));
  // The daemon itself keeps writing to the syslog, so its bytes cannot be compared as those of the
  // ini files are; the check is that no signature got into it.
  EXPECT_EQ(0, PdfSignatureCount(folder.file("syslog.pdf")));
}

}  // namespace
