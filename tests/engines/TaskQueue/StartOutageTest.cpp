// A task database that cannot be reached when the engine starts is an
// outage like one later: the engine starts, tells it once, tries again
// with the failed cycles' back-off, and signs the tasks once the database
// is back; away for ten cycles, the engine stops for good in the words of
// a running engine's outage. Both engines, the database halted or frozen
// (it takes the login and never answers), or frozen at one read of the
// start. Only an answer refuses a start: a node another instance serves.
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "TaskQueueTestSupport.h"
#include "engines/TaskQueue/TaskDatabase.h"
#include "support/AtAnyExit.h"
#include "util/OdbcAnswerBound.h"

using namespace taskqueuetest;

namespace {

// TOLLOMAR_DB_TIMEOUT while the object lives.
class StartTimeout {
 public:
  explicit StartTimeout(const char* seconds) { setenv("TOLLOMAR_DB_TIMEOUT", seconds, 1); }
  ~StartTimeout() { unsetenv("TOLLOMAR_DB_TIMEOUT"); }
};

// What a call waits while the server is frozen; the rest of the time the
// tests' bound is one no loaded machine reaches.
constexpr std::chrono::seconds kFrozenBound{2};

// The events of a start that refuses: the database connection, the
// worker, the node's look-ups.
const int kStartRefusals[] = {10320, 10323, 10111, 10080, 10312};

class StartOutage : public OnPostgres<> {
 public:
  void SetUp() override {
    OnPostgres<>::SetUp();
    if (server_ == nullptr) return;
    server_->Exec("DROP TABLE IF EXISTS dbinfo, engines, tasks, sites, queues");
  }
  // The server as the next test wants it, whatever failed.
  void TearDown() override {
    if (server_ == nullptr) return;
    toltest::PostgresServer* server = ServerOf(*server_);
    server->Thaw();
    Tollomar::Odbc::SetAnswerBoundForTest(std::chrono::seconds(0));
    std::string error;
    if (halted_) EXPECT_TRUE(server->Restart(&error)) << error;
  }

  // The database away (halted, or frozen: it takes the login and never
  // answers, and the calls wait out a short bound meanwhile) and back.
  void Away(bool frozen) {
    toltest::PostgresServer* server = ServerOf(*server_);
    if (frozen) {
      Tollomar::Odbc::SetAnswerBoundForTest(kFrozenBound);
      server->Freeze();
      return;
    }
    server->Halt();
    halted_ = true;
  }
  void Back(bool frozen) {
    toltest::PostgresServer* server = ServerOf(*server_);
    if (frozen) {
      server->Thaw();
      Tollomar::Odbc::SetAnswerBoundForTest(std::chrono::seconds(0));
      return;
    }
    std::string error;
    ASSERT_TRUE(server->Restart(&error)) << error;
    halted_ = false;
  }

  // The tables of the engine's kind with `documents` new tasks (ids 1...).
  void MakeTables(bool soapEngine, int documents) {
    if (soapEngine) {
      CreateProcessTables(*server_, 14);
      InsertEngine(*server_, 1, Spool());
    } else {
      CreateNodeTables(*server_);
      server_->Exec("INSERT INTO sites VALUES (1, 'Main')");
      server_->Exec("INSERT INTO engines VALUES (1, 'Node A', 'first node', 0)");
    }
    for (int id = 1; id <= documents; ++id) {
      const std::string name = "d" + std::to_string(id) + ".pdf";
      if (soapEngine) {
        enginetest::WritePdf(Spool(name));
        InsertTask(*server_, id, 1, 2, {{"localfilename", Lit(name)}});
      } else {
        enginetest::WritePdf(home.file(name));
        server_->Exec("INSERT INTO tasks VALUES (" + std::to_string(id) + ", 1, 7, 1, " +
                      Lit(home.file(name)) + ")");
      }
    }
  }
  // Starts the engine with its worker's thread, each wait as `waits`; the
  // core's result.
  int StartEngine(bool soapEngine, const std::function<void(int)>& waits) {
    if (soapEngine)
      return StartSoap(*server_, nullptr, [&](TestSoapEngine& e) {
        e.runWorker = true;
        e.waits = waits;
      });
    return StartTolPro(*server_, 1, nullptr, [&](TestTolProEngine& e) {
      e.runWorker = true;
      e.waits = waits;
    });
  }
  std::string Statuses() {
    return server_->Query("SELECT string_agg(CAST(statusid AS text), '|' ORDER BY id) FROM tasks");
  }
  std::string EngineRow() { return server_->Query("SELECT statusid FROM engines WHERE id = 1"); }
  // The sessions that hold a lock another session waits for: who, in
  // which state since when, and their last statement.
  std::string LockHolders() {
    return server_->Query(
        "SELECT string_agg(pid || ' port ' || coalesce(client_port::text, '-') || ' ' || coalesce(state, '-') || "
        "' since ' || coalesce(xact_start::text, '-') || ': ' || left(query, 160), ' / ') FROM pg_stat_activity "
        "WHERE pid IN (SELECT unnest(pg_blocking_pids(pid)) FROM pg_stat_activity)");
  }
  int StartRefusals() {
    int count = 0;
    for (const int id : kStartRefusals) count += events.Count(id);
    return count;
  }

 private:
  bool halted_ = false;
};

TEST_F(StartOutage, TheTasksAreSignedOnceTheDatabaseAwayAtTheStartIsBack) {
  StartTimeout timeout("60");
  for (const bool frozen : {false, true}) {
    for (const bool soapEngine : {true, false}) {
      SCOPED_TRACE(std::string(soapEngine ? "SOAP" : "TOLPRO") + (frozen ? ", frozen" : ", halted"));
      server_->Exec("DROP TABLE IF EXISTS dbinfo, engines, tasks, sites, queues");
      MakeTables(soapEngine, 2);
      Away(frozen);
      // Two failed cycles go by quickly; then the back-off lasts until
      // the database is back.
      std::atomic<int> waited{0};
      std::atomic<bool> back{false};
      // The worker waits for `back`, and its engine for the worker.
      toltest::OnExit atExit([&] {
        back = true;
        ServerOf(*server_)->Thaw();
        core.reset();
        events.Clear();
      });
      const auto waits = [&](int) {
        if (++waited > 4)
          WaitFor([&] { return back.load(); }, std::chrono::seconds(300));
        else
          std::this_thread::sleep_for(std::chrono::milliseconds(2));
      };
      ASSERT_EQ(0, StartEngine(soapEngine, waits));
      ASSERT_TRUE(WaitFor([&] { return waited > 4; }, std::chrono::seconds(300)));

      Back(frozen);
      back = true;
      if (HasFatalFailure()) return;
      const std::string signedRows = soapEngine ? "6|6" : "3|3";
      EXPECT_TRUE(WaitFor([&] { return Statuses() == signedRows; }, std::chrono::seconds(300))) << Statuses();
      EXPECT_EQ("2", EngineRow());
      EXPECT_EQ(TollomarCore::STATUS_RUNNING, core->GetStatus());
      // Told once, in the outage's words, and its end once; no refusal.
      EXPECT_EQ(1, events.Count(TaskQueueMessages::DATABASE_UNREACHABLE));
      EXPECT_EQ(1, events.Count(TaskQueueMessages::DATABASE_BACK));
      EXPECT_EQ(0, StartRefusals());
    }
  }
}

TEST_F(StartOutage, AwayForTenCyclesFromTheStartTheEngineStopsAsARunningOneDoes) {
  for (const bool soapEngine : {true, false}) {
    SCOPED_TRACE(soapEngine ? "SOAP" : "TOLPRO");
    server_->Exec("DROP TABLE IF EXISTS dbinfo, engines, tasks, sites, queues");
    MakeTables(soapEngine, 1);
    Away(false);
    toltest::OnExit atExit([&] {
      core.reset();
      events.Clear();
    });
    ASSERT_EQ(
        0, StartEngine(soapEngine, [](int) { std::this_thread::sleep_for(std::chrono::milliseconds(2)); }));
    ASSERT_TRUE(WaitFor([&] { return core->GetStatus() == TollomarCore::STATUS_STOPPED; },
                        std::chrono::seconds(300)));
    ASSERT_TRUE(WaitFor([&] { return events.Count(TaskQueueMessages::ENGINE_STOPPED) > 0; },
                        std::chrono::seconds(30)));
    EXPECT_EQ(1, events.Count(TaskQueueMessages::DATABASE_UNREACHABLE));
    const std::vector<Event> stopped = events.Of(TaskQueueMessages::ENGINE_STOPPED);
    ASSERT_EQ(1u, stopped.size());
    EXPECT_EQ(EVENT_FATAL, stopped[0].severity);
    EXPECT_NE(std::string::npos, stopped[0].message.find("after 10 failed cycles")) << stopped[0].message;
    EXPECT_EQ(1, events.Count(soapEngine ? 10495 : 10108));
    EXPECT_EQ(0, StartRefusals());

    // Back: the stop stays, the engine's row follows; nothing was signed.
    Back(false);
    if (HasFatalFailure()) return;
    const std::string stoppedRow = soapEngine ? "1" : "3";
    EXPECT_TRUE(WaitFor([&] { return EngineRow() == stoppedRow; }, std::chrono::seconds(300))) << EngineRow();
    EXPECT_EQ(soapEngine ? "2" : "1", Statuses());
    EXPECT_EQ(TollomarCore::STATUS_STOPPED, core->GetStatus());
  }
}

// A read of the start that the database leaves unanswered is an outage,
// never a refusal: at the start (the start goes on, the worker does the
// rest) and in a late start alike.
class StartReadUnanswered : public StartOutage {};

TEST_F(StartReadUnanswered, IsAnOutage) {
  StartTimeout timeout("60");
  struct Case {
    bool soapEngine;
    bool late;
    int frozenRead;
    // Thawed only once the next cycle's login was given up while frozen.
    bool loginFrozen;
  };
  // SOAP: the layout version, the engines row. TOLPRO: the lease, the
  // site, the node.
  const Case cases[] = {{true, false, 1, false}, {true, false, 2, false}, {false, false, 1, false},
                        {false, false, 2, false}, {true, true, 2, false},  {true, true, 2, true},
                        {false, true, 1, false},  {false, true, 3, false}, {false, true, 3, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.soapEngine ? "SOAP" : "TOLPRO") + (c.late ? ", late" : "") + ", read " +
                 std::to_string(c.frozenRead) + (c.loginFrozen ? ", a login given up while frozen" : ""));
    server_->Exec("DROP TABLE IF EXISTS dbinfo, engines, tasks, sites, queues");
    MakeTables(c.soapEngine, 1);
    std::atomic<int> reads{0};
    std::atomic<bool> armed{!c.late};
    std::atomic<bool> frozen{false};
    Tollomar::Odbc::SetBeforeCallForTest([&] {
      if (!armed || ++reads != c.frozenRead) return;
      Tollomar::Odbc::SetAnswerBoundForTest(kFrozenBound);
      ServerOf(*server_)->Freeze();
      frozen = true;
    });
    // A late start: the database halted at the start, back after a few
    // failed cycles.
    std::atomic<int> waited{0};
    std::atomic<bool> go{!c.late};
    // The hook and the worker's waits see this scope: both end with it.
    toltest::OnExit atExit([&] {
      Tollomar::Odbc::SetBeforeCallForTest(nullptr);
      ServerOf(*server_)->Thaw();
      Tollomar::Odbc::SetAnswerBoundForTest(std::chrono::seconds(0));
      go = true;
      core.reset();
      events.Clear();
    });
    const auto waits = [&](int) {
      if (++waited > 2) WaitFor([&] { return go.load(); }, std::chrono::seconds(300));
    };
    if (c.late) Away(false);
    ASSERT_EQ(0, StartEngine(c.soapEngine, waits));
    if (c.late) {
      ASSERT_TRUE(WaitFor([&] { return waited > 2; }, std::chrono::seconds(300)));
      Back(false);
      if (HasFatalFailure()) return;
      armed = true;
      go = true;
    }
    // Thawed once the read was left unanswered: the start returned, or
    // the late start's cycle failed and waits.
    ASSERT_TRUE(WaitFor([&] { return frozen.load(); }, std::chrono::seconds(300)));
    const int waitedFrozen = waited;
    if (c.late) ASSERT_TRUE(WaitFor([&] { return waited > waitedFrozen; }, std::chrono::seconds(300)));
    if (c.loginFrozen) {
      ASSERT_TRUE(WaitFor([] { return Tollomar::Odbc::LoginsLeftBehind() > 0; }, std::chrono::seconds(300)));
    }
    ServerOf(*server_)->Thaw();
    Tollomar::Odbc::SetAnswerBoundForTest(std::chrono::seconds(0));

    EXPECT_TRUE(WaitFor([&] { return Statuses() == (c.soapEngine ? "6" : "3"); }, std::chrono::seconds(300)))
        << Statuses() << "; sessions holding a lock others wait for: " << LockHolders();
    EXPECT_EQ(TollomarCore::STATUS_RUNNING, core->GetStatus());
    EXPECT_EQ(0, StartRefusals());
    EXPECT_EQ(0, events.Count(TaskQueueMessages::NODE_LEASE_FAILED));
  }
}

// A lease another session holds at a late start may be the engine's own,
// held by a session it gave up on whose server has not noticed yet: the
// cycle fails and is tried again, told, never refused at once.
TEST_F(StartReadUnanswered, ANodeHeldElsewhereAtALateStartIsTriedAgain) {
  StartTimeout timeout("20");
  MakeTables(false, 1);
  Away(false);
  std::atomic<int> waited{0};
  std::atomic<bool> go{false};
  std::atomic<bool> released{false};
  std::unique_ptr<TaskQueue::TaskDatabase> other;
  // The worker waits for `go` and `released`, and its engine for the worker.
  toltest::OnExit atExit([&] {
    go = true;
    released = true;
    core.reset();
    if (other) other->Close();
  });
  ASSERT_EQ(0, StartEngine(false, [&](int) {
              if (++waited > 2) WaitFor([&] { return go.load(); }, std::chrono::seconds(300));
              // While the node is held: one failed cycle, not ten.
              if (events.Count(TaskQueueMessages::NODE_TAKEN) > 0)
                WaitFor([&] { return released.load(); }, std::chrono::seconds(300));
            }));
  ASSERT_TRUE(WaitFor([&] { return waited > 2; }, std::chrono::seconds(300)));
  Back(false);
  if (HasFatalFailure()) return;
  // Another session takes the node while the database was away.
  HoldNodeElsewhere(*server_, &other);
  if (HasFatalFailure()) return;
  go = true;

  EXPECT_TRUE(WaitFor([&] { return events.Count(TaskQueueMessages::NODE_TAKEN) > 0; },
                      std::chrono::seconds(300)));
  EXPECT_NE(TollomarCore::STATUS_STOPPED, core->GetStatus());
  EXPECT_EQ(0, StartRefusals());
  other->Close();
  released = true;
  EXPECT_TRUE(WaitFor([&] { return Statuses() == "3"; }, std::chrono::seconds(300))) << Statuses();
  EXPECT_EQ(TollomarCore::STATUS_RUNNING, core->GetStatus());
  EXPECT_EQ(0, StartRefusals());
  EXPECT_EQ(0, events.Count(TaskQueueMessages::ENGINE_STOPPED));
}

}  // namespace
