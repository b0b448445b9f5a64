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
    const taskqueuetest::ServiceTest::OneTask one = StartWithOneTask(*db, isSoap, "note.txt");
    ASSERT_FALSE(one.document.empty());
    const std::string& document = one.document;
    CBaseEngine* engine = one.engine;
    TaskQueue::TaskQueueWorker* worker = one.worker;
    const std::function<bool()> cycle = [worker] {
      worker->RunGuardedCycle();
      return worker->GetExceptionCounter() == 0;
    };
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
