// A stop that cuts a task's road short (here the copy of its signature from
// a work directory on another file system): the task goes back to what it
// was for the next start, never failed, and nothing of it stays.
#include <errno.h>
#include <sys/stat.h>

#include <memory>

#include "../TaskQueue/TaskQueueTestSupport.h"
#include "engines/SOAP/SOAPEngineWorker.h"
#include "engines/TaskQueue/TaskJournal.h"
#include "engines/TollomarPro/TolProEngineWorker.h"
#include "support/OtherDevice.h"
#include "util/FileSystem.h"

namespace stoptask {

using toltest::OtherDevice;

}  // namespace stoptask

using StopTask = taskqueuetest::ServiceTest;

TEST_F(StopTask, ATaskStoppedOnItsRoadGoesBackForTheNextStart) {
  using taskqueuetest::Lit;
  struct Case {
    const char* engine;
    std::string newStatus, doneStatus;
  };
  for (const Case& c : {Case{"SOAP", "2", "6"}, Case{"TOLPRO", "1", "3"}}) {
    SCOPED_TRACE(c.engine);
    EndCore();
    toltest::TempDir base("tol-stoptask");
    std::unique_ptr<taskqueuetest::TestDatabase> db = taskqueuetest::MakeSqlite(base.path());
    const bool isSoap = std::string(c.engine) == "SOAP";
    std::string document;
    CBaseEngine* engine = nullptr;
    std::function<bool()> cycle;
    if (isSoap) {
      taskqueuetest::CreateProcessTables(*db, 14);
      taskqueuetest::InsertEngine(*db, 1, Spool());
      document = Spool("note.txt");
      taskqueuetest::InsertTask(*db, 1, 1, 2,
                                {{"localfilename", Lit("note.txt")}, {"filename", Lit("note.txt")}});
      ASSERT_EQ(0, StartSoap(*db));
      soap->GetWorker()->SetWaitForTest([](int) {});
      engine = soap;
      cycle = [this] {
        soap->GetWorker()->RunGuardedCycle();
        return soap->GetWorker()->GetExceptionCounter() == 0;
      };
    } else {
      taskqueuetest::CreateNodeTables(*db);
      db->Exec("INSERT INTO sites VALUES (1, 'Main')");
      db->Exec("INSERT INTO engines VALUES (1, 'Node A', 'first node', 0)");
      db->Exec("INSERT INTO queues VALUES (7, 'Sales', 'North')");
      mkdir(home.file("docs").c_str(), 0755);
      document = home.file("docs/note.txt");
      db->Exec("INSERT INTO tasks VALUES (1, 1, 7, 1, " + Lit(document) + ")");
      ASSERT_EQ(0, StartTolPro(*db, 1));
      tolpro->GetWorker()->SetWaitForTest([](int) {});
      engine = tolpro;
      cycle = [this] {
        tolpro->GetWorker()->RunGuardedCycle();
        return tolpro->GetWorker()->GetExceptionCounter() == 0;
      };
    }
    toltest::WriteFile(document, "text\n");
    const auto status = [&] { return db->Query("SELECT statusid FROM tasks WHERE id = 1"); };
    std::function<void()>& afterSigning = isSoap ? soap->afterSigning : tolpro->afterSigning;
    afterSigning = [engine] { engine->Stop(); };
    {
      stoptask::OtherDevice device;
      ASSERT_TRUE(cycle());
    }
    EXPECT_EQ(c.newStatus, status());
    EXPECT_EQ("text\n", toltest::ReadFile(document));
    EXPECT_FALSE(toltest::PathExists(document + ".p7s"));
    for (const taskqueuetest::Event& e : events.All()) EXPECT_NE(EVENT_ERROR, e.severity) << e.message;
    EXPECT_EQ(0, events.Count(TaskQueueMessages::INTERRUPTED));

    // The next start signs it.
    afterSigning = nullptr;
    ASSERT_EQ(1, engine->Start(true, ""));
    ASSERT_TRUE(cycle());
    EXPECT_EQ(c.doneStatus, status());
    EXPECT_TRUE(toltest::PathExists(document + ".p7s"));
  }
}
