// tollomard in operation mode SOAP: tasks written into the process
// database by other programs are signed in the spool directory, on SQLite
// and on PostgreSQL, by one instance or by two sharing one engine id, also
// when one of them is killed and the server goes away for a while.
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>
#include <initializer_list>
#include <map>
#include <regex>
#include <set>

#include "../Filestore/HotFolderTestSupport.h"
#include "../TaskQueue/TaskQueueTestSupport.h"
#include "peers/TestPki.h"
#include "support/MissingSoftware.h"

using namespace taskqueuetest;
using Tollomar::Configuration::CConfiguration;

namespace {

// Polls of the database: each one is a session of its own, which the
// signing daemons should not compete with.
const std::chrono::milliseconds kPoll(500);

void ConfigureSoap(hotfolder::DaemonHome& home, TestDatabase& db) {
  home.Configure([&](CConfiguration& c) {
    c.SetOperationMode(2);
    c.SetSOAPDescriptor(SoapNode(db));
  });
}

// The ids of the 10244 events a daemon printed, with how often each came.
void CountJoined(const std::string& stdoutText, std::map<long, int>* joined) {
  const std::regex line("was joined the queue of the Web of service connector with the ID (\\d+)\\.");
  for (auto it = std::sregex_iterator(stdoutText.begin(), stdoutText.end(), line);
       it != std::sregex_iterator(); ++it)
    ++(*joined)[std::stol((*it)[1].str())];
}

// The lines of the nodes' output and diagnostic logs that name one of the
// tasks `ids` (one a line), each after its node's folder.
std::string LinesNaming(std::initializer_list<const hotfolder::DaemonHome*> nodes, const std::string& ids) {
  std::string alternatives;
  for (size_t at = 0; at < ids.size();) {
    const size_t end = std::min(ids.find('\n', at), ids.size());
    alternatives += (alternatives.empty() ? "" : "|") + ids.substr(at, end - at);
    at = end + 1;
  }
  if (alternatives.empty()) return std::string();
  // By the task's ID, or by its document's name (doc<ID>.pdf).
  const std::regex naming("(task|ID) (" + alternatives + ")\\b|/doc(" + alternatives + ")\\.pdf\\b",
                          std::regex::icase);
  std::string found;
  for (const hotfolder::DaemonHome* node : nodes) {
    for (const std::string& text : {node->Stdout(), toltest::ReadFile(node->path() + "/diagnostic.log")}) {
      for (size_t at = 0; at < text.size();) {
        const size_t end = std::min(text.find('\n', at), text.size());
        const std::string line = text.substr(at, end - at);
        if (std::regex_search(line, naming)) found += node->path() + ": " + line + "\n";
        at = end + 1;
      }
    }
  }
  return found;
}

// Sets TOLLOMAR_TASK_FOLDERS for the daemons this test starts.
class TaskFoldersScope {
 public:
  explicit TaskFoldersScope(const std::string& folders) {
    setenv("TOLLOMAR_TASK_FOLDERS", folders.c_str(), 1);
  }
  ~TaskFoldersScope() { unsetenv("TOLLOMAR_TASK_FOLDERS"); }
};

TEST(SoapDaemon, SignsTheTasksOfAnSqliteDatabase) {
  hotfolder::DaemonHome home("tol-soapd");
  std::unique_ptr<TestDatabase> db = MakeSqlite(home.path());
  const std::string spool = home.path() + "/spool";
  const std::string cert = spool + "/certs/signer.cer";
  mkdir(spool.c_str(), 0755);
  mkdir((spool + "/certs").c_str(), 0755);
  CreateProcessTables(*db, 14);
  InsertEngine(*db, 1, spool, cert);
  ConfigureSoap(home, *db);
  home.Start();
  ASSERT_TRUE(home.WaitUntilSigning(std::chrono::seconds(300))) << home.Stderr() << home.Stdout();
  const auto row = [&] { return db->Query("SELECT statusid, starttime IS NOT NULL, version IS NOT NULL FROM engines"); };
  ASSERT_TRUE(WaitFor([&] { return row() == "2|1|1"; }, std::chrono::seconds(60))) << row();
  EXPECT_EQ(toltest::ReadFile(toltest::TestPki::Get().emailSigner().der), toltest::ReadFile(cert));

  enginetest::WritePdf(spool + "/invoice.pdf");
  enginetest::WritePdf(spool + "/big.pdf");
  toltest::WriteFile(spool + "/note.txt", "line one\nline two\n");
  enginetest::WritePdf(home.path() + "/x.pdf");
  const std::string outside = toltest::ReadFile(home.path() + "/x.pdf");
  // As the web service would: rows written by another program.
  db->Exec(
      "INSERT INTO tasks (id, engineid, statusid, localfilename, filename, reason) VALUES "
      "(1, 1, 2, 'invoice.pdf', 'Invoice 7.pdf', 'He said \"yes\" & ''no'''), "
      "(2, 1, 2, 'note.txt', 'note.txt', NULL), (3, 1, 2, '../x.pdf', 'x.pdf', NULL), "
      "(5000000000, 1, 2, 'big.pdf', 'big.pdf', NULL)");
  ASSERT_TRUE(WaitFor([&] { return db->Query("SELECT count(*) FROM tasks WHERE statusid IN (2, 4)") == "0"; },
                      std::chrono::seconds(60)))
      << home.Stdout();

  EXPECT_EQ("6|0|1",
            db->Query("SELECT statusid, processresult, processed IS NOT NULL FROM tasks WHERE id = 1"));
  EXPECT_EQ("6|0|1",
            db->Query("SELECT statusid, processresult, processed IS NOT NULL FROM tasks WHERE id = 2"));
  EXPECT_EQ("7|-1", db->Query("SELECT statusid, processresult FROM tasks WHERE id = 3"));
  // An id beyond 32 bits is signed like any other.
  EXPECT_EQ("6|0", db->Query("SELECT statusid, processresult FROM tasks WHERE id = 5000000000"));
  EXPECT_EQ(1, PdfSignatureCount(spool + "/big.pdf"));
  std::string report;
  EXPECT_TRUE(hotfolder::PdfsigValid(spool + "/invoice.pdf", &report)) << report;
  EXPECT_NE(std::string::npos,
            toltest::ReadFile(spool + "/invoice.pdf").find("/Reason (He said \"yes\" & 'no')"));
  EXPECT_TRUE(hotfolder::CmsValid(spool + "/note.txt.p7s", spool + "/note.txt", &report)) << report;
  EXPECT_EQ(outside, toltest::ReadFile(home.path() + "/x.pdf"));

  EXPECT_TRUE(home.Stop()) << home.Stderr();
  EXPECT_EQ("1|0", db->Query("SELECT statusid, starttime IS NOT NULL FROM engines"));
  EXPECT_FALSE(toltest::PathExists(cert));
}

TEST(SoapDaemon, SpoolDirectoryOutsideTheTaskFoldersIsNamedWithTheSetting) {
  hotfolder::DaemonHome home("tol-soapd");
  toltest::TempDir outside("tol-outside");
  std::unique_ptr<TestDatabase> db = MakeSqlite(home.path());
  CreateProcessTables(*db, 14);
  InsertEngine(*db, 1, outside.path());
  // SMTP: the same engine as SOAP.
  home.Configure([&](CConfiguration& c) {
    c.SetOperationMode(3);
    c.SetSOAPDescriptor(SoapNode(*db));
  });
  home.Start();
  const std::string named = outside.path() +
                            " (table 'engines' column 'spooldir') lies outside the directories that the setting "
                            "TOLLOMAR_TASK_FOLDERS permits.";
  EXPECT_TRUE(WaitFor([&] { return home.Stdout().find(named) != std::string::npos; }, std::chrono::seconds(60)))
      << home.Stdout() << home.Stderr();
  EXPECT_TRUE(home.Stop()) << home.Stderr();
}

// Two instances with one engine id on one PostgreSQL.
class SoapTwoNodes : public ::testing::Test {
 public:
  void SetUp() override {
    std::string skip;
    db = MakePostgres(&skip);
    if (db == nullptr) {
      if (!skip.empty()) TOL_SKIP_MISSING_SOFTWARE(skip);
      FAIL() << "PostgreSQL did not start";
    }
    mkdir(spool.c_str(), 0755);
    CreateProcessTables(*db, 14);
    InsertEngine(*db, 1, spool);
    for (hotfolder::DaemonHome* home : {&a, &b}) {
      ConfigureSoap(*home, *db);
      home->Start();
    }
    for (hotfolder::DaemonHome* home : {&a, &b})
      ASSERT_TRUE(home->WaitUntilSigning(std::chrono::seconds(300))) << home->Stderr() << home->Stdout();
  }
  // `count` PDFs in the spool directory and their rows, in one go.
  void Queue(int count) {
    enginetest::WritePdf(spool + "/template.pdf");
    const std::string pdf = toltest::ReadFile(spool + "/template.pdf");
    for (int i = 1; i <= count; ++i) toltest::WriteFile(Document(i), pdf);
    db->Exec(
        "INSERT INTO tasks (id, engineid, statusid, localfilename, filename) SELECT n, 1, 2, 'doc' || n || "
        "'.pdf', 'doc' || n || '.pdf' FROM generate_series(1, " +
        std::to_string(count) + ") AS n");
  }
  std::string Document(int i) const { return spool + "/doc" + std::to_string(i) + ".pdf"; }
  std::string Open() { return db->Query("SELECT count(*) FROM tasks WHERE statusid IN (2, 4)"); }

  toltest::TempDir shared{"tol-soapshared"};
  const std::string spool = shared.path() + "/spool";
  TaskFoldersScope folders{shared.path()};
  std::unique_ptr<TestDatabase> db;
  hotfolder::DaemonHome a{"tol-soapa"};
  hotfolder::DaemonHome b{"tol-soapb"};
};

TEST_F(SoapTwoNodes, ThousandTasksAreEachSignedOnceByOneOfThem) {
  const int total = 1000;
  Queue(total);
  ASSERT_TRUE(WaitFor([&] { return Open() == "0"; }, std::chrono::seconds(900), kPoll)) << Open() << " left";
  EXPECT_EQ(std::to_string(total),
            db->Query("SELECT count(*) FROM tasks WHERE statusid = 6 AND processresult = 0"))
      << db->Query("SELECT id, statusid, processresult, remotemsg FROM tasks WHERE statusid <> 6 OR processresult <> 0")
      << "\n"
      << LinesNaming({&a, &b}, db->Query("SELECT id FROM tasks WHERE statusid <> 6 OR processresult <> 0"));

  std::map<long, int> byA, byB, all;
  CountJoined(a.Stdout(), &byA);
  CountJoined(b.Stdout(), &byB);
  for (const auto& j : byA) all[j.first] += j.second;
  for (const auto& j : byB) all[j.first] += j.second;
  EXPECT_EQ(static_cast<size_t>(total), all.size());
  for (const auto& j : all) EXPECT_EQ(1, j.second) << "task " << j.first;
  EXPECT_GT(byA.size(), 0u);
  EXPECT_GT(byB.size(), 0u);
  for (int i = 1; i <= total; ++i) EXPECT_EQ(1, PdfSignatureCount(Document(i))) << i;
  std::string report;
  EXPECT_TRUE(hotfolder::PdfsigValid(Document(total / 2), &report)) << report;
  EXPECT_TRUE(a.Stop()) << a.Stderr();
  EXPECT_TRUE(b.Stop()) << b.Stderr();
}

TEST_F(SoapTwoNodes, KilledNodeAndVanishedServerSignNothingTwice) {
  const int total = 300;
  Queue(total);
  auto done = [&] { return std::stoi(db->Query("SELECT count(*) FROM tasks WHERE statusid NOT IN (2, 4)")); };
  ASSERT_TRUE(WaitFor([&] { return done() >= total / 5; }, std::chrono::seconds(600), kPoll));
  a.Kill();
  a.Start();
  ASSERT_TRUE(a.WaitUntilSigning(std::chrono::seconds(300))) << a.Stderr();
  ASSERT_TRUE(WaitFor([&] { return done() >= total / 2; }, std::chrono::seconds(600), kPoll));

  // Both nodes find the server gone (a cycle fails) before it is back.
  auto failedCycles = [](const hotfolder::DaemonHome& node) {
    const std::string out = toltest::ReadFile(node.path() + "/diagnostic.log");
    size_t count = 0;
    for (size_t at = out.find("Exception counter is: "); at != std::string::npos;
         at = out.find("Exception counter is: ", at + 1))
      ++count;
    return count;
  };
  const size_t failedA = failedCycles(a), failedB = failedCycles(b);
  toltest::PostgresServer* server = ServerOf(*db);
  server->Halt();
  ASSERT_TRUE(WaitFor([&] { return failedCycles(a) > failedA && failedCycles(b) > failedB; },
                      std::chrono::seconds(300), kPoll));
  std::string error;
  ASSERT_TRUE(server->Restart(&error)) << error;
  // Signing resumes by itself soon after the server is back.
  const int before = done();
  const auto back = std::chrono::steady_clock::now();
  ASSERT_TRUE(WaitFor([&] { return done() > before || Open() == "0"; }, std::chrono::seconds(600), kPoll));
  EXPECT_LT(std::chrono::steady_clock::now() - back, std::chrono::seconds(120));
  ASSERT_TRUE(WaitFor([&] { return Open() == "0"; }, std::chrono::seconds(600), kPoll)) << Open() << " left";

  // Done, or failed as interrupted (its document then signed once at
  // most); nothing signed twice. Only the task the kill interrupted may
  // end failed with a signature: a claim is never taken for another
  // instance's, however close in time.
  const std::string rule = "statusid = 6 OR (statusid = 7 AND remotemsg LIKE " + Lit("The signature of task %") + ")";
  const std::string broken = db->Query("SELECT id FROM tasks WHERE NOT (" + rule + ") ORDER BY id");
  EXPECT_EQ("", broken) << "rows (id|status|result|message) that break the rule:\n"
                        << db->Query("SELECT id, statusid, processresult, remotemsg FROM tasks WHERE NOT (" + rule +
                                     ") ORDER BY id")
                        << "\nwhat the nodes say of them:\n"
                        << LinesNaming({&a, &b}, broken);
  std::set<int> failed;
  std::string rows = db->Query("SELECT id FROM tasks WHERE statusid = 7");
  for (size_t at = 0; at < rows.size();) {
    const size_t end = rows.find('\n', at);
    failed.insert(std::stoi(rows.substr(at, end - at)));
    at = end == std::string::npos ? rows.size() : end + 1;
  }
  int failedButSigned = 0;
  for (int i = 1; i <= total; ++i) {
    const int signatures = PdfSignatureCount(Document(i));
    if (failed.count(i) != 0) {
      EXPECT_LE(signatures, 1) << i;
      failedButSigned += signatures;
    } else {
      EXPECT_EQ(1, signatures) << i;
    }
  }
  EXPECT_LE(failedButSigned, 1);
  EXPECT_TRUE(a.Stop()) << a.Stderr();
  EXPECT_TRUE(b.Stop()) << b.Stderr();
}

}  // namespace
