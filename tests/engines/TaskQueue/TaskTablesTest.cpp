// The task tables README.md gives, made on SQLite and on PostgreSQL as
// they stand (the PostgreSQL ones with the engine's rights only): tollomard
// signs a task in each, in operation modes SOAP and TOLPRO.
#include <sys/stat.h>

#include <algorithm>

#include "../Filestore/HotFolderTestSupport.h"
#include "TaskQueueTestSupport.h"
#include "support/MissingSoftware.h"
#include "support/ReadmeExample.h"

using namespace taskqueuetest;
using Tollomar::Configuration::CConfiguration;

namespace {

// Each Case drives one run of a real daemon: the tables come from a README example, one PDF is
// queued in them, and the daemon is configured, started, watched and stopped. The test and the
// daemon meet only in the database and in the documents folder, so results are read back with SQL
// and by counting the signatures in the file. The tables, the rows and the PDF must exist before
// the start, and the PDF is examined only after its task row shows the signed status.
struct Case {
  const char* example;
  bool postgres;
  bool soap;
};

class TaskTables : public ::testing::TestWithParam<Case> {};

TEST_P(TaskTables, AsTheReadmeGivesThemTheEngineSignsATask) {
  const Case& c = GetParam();
  hotfolder::DaemonHome home("tol-tables");
  std::unique_ptr<TestDatabase> db;
  if (c.postgres) {
    std::string skip;
    db = MakePostgres(&skip);
    // A null database with a text in skip is reported as missing software; null without one means
    // the server failed, so the test fails.
    if (db == nullptr) {
      if (!skip.empty()) TOL_SKIP_MISSING_SOFTWARE(skip);
      FAIL() << "PostgreSQL did not start";
    }
  } else {
    db = MakeSqlite(home.path());
  }
  // The tables belong to another user; the engine's role gets the rights
  // the README grants.
  db->Exec(toltest::ReplaceAll(toltest::ReadmeExample(c.example), " TO tollomar;", " TO " + db->user() + ";"));

  const std::string folder = home.path() + "/documents";
  mkdir(folder.c_str(), 0755);
  enginetest::WritePdf(folder + "/letter.pdf");
  if (c.soap) {
    db->Exec("INSERT INTO engines (id, name, spooldir) VALUES (1, 'Web service', " + Lit(folder) + ")");
    // SOAP names the file relative to the engine's spooldir, while the TOLPRO row below holds the
    // full path. A new task has status 2 here and 1 there.
    db->Exec("INSERT INTO tasks (engineid, statusid, localfilename, filename) VALUES (1, 2, 'letter.pdf', "
             "'letter.pdf')");
  } else {
    db->Exec("INSERT INTO sites (id, name) VALUES (1, 'Main')");
    db->Exec("INSERT INTO engines (id, name, comment, statusid) VALUES (1, 'Node', 'first', 1)");
    db->Exec("INSERT INTO queues (id, name, comment) VALUES (7, 'Sales', 'North')");
    db->Exec("INSERT INTO tasks (engineid, queueid, statusid, filename) VALUES (1, 7, 1, " +
             Lit(folder + "/letter.pdf") + ")");
  }
  home.Configure([&](CConfiguration& config) {
    if (c.soap) {
      config.SetOperationMode(2);
      config.SetSOAPDescriptor(SoapNode(*db));
    } else {
      config.SetOperationMode(4);
      config.SetTolProDescriptor(NodeSettings(*db, 1));
    }
  });
  home.Start();
  ASSERT_TRUE(home.WaitUntilSigning(std::chrono::seconds(90))) << home.Stderr() << home.Stdout();
  // A signed task moves from 2 to 6 under SOAP and from 1 to 3 under TOLPRO.
  const std::string signedStatus = c.soap ? "6" : "3";
  ASSERT_TRUE(WaitFor([&] { return db->Query("SELECT statusid FROM tasks") == signedStatus; },
                      std::chrono::seconds(60), std::chrono::milliseconds(250)))
      << home.Stdout();
  EXPECT_EQ(1, PdfSignatureCount(folder + "/letter.pdf"));
  // The engine's row reads 2 while the daemon runs and 1 after an orderly stop.
  EXPECT_EQ("2", db->Query("SELECT statusid FROM engines"));
  EXPECT_TRUE(home.Stop()) << home.Stderr();
  EXPECT_EQ("1", db->Query("SELECT statusid FROM engines"));
}

INSTANTIATE_TEST_SUITE_P(Readme, TaskTables,
                         ::testing::Values(Case{"soap-sqlite", false, true}, Case{"soap-postgresql", true, true},
                                           Case{"tolpro-sqlite", false, false},
                                           Case{"tolpro-postgresql", true, false}),
                         [](const ::testing::TestParamInfo<Case>& info) {
                           std::string name = info.param.example;
                           // GoogleTest allows no hyphen in a test name, so "soap-sqlite" becomes
                           // "soapsqlite".
                           name.erase(std::remove(name.begin(), name.end(), '-'), name.end());
                           return name;
                         });

}  // namespace
