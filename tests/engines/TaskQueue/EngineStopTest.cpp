// The stop of a task-queue engine after ten failed cycles in a row, on
// SQLite with the worker's own thread: the database stays reachable (only
// the tasks table is gone), so nothing claims an outage; the stop is told
// as being for good, with how to resume, and the engine's row in
// `engines` is set to stopped at once, not left at running; then the
// worker's thread ends.
#include <atomic>
#include <chrono>
#include <thread>

#include "TaskQueueTestSupport.h"
#include "engines/SOAP/SOAPEngineWorker.h"
#include "engines/TollomarPro/TolProEngineWorker.h"

using namespace taskqueuetest;

namespace {

class EngineStop : public ServiceTest {
 public:
  void SetUp() override { db = MakeSqlite(home.path()); }
  std::unique_ptr<TestDatabase> db;
};

TEST_F(EngineStop, TheRowIsSetToStoppedWhenTheDatabaseCanBeWritten) {
  for (bool soapEngine : {true, false}) {
    SCOPED_TRACE(soapEngine ? "SOAP" : "TOLPRO");
    for (const char* table : {"dbinfo", "engines", "tasks", "tasks_away", "sites", "queues"})
      db->Exec(std::string("DROP TABLE IF EXISTS ") + table);
    const auto waits = [](int) { std::this_thread::sleep_for(std::chrono::milliseconds(2)); };
    if (soapEngine) {
      CreateProcessTables(*db, 14);
      InsertEngine(*db, 1, Spool());
      ASSERT_EQ(0, StartSoap(*db, nullptr, [&](TestSoapEngine& e) {
                  e.runWorker = true;
                  e.waits = waits;
                }));
    } else {
      CreateNodeTables(*db);
      db->Exec("INSERT INTO sites VALUES (1, 'Main')");
      db->Exec("INSERT INTO engines VALUES (1, 'Node A', 'first node', 0)");
      ASSERT_EQ(0, StartTolPro(*db, 1, nullptr, [&](TestTolProEngine& e) {
                  e.runWorker = true;
                  e.waits = waits;
                }));
    }
    auto row = [&] { return db->Query("SELECT statusid FROM engines WHERE id = 1"); };
    ASSERT_EQ("2", row());

    db->Exec("ALTER TABLE tasks RENAME TO tasks_away");
    ASSERT_TRUE(WaitFor([&] { return core->GetStatus() == TollomarCore::STATUS_STOPPED; },
                        std::chrono::seconds(120)));
    // Stopped: 1 for SOAP, 3 for TOLPRO.
    EXPECT_TRUE(WaitFor([&] { return row() == (soapEngine ? "1" : "3"); }, std::chrono::seconds(60)))
        << row();
    const std::vector<Event> stopped = events.Of(TaskQueueMessages::ENGINE_STOPPED);
    ASSERT_EQ(1u, stopped.size());
    EXPECT_EQ(EVENT_FATAL, stopped[0].severity);
    EXPECT_NE(std::string::npos, stopped[0].message.find("after 10 failed cycles")) << stopped[0].message;
    EXPECT_NE(std::string::npos, stopped[0].message.find("tasks")) << stopped[0].message;
    EXPECT_NE(std::string::npos, stopped[0].message.find("START")) << stopped[0].message;
    EXPECT_EQ(0, events.Count(TaskQueueMessages::DATABASE_UNREACHABLE));
    EXPECT_EQ(0, events.Count(TaskQueueMessages::DATABASE_UNREACHABLE_LAST));

    // The stop stays: with the row written, the worker's thread has ended.
    TaskQueue::TaskQueueWorker* worker =
        soapEngine ? static_cast<TaskQueue::TaskQueueWorker*>(soap->GetWorker()) : tolpro->GetWorker();
    EXPECT_TRUE(WaitFor([&] { return worker->IsThreadFinished(); }, std::chrono::seconds(30)));
    EXPECT_EQ(TollomarCore::STATUS_STOPPED, core->GetStatus());
    // Its thread ends with the engine.
    core.reset();
    events.Clear();
  }
}

// START once the cause is gone: a new engine takes the tasks up again and
// its row says running; the stop is not told again.
TEST_F(EngineStop, AStartAfterTheStopResumes) {
  for (bool soapEngine : {true, false}) {
    SCOPED_TRACE(soapEngine ? "SOAP" : "TOLPRO");
    for (const char* table : {"dbinfo", "engines", "tasks", "tasks_away", "sites", "queues"})
      db->Exec(std::string("DROP TABLE IF EXISTS ") + table);
    const auto shapeWorker = [](auto& e) {
      e.runWorker = true;
      e.waits = [](int) { std::this_thread::sleep_for(std::chrono::milliseconds(2)); };
    };
    const std::string document = soapEngine ? Spool("a.pdf") : home.file("a.pdf");
    if (soapEngine) {
      CreateProcessTables(*db, 14);
      InsertEngine(*db, 1, Spool());
      ASSERT_EQ(0, StartSoap(*db, nullptr, shapeWorker));
    } else {
      CreateNodeTables(*db);
      db->Exec("INSERT INTO sites VALUES (1, 'Main')");
      db->Exec("INSERT INTO engines VALUES (1, 'Node A', 'first node', 0)");
      ASSERT_EQ(0, StartTolPro(*db, 1, nullptr, shapeWorker));
    }
    auto row = [&] { return db->Query("SELECT statusid FROM engines WHERE id = 1"); };
    db->Exec("ALTER TABLE tasks RENAME TO tasks_away");
    ASSERT_TRUE(WaitFor([&] { return core->GetStatus() == TollomarCore::STATUS_STOPPED; },
                        std::chrono::seconds(120)));
    ASSERT_TRUE(WaitFor([&] { return row() == (soapEngine ? "1" : "3"); }, std::chrono::seconds(60)))
        << row();

    db->Exec("ALTER TABLE tasks_away RENAME TO tasks");
    enginetest::WritePdf(document);
    if (soapEngine)
      InsertTask(*db, 1, 1, 2, {{"localfilename", Lit("a.pdf")}});
    else
      db->Exec("INSERT INTO tasks VALUES (1, 1, 7, 1, " + Lit(document) + ")");
    ASSERT_EQ(0, core->Start(true, ""));
    auto task = [&] { return db->Query("SELECT statusid FROM tasks WHERE id = 1"); };
    EXPECT_TRUE(WaitFor([&] { return task() == (soapEngine ? "6" : "3"); }, std::chrono::seconds(60)))
        << task();
    EXPECT_EQ(1, PdfSignatureCount(document));
    EXPECT_EQ("2", row());
    EXPECT_EQ(TollomarCore::STATUS_RUNNING, core->GetStatus());
    EXPECT_EQ(1, events.Count(TaskQueueMessages::ENGINE_STOPPED));
    core.reset();
    events.Clear();
    std::remove(document.c_str());
  }
}

// The row cannot be written at the stop (its table is away): the worker's
// thread keeps trying and writes it once it can, and the owner's stop ends
// that wait when it comes first.
TEST_F(EngineStop, TheRowIsWrittenWhenItCanBeAndTheOwnersStopEndsTheWait) {
  for (bool writable : {true, false}) {
    SCOPED_TRACE(writable ? "written later" : "stopped first");
    for (const char* table : {"dbinfo", "engines", "engines_away", "tasks", "tasks_away"})
      db->Exec(std::string("DROP TABLE IF EXISTS ") + table);
    CreateProcessTables(*db, 14);
    InsertEngine(*db, 1, Spool());
    std::atomic<int> waits{0};
    ASSERT_EQ(0, StartSoap(*db, nullptr, [&](TestSoapEngine& e) {
                e.runWorker = true;
                e.waits = [&](int) {
                  ++waits;
                  std::this_thread::sleep_for(std::chrono::milliseconds(2));
                };
              }));
    db->Exec("ALTER TABLE tasks RENAME TO tasks_away");
    db->Exec("ALTER TABLE engines RENAME TO engines_away");
    ASSERT_TRUE(WaitFor([&] { return core->GetStatus() == TollomarCore::STATUS_STOPPED; },
                        std::chrono::seconds(120)));
    // Still trying.
    const int seen = waits;
    ASSERT_TRUE(WaitFor([&] { return waits > seen + 3; }, std::chrono::seconds(30)));
    EXPECT_FALSE(soap->GetWorker()->IsThreadFinished());
    if (writable) {
      db->Exec("ALTER TABLE engines_away RENAME TO engines");
      EXPECT_TRUE(WaitFor([&] { return soap->GetWorker()->IsThreadFinished(); }, std::chrono::seconds(30)));
      EXPECT_EQ("1", db->Query("SELECT statusid FROM engines WHERE id = 1"));
    }
    core.reset();
    events.Clear();
  }
}

}  // namespace
