// A database that refuses one task's outcome (a trigger) while it takes
// other writes: the task is told once and set aside, the other tasks reach
// their outcome, no cycle fails, and the next start writes the kept
// outcome without signing again. A database locked by a client fails the
// cycle, told at the first failed cycle with the database's words, and the
// tasks go on once the lock is gone. For both engines on SQLite.
#include <sys/stat.h>

#include "TaskQueueTestSupport.h"
#include "engines/SOAP/SOAPEngineWorker.h"
#include "engines/TollomarPro/TolProEngineWorker.h"

using namespace taskqueuetest;

namespace {

struct EngineCase {
  const char* name;
  bool soap;  // else TOLPRO
};

const EngineCase kEngines[] = {{"SOAP", true}, {"TOLPRO", false}};

class RefusedOutcome : public ServiceTest {
 public:
  void Prepare(const EngineCase& c) {
    soap_ = c.soap;
    // A database of its own per case.
    const std::string folder = home.file(c.name);
    mkdir(folder.c_str(), 0755);
    db = MakeSqlite(folder);
    mkdir(Folder().c_str(), 0755);
    if (soap_) {
      CreateProcessTables(*db, 14);
      InsertEngine(*db, 1, Spool());
    } else {
      CreateNodeTables(*db);
      db->Exec("INSERT INTO sites VALUES (1, 'Main')");
      db->Exec("INSERT INTO engines VALUES (1, 'Node A', 'first node', 0)");
      db->Exec("INSERT INTO queues VALUES (7, 'Sales', 'North')");
    }
  }
  std::string Folder() const { return soap_ ? Spool() : home.file("docs"); }
  std::string Document(long long id) const { return Folder() + "/d" + std::to_string(id) + ".pdf"; }
  std::string Signed() const { return soap_ ? "6" : "3"; }
  void Queue(long long id) {
    enginetest::WritePdf(Document(id));
    if (soap_)
      InsertTask(*db, id, 1, 2, {{"localfilename", Lit("d" + std::to_string(id) + ".pdf")}});
    else
      db->Exec("INSERT INTO tasks VALUES (" + std::to_string(id) + ", 1, 7, 1, " + Lit(Document(id)) + ")");
  }
  std::string Status(long long id) {
    return db->Query("SELECT statusid FROM tasks WHERE id = " + std::to_string(id));
  }
  bool Start() {
    const int started = soap_ ? StartSoap(*db) : StartTolPro(*db, 1);
    if (started != 0 || Worker() == nullptr) return false;
    Worker()->SetWaitForTest([](int) {});
    return true;
  }
  void Stop() {
    core.reset();
    soap = nullptr;
    tolpro = nullptr;
  }
  TaskQueue::TaskQueueEngine* Engine() const {
    return soap_ ? static_cast<TaskQueue::TaskQueueEngine*>(soap)
                 : static_cast<TaskQueue::TaskQueueEngine*>(tolpro);
  }
  TaskQueue::TaskQueueWorker* Worker() const {
    if (soap_) return soap != nullptr ? soap->GetWorker() : nullptr;
    return tolpro != nullptr ? tolpro->GetWorker() : nullptr;
  }
  // One cycle; the failed cycles in a row after it.
  int Cycle() {
    Worker()->RunGuardedCycle();
    return Worker()->GetExceptionCounter();
  }

  std::unique_ptr<TestDatabase> db;

 private:
  bool soap_ = false;
};

TEST_F(RefusedOutcome, OneRefusedRowIsSetAsideWhileTheOthersGoOn) {
  for (const EngineCase& c : kEngines) {
    SCOPED_TRACE(c.name);
    Prepare(c);
    for (long long id = 1; id <= 3; ++id) Queue(id);
    db->Exec("CREATE TRIGGER refuse BEFORE UPDATE OF statusid ON tasks WHEN NEW.id = 2 AND NEW.statusid = " +
             Signed() + " BEGIN SELECT RAISE(ROLLBACK, 'task 2 is held by the archive'); END");
    ASSERT_TRUE(Start());
    for (int cycle = 0; cycle < 3; ++cycle) EXPECT_EQ(0, Cycle());
    EXPECT_EQ(Signed(), Status(1));
    EXPECT_EQ(Signed(), Status(3));
    EXPECT_NE(Signed(), Status(2));
    EXPECT_TRUE(Engine()->HasOpenRecord(2));
    const std::vector<Event> told = events.Of(TaskQueueMessages::OUTCOME_REFUSED);
    ASSERT_EQ(1u, told.size());
    EXPECT_EQ(EVENT_WARNING, told[0].severity);
    EXPECT_NE(std::string::npos, told[0].message.find("task 2 ")) << told[0].message;
    EXPECT_NE(std::string::npos, told[0].message.find("held by the archive")) << told[0].message;
    EXPECT_EQ(0, events.Count(TaskQueueMessages::CYCLES_FAILING));

    // The kept outcome at the next start, the document signed once.
    db->Exec("DROP TRIGGER refuse");
    Stop();
    ASSERT_TRUE(Start());
    EXPECT_EQ(0, Cycle());
    EXPECT_EQ(Signed(), Status(2));
    EXPECT_FALSE(Engine()->HasOpenRecord(2));
    for (long long id = 1; id <= 3; ++id) EXPECT_EQ(1, PdfSignatureCount(Document(id))) << id;
    EXPECT_EQ(1, events.Count(TaskQueueMessages::OUTCOME_REFUSED));
    Stop();
    events.Clear();
  }
}

TEST_F(RefusedOutcome, ALockedDatabaseFailsTheCycleToldAtTheFirst) {
  for (const EngineCase& c : kEngines) {
    SCOPED_TRACE(c.name);
    Prepare(c);
    Queue(1);
    ASSERT_TRUE(Start());
    {
      // A write that changes nothing still holds the database's write lock.
      ClientTransaction client(*db, {"UPDATE tasks SET id = id WHERE 1 = 0"});
      ASSERT_TRUE(client.Open());
      EXPECT_EQ(1, Cycle());
      const std::vector<Event> told = events.Of(TaskQueueMessages::CYCLES_FAILING);
      ASSERT_EQ(1u, told.size());
      EXPECT_EQ(EVENT_ERROR, told[0].severity);
      EXPECT_NE(std::string::npos, told[0].message.find("locked")) << told[0].message;
      EXPECT_TRUE(client.Commit());
    }
    EXPECT_EQ(0, events.Count(TaskQueueMessages::OUTCOME_REFUSED));
    EXPECT_EQ(0, events.Count(TaskQueueMessages::DATABASE_UNREACHABLE));

    EXPECT_EQ(0, Cycle());
    EXPECT_EQ(Signed(), Status(1));
    EXPECT_EQ(1, PdfSignatureCount(Document(1)));
    EXPECT_EQ(1, events.Count(TaskQueueMessages::CYCLES_BACK));
    Stop();
    events.Clear();
  }
}

}  // namespace
