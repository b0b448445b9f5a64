// A task database that takes connections and never answers (a frozen
// PostgreSQL, a port nobody answers on): every call is bounded, so the
// freeze is an outage like a database that is away (told once, counted,
// the engine stopped after the tenth failed cycle), and neither a stop nor
// a cancelled start waits for it.
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>

#include "TaskQueueTestSupport.h"
#include "engines/SOAP/SOAPEngineWorker.h"
#include "support/LoopbackListener.h"
#include "support/AtAnyExit.h"
#include "support/OdbcSetup.h"
#include "util/OdbcAnswerBound.h"

using namespace taskqueuetest;

namespace {

using Clock = std::chrono::steady_clock;

double SecondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// TOLLOMAR_DB_TIMEOUT while the object lives.
class DatabaseTimeout {
 public:
  explicit DatabaseTimeout(const char* seconds) { setenv("TOLLOMAR_DB_TIMEOUT", seconds, 1); }
  ~DatabaseTimeout() { unsetenv("TOLLOMAR_DB_TIMEOUT"); }
};

const auto kQuickWaits = [](TestSoapEngine& e) {
  e.runWorker = true;
  e.waits = [](int) { std::this_thread::sleep_for(std::chrono::milliseconds(2)); };
};

class FrozenDatabase : public OnPostgres<> {
 public:
  void SetUp() override {
    OnPostgres<>::SetUp();
    if (server_ == nullptr) return;
    for (const char* table : {"dbinfo", "engines", "tasks"}) server_->Exec(std::string("DROP TABLE IF EXISTS ") + table);
    CreateProcessTables(*server_, 14);
    InsertEngine(*server_, 1, Spool());
  }
  void TearDown() override {
    if (server_ != nullptr) ServerOf(*server_)->Thaw();
  }

  std::string Row() { return server_->Query("SELECT statusid FROM engines WHERE id = 1"); }
};

// Frozen while the engine runs: the call in progress ends by its bound, the
// outage is told once with how long the engine goes on trying, every cycle
// counts, and the tenth stops the engine for good; its row says stopped
// once the server answers again.
TEST_F(FrozenDatabase, AFreezeIsAnOutageThatStopsTheEngineAfterTheTenthCycle) {
  // A bound no loaded machine reaches while the server answers; a short
  // one while it is frozen, which each of the ten cycles waits out.
  DatabaseTimeout timeout("60");
  toltest::OnExit atExit([] { Tollomar::Odbc::SetAnswerBoundForTest(std::chrono::seconds(0)); });
  ASSERT_EQ(0, StartSoap(*server_, nullptr, kQuickWaits));
  ASSERT_TRUE(WaitFor([&] { return Row() == "2"; }, std::chrono::seconds(60)));

  Tollomar::Odbc::SetAnswerBoundForTest(std::chrono::seconds(2));
  ServerOf(*server_)->Freeze();
  ASSERT_TRUE(WaitFor([&] { return core->GetStatus() == TollomarCore::STATUS_STOPPED; }, std::chrono::seconds(300)));
  // The engine is stopped a moment before it says so.
  ASSERT_TRUE(WaitFor([&] { return events.Count(TaskQueueMessages::ENGINE_STOPPED) > 0; }, std::chrono::seconds(60)));
  EXPECT_EQ(1, events.Count(TaskQueueMessages::DATABASE_UNREACHABLE) +
                   events.Count(TaskQueueMessages::DATABASE_UNREACHABLE_LAST));
  const std::vector<Event> stopped = events.Of(TaskQueueMessages::ENGINE_STOPPED);
  ASSERT_EQ(1u, stopped.size());
  EXPECT_NE(std::string::npos, stopped[0].message.find("after 10 failed cycles")) << stopped[0].message;

  ServerOf(*server_)->Thaw();
  Tollomar::Odbc::SetAnswerBoundForTest(std::chrono::seconds(0));
  EXPECT_TRUE(WaitFor([&] { return Row() == "1"; }, std::chrono::seconds(60))) << Row();
  core.reset();
}

// A stop while the server is frozen ends within the stop's short bound
// (five seconds a call), not the calls' own (ten minutes here).
TEST_F(FrozenDatabase, AStopDoesNotWaitForAFrozenServer) {
  DatabaseTimeout timeout("600");
  ASSERT_EQ(0, StartSoap(*server_, nullptr, kQuickWaits));
  ASSERT_TRUE(WaitFor([&] { return Row() == "2"; }, std::chrono::seconds(60)));
  ServerOf(*server_)->Freeze();
  // The worker's next cycle waits for the server.
  std::this_thread::sleep_for(std::chrono::seconds(2));
  const Clock::time_point start = Clock::now();
  core->Stop();
  core.reset();
  EXPECT_LT(SecondsSince(start), 300.0);
}

// The start-up cancelled (the daemon's stop while it starts) ends a login
// to a port that never answers within the stop's short bound.
class FrozenDatabaseStart : public ServiceTest {};

TEST_F(FrozenDatabaseStart, ACancelledStartDoesNotWaitForTheLogin) {
  DatabaseTimeout timeout("15");
  toltest::LoopbackListener listener;
  ASSERT_TRUE(listener.ok());
  toltest::OdbcSetup::Get().AddPostgresDataSource("tol_tasks_silent", listener.port(), "tasks");
  std::unique_ptr<TestDatabase> sqlite = MakeSqlite(home.path());
  // The core is made and started here (wx wants its sockets set up on the
  // main thread); another thread cancels the start-up as it waits.
  std::atomic<TollomarCore*> made{nullptr};
  std::atomic<bool> cancelled{false};
  Clock::time_point cancelledAt;
  std::thread canceller([&] {
    if (!WaitFor([&] { return made.load() != nullptr; }, std::chrono::seconds(60))) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    cancelledAt = Clock::now();
    made.load()->CancelStartup();
    cancelled = true;
  });
  const int result = StartSoap(
      *sqlite, [](Tollomar::Configuration::CConfiguration& c) { c.GetSOAPDescriptor()->SetDSN("tol_tasks_silent"); },
      [&](TestSoapEngine&) { made = core.get(); });
  canceller.join();
  ASSERT_TRUE(cancelled);
  EXPECT_NE(0, result);
  EXPECT_LT(SecondsSince(cancelledAt), 10.0);
  core.reset();
  EXPECT_TRUE(WaitFor([] { return Tollomar::Odbc::LoginsLeftBehind() == 0; }, std::chrono::seconds(90)));
}

}  // namespace
