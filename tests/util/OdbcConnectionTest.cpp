#include <gtest/gtest.h>
#include <malloc.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <iostream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "support/ClosedPort.h"
#include "support/LoopbackListener.h"
#include "support/MissingSoftware.h"
#include "support/OdbcSetup.h"
#include "support/PostgresServer.h"
#include "util/OdbcConnection.h"

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
// The sanitizers' allocator statistics (GCC ships no header for them).
extern "C" size_t __sanitizer_get_current_allocated_bytes();
#endif

namespace {

using ostrelapi::core::StopToken;
using Tollomar::Odbc::Call;
using Tollomar::Odbc::Limits;
using Tollomar::Odbc::NoAnswer;
using Tollomar::Odbc::Rows;
using Tollomar::Odbc::Session;
using Tollomar::Odbc::Source;
using Tollomar::Odbc::SqlStatement;
using toltest::OdbcSetup;
using Clock = std::chrono::steady_clock;

size_t AllocatedBytes() {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  return __sanitizer_get_current_allocated_bytes();
#else
  return mallinfo2().uordblks;
#endif
}

Limits Seconds(int seconds) {
  Limits limits;
  limits.answer = std::chrono::seconds(seconds);
  return limits;
}

double SecondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// The error of a connection that fails, "" when it opened.
std::string OpenError(const std::string& dsn) {
  try {
    Session::Open(Source{wxString(dsn), "u", "p"}, Limits(), StopToken::Never());
    return "";
  } catch (const std::exception& e) {
    return Tollomar::Odbc::ErrorText(e);
  }
}

// A stop the test sets.
struct TestStop {
  std::atomic<bool> flag{false};
  StopToken token{flag};
};

// Waits until the logins given up have ended on their own (the driver's
// bound), so that no helper outlives the test.
void ExpectLoginsEnd() {
  EXPECT_TRUE(toltest::WaitFor([] { return Tollomar::Odbc::LoginsLeftBehind() == 0; }, std::chrono::seconds(60)));
}

// TOLLOMAR_DB_TIMEOUT as it is while the object lives; the value it had
// before comes back with the object.
class DatabaseTimeoutSetting {
 public:
  explicit DatabaseTimeoutSetting(const char* value) {
    const char* before = std::getenv(kName);
    m_had = before != nullptr;
    if (m_had) m_before = before;
    if (value != nullptr) setenv(kName, value, 1);
    else unsetenv(kName);
  }
  ~DatabaseTimeoutSetting() {
    if (m_had) setenv(kName, m_before.c_str(), 1);
    else unsetenv(kName);
  }

 private:
  static constexpr const char* kName = "TOLLOMAR_DB_TIMEOUT";
  bool m_had = false;
  std::string m_before;
};

// Unset or wrong, the setting leaves the bound at 30 seconds; whole
// seconds from 1 to 3600 are the bound.
TEST(OdbcConnection, TheAnswerBoundIsTheSettingOrThirtySeconds) {
  const struct {
    const char* value;  // nullptr: unset
    long long seconds;
  } cases[] = {{nullptr, 30}, {"", 30}, {"1", 1}, {"3600", 3600}, {"0", 30}, {"3601", 30}, {"abc", 30}, {" 5", 30}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value != nullptr ? "\"" + std::string(c.value) + "\"" : std::string("(unset)"));
    DatabaseTimeoutSetting setting(c.value);
    EXPECT_EQ(c.seconds, Limits::Configured().answer.count());
  }
}

// A server that is away (retried on every poll) or a database that cannot
// be opened: each failed attempt frees what it allocated, and the error is
// the driver's, as the unit reports it.
TEST(OdbcConnection, FailedConnectionsKeepNoMemory) {
  toltest::TempDir dir("tol-odbcfail");
  struct Case {
    const char* driver;
    std::string dsn;
    std::string reason;  // part of the driver's message
  };
  const Case cases[] = {
      {OdbcSetup::kPostgresDriver, "tol_pg_away", "127.0.0.1"},
      {OdbcSetup::kSqliteDriver, "tol_sqlite_nofolder", ""},
  };
  toltest::ClosedPort away;
  OdbcSetup::Get().AddPostgresDataSource("tol_pg_away", away.port(), "nothing");
  OdbcSetup::Get().AddSqliteDataSource("tol_sqlite_nofolder", dir.file("missing/events.db"));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.dsn);
    const std::string missing = OdbcSetup::DriverMissing(c.driver);
    if (!missing.empty()) {
      toltest::MissingSoftware(missing);
      continue;
    }
    // The first attempts load the driver and its libraries for good.
    for (int i = 0; i < 3; ++i) EXPECT_NE("", OpenError(c.dsn));
    const size_t before = AllocatedBytes();
    std::string error;
    for (int i = 0; i < 20; ++i) error = OpenError(c.dsn);
    const size_t after = AllocatedBytes();
    EXPECT_EQ(0u, error.find("Error connecting to database: ")) << error;
    EXPECT_NE(std::string::npos, error.find(c.reason)) << error;
    // A kept pair of handles is some 80 KB.
    EXPECT_LT(after, before + 16 * 1024) << (after - before) << " bytes more after 20 attempts";
  }
}

// A port that takes connections and never answers: the login ends by its
// bound, or soon after the caller's stop, whatever the bound; the helper
// that went on ends by the driver's own bound.
TEST(OdbcConnection, LoginToAServerThatNeverAnswersIsBounded) {
  const std::string missing = OdbcSetup::DriverMissing(OdbcSetup::kPostgresDriver);
  if (!missing.empty()) TOL_SKIP_MISSING_SOFTWARE(missing);
  toltest::LoopbackListener listener;
  ASSERT_TRUE(listener.ok());
  OdbcSetup::Get().AddPostgresDataSource("tol_pg_silent", listener.port(), "nothing");
  const struct {
    const char* name;
    int seconds;   // the bound
    bool stop;     // the caller stops after a moment
    double limit;  // the most it may take, generously
  } cases[] = {
      {"bound", 2, false, 10},
      {"stop", 15, true, 10},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TestStop stop;
    std::thread stopper([&] {
      if (!c.stop) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      stop.flag = true;
    });
    const Clock::time_point start = Clock::now();
    std::string error;
    try {
      Session::Open(Source{"tol_pg_silent", "u", "p"}, Seconds(c.seconds), stop.token);
    } catch (const std::exception& e) {
      error = Tollomar::Odbc::ErrorText(e);
    }
    const double took = SecondsSince(start);
    stopper.join();
    EXPECT_LT(took, c.limit) << error;
    EXPECT_FALSE(error.empty());
  }
  ExpectLoginsEnd();
}

// The work of a call reaches the session only through its Call, which
// serves for the whole call (a Run inside it hands over the same one) and
// refuses every use once the call has ended; the session goes on.
// The number the query answers (its first row's first column), -1 for no
// row.
long long QueryNumber(Session& session, const char* text) {
  long long answer = -1;
  session.Run([&](Call& call) {
    Rows rows = call.Query(SqlStatement(text), {Rows::NUMBER});
    if (rows.Next()) answer = rows.Number(0);
  });
  return answer;
}

long long SelectOne(Session& session) { return QueryNumber(session, "SELECT 1"); }

TEST(OdbcConnection, ACallServesOnlyWhileItLasts) {
  const std::string missing = OdbcSetup::DriverMissing(OdbcSetup::kSqliteDriver);
  if (!missing.empty()) TOL_SKIP_MISSING_SOFTWARE(missing);
  toltest::TempDir dir("tol-odbccall");
  OdbcSetup::Get().AddSqliteDataSource("tol_sqlite_call", dir.file("calls.db"));
  std::unique_ptr<Session> session =
      Session::Open(Source{"tol_sqlite_call", "", ""}, Limits(), StopToken::Never());
  Call* kept = nullptr;
  session->Run([&](Call& call) {
    kept = &call;
    call.Execute(SqlStatement("CREATE TABLE t (x INTEGER, y TEXT)"));
    session->Run([&](Call& inner) { EXPECT_EQ(&call, &inner); });
    EXPECT_EQ(
        1, call.Execute(SqlStatement("INSERT INTO t VALUES (:x, :y)").Bind("x", 7).Bind("y", wxString("a"))));
  });
  const struct {
    const char* name;
    std::function<void(Call&)> use;
  } uses[] = {
      {"Execute", [](Call& call) { call.Execute(SqlStatement("DELETE FROM t")); }},
      {"Query", [](Call& call) { call.Query(SqlStatement("SELECT x FROM t"), {Rows::NUMBER}); }},
      {"InTransaction", [](Call& call) { call.InTransaction([] { return true; }); }},
  };
  for (const auto& u : uses) {
    SCOPED_TRACE(u.name);
    EXPECT_THROW(u.use(*kept), std::logic_error);
  }
  long long x = 0;
  session->Run([&](Call& call) {
    Rows rows = call.Query(SqlStatement("SELECT x, y FROM t"), {Rows::NUMBER, Rows::TEXT});
    ASSERT_TRUE(rows.Next());
    x = rows.Number(0);
    EXPECT_EQ("a", rows.Bytes(1));
    EXPECT_FALSE(rows.Next());
  });
  EXPECT_EQ(7, x);
}

// A transaction the database rolls back by itself (SQLite's ON CONFLICT
// ROLLBACK) is ended in the driver too: the session goes on, what it runs
// next commits on its own, and it closes (a driver still in the
// transaction refuses to disconnect, which ended the process).
TEST(OdbcConnection, ATransactionTheDatabaseEndedItselfIsOverInTheDriver) {
  const std::string missing = OdbcSetup::DriverMissing(OdbcSetup::kSqliteDriver);
  if (!missing.empty()) TOL_SKIP_MISSING_SOFTWARE(missing);
  toltest::TempDir dir("tol-odbcrollback");
  OdbcSetup::Get().AddSqliteDataSource("tol_sqlite_rollback", dir.file("rollback.db"));
  const Source source{"tol_sqlite_rollback", "", ""};
  std::unique_ptr<Session> session = Session::Open(source, Limits(), StopToken::Never());
  session->Run([](Call& call) {
    call.Execute(SqlStatement("CREATE TABLE t (x INTEGER UNIQUE ON CONFLICT ROLLBACK)"));
    call.Execute(SqlStatement("INSERT INTO t VALUES (1)"));
  });
  EXPECT_ANY_THROW(session->Run([](Call& call) {
    call.InTransaction([&] {
      call.Execute(SqlStatement("INSERT INTO t VALUES (2)"));
      call.Execute(SqlStatement("INSERT INTO t VALUES (1)"));
      return true;
    });
  }));
  EXPECT_FALSE(session->Broken());
  session->Run([](Call& call) { call.Execute(SqlStatement("INSERT INTO t VALUES (3)")); });
  session->Close();
  std::unique_ptr<Session> reader = Session::Open(source, Limits(), StopToken::Never());
  EXPECT_EQ(2, QueryNumber(*reader, "SELECT count(*) FROM t"));
}

class FrozenPostgres : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string why = toltest::PostgresServer::Unavailable();
    if (why.empty()) why = OdbcSetup::DriverMissing(OdbcSetup::kPostgresDriver);
    if (!why.empty()) TOL_SKIP_MISSING_SOFTWARE(why);
    ASSERT_TRUE(server_.Start(toltest::PostgresServer::Options(), &why)) << why;
    // A name of its own: the installer library reads a data source once.
    static int tests = 0;
    dsn_ = "tol_pg_frozen" + std::to_string(++tests);
    OdbcSetup::Get().AddPostgresDataSource(dsn_, server_.port(), server_.options().database);
  }
  void TearDown() override { server_.Thaw(); }

  Source source() const {
    return Source{wxString(dsn_), wxString(server_.options().role), wxString(server_.options().password)};
  }

  toltest::PostgresServer server_;
  std::string dsn_;
};


// A server frozen under an open session: the call ends by its bound (or
// soon after the stop) with NoAnswer, the session answers nothing more,
// and once the server runs again a new session works. A login to the
// frozen server is bounded as well.
TEST_F(FrozenPostgres, CallsEndByTheirBoundOrTheStop) {
  const struct {
    const char* name;
    int seconds;
    bool stop;
    bool byStop;  // NoAnswer::stopped()
  } cases[] = {
      {"bound", 5, false, false},
      {"stop", 30, true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TestStop stop;
    std::unique_ptr<Session> session = Session::Open(source(), Seconds(c.seconds), stop.token);
    ASSERT_EQ(1, SelectOne(*session));

    server_.Freeze();
    std::thread stopper([&] {
      if (!c.stop) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      stop.flag = true;
    });
    const Clock::time_point start = Clock::now();
    try {
      SelectOne(*session);
      ADD_FAILURE() << "a frozen server answered";
    } catch (const NoAnswer& e) {
      EXPECT_EQ(c.byStop, e.stopped()) << e.what();
    }
    stopper.join();
    EXPECT_LT(SecondsSince(start), 20.0);
    EXPECT_TRUE(session->Broken());
    // At once, without a word to the server.
    EXPECT_THROW(SelectOne(*session), NoAnswer);
    session.reset();

    const Clock::time_point login = Clock::now();
    EXPECT_THROW(Session::Open(source(), Seconds(5), StopToken::Never()), std::exception);
    EXPECT_LT(SecondsSince(login), 20.0);

    server_.Thaw();
    std::unique_ptr<Session> again = Session::Open(source(), Seconds(c.seconds), StopToken::Never());
    EXPECT_EQ(1, SelectOne(*again));
  }
  ExpectLoginsEnd();
}

// Abandon, from another thread, ends a call in progress at once.
TEST_F(FrozenPostgres, AbandonEndsTheCallInProgress) {
  std::unique_ptr<Session> session = Session::Open(source(), Seconds(3600), StopToken::Never());
  server_.Freeze();
  std::thread abandon([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    session->Abandon();
  });
  const Clock::time_point start = Clock::now();
  EXPECT_THROW(SelectOne(*session), NoAnswer);
  abandon.join();
  EXPECT_LT(SecondsSince(start), 20.0);
}

// Sessions that log in at the same moment over the server's local socket,
// where their connections look alike: every session that opens has a
// bound, so a freeze ends each call by it; none waits for the server.
TEST_F(FrozenPostgres, SessionsLoggedInAtOnceOverTheLocalSocketAreEachBounded) {
  const std::string local = dsn_ + "_local";
  OdbcSetup::Get().AddDataSource(local, OdbcSetup::kPostgresDriver,
                                 {{"Servername", server_.socketFolder()},
                                  {"Port", std::to_string(server_.port())},
                                  {"Database", server_.options().database}});
  const Source localSource{wxString(local), wxString(server_.options().role),
                           wxString(server_.options().password)};
  constexpr int kSessions = 6;
  std::vector<std::unique_ptr<Session>> sessions(kSessions);
  std::atomic<int> ready{0};
  std::vector<std::thread> logins;
  for (int i = 0; i < kSessions; ++i)
    logins.emplace_back([&, i] {
      ++ready;
      while (ready.load() < kSessions) std::this_thread::yield();
      try {
        sessions[i] = Session::Open(localSource, Seconds(5), StopToken::Never());
      } catch (const std::exception&) {
        // Refused: tried again later, as after any failed login.
      }
    });
  for (std::thread& login : logins) login.join();
  int opened = 0;
  for (const auto& session : sessions) opened += session ? 1 : 0;
  ASSERT_GT(opened, 0);

  server_.Freeze();
  std::atomic<int> ended{0};
  std::vector<std::thread> calls;
  for (const auto& session : sessions) {
    if (!session) continue;
    calls.emplace_back([&ended, held = session.get()] {
      try {
        SelectOne(*held);
      } catch (const std::exception&) {
      }
      ++ended;
    });
  }
  const bool bounded = toltest::WaitFor([&] { return ended.load() == opened; }, std::chrono::seconds(60));
  const int endedFrozen = ended.load();
  server_.Thaw();
  for (std::thread& call : calls) call.join();
  EXPECT_TRUE(bounded) << endedFrozen << " of " << opened << " calls ended while the server was frozen";
  sessions.clear();
  ExpectLoginsEnd();
}

// A transaction the server refuses at its commit (a deferred constraint)
// is over: the session's next statement commits on its own, so it holds
// no lock that the sessions beside it would wait for.
TEST_F(FrozenPostgres, ATransactionRefusedAtItsCommitLeavesNoLock) {
  std::unique_ptr<Session> session = Session::Open(source(), Seconds(10), StopToken::Never());
  std::unique_ptr<Session> other = Session::Open(source(), Seconds(10), StopToken::Never());
  const auto setY = [](Session& on, int y) {
    on.Run([y](Call& call) { call.Execute(SqlStatement("UPDATE t SET y = :y WHERE x = 1").Bind("y", y)); });
  };
  session->Run([](Call& call) {
    call.Execute(SqlStatement("CREATE TABLE t (x INTEGER UNIQUE DEFERRABLE INITIALLY DEFERRED, y INTEGER)"));
    call.Execute(SqlStatement("INSERT INTO t VALUES (1, 0), (2, 0)"));
  });
  EXPECT_ANY_THROW(session->Run([](Call& call) {
    call.InTransaction([&] {
      call.Execute(SqlStatement("UPDATE t SET x = 1 WHERE x = 2"));
      return true;
    });
  }));
  EXPECT_FALSE(session->Broken());
  setY(*session, 1);
  EXPECT_NO_THROW(setY(*other, 2)) << "the row stayed locked by the session whose commit failed";
  EXPECT_EQ(2, QueryNumber(*session, "SELECT y FROM t WHERE x = 1"));
}

}  // namespace
