#include <gtest/gtest.h>
#include <malloc.h>
#include <poll.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <iostream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "support/AtAnyExit.h"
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

// Texts of every length around the driver's piece and the driver's own
// text size come back whole, NULLs as NULL, numbers beside them exact.
std::string TextOf(size_t length) {
  std::string text(length, 'a');
  for (size_t at = 0; at < text.size(); at += 997) text[at] = static_cast<char>('b' + at % 23);
  return text;
}

void ExpectAnswersWhole(Session& session, const std::string& textType) {
  const std::vector<size_t> lengths = {0, 1, 4094, 4095, 4096, 4097, 8190, 8191, 8192, 300000};
  session.Run([&](Call& call) {
    call.Execute(SqlStatement("CREATE TABLE answers (id INTEGER, t " + textType + ", n BIGINT)"));
    for (size_t i = 0; i < lengths.size(); ++i) {
      const std::string text = TextOf(lengths[i]);
      call.Execute(SqlStatement("INSERT INTO answers VALUES (:id, :t, :n)")
                       .Bind("id", static_cast<long long>(i))
                       .Bind("t", wxString::FromUTF8(text.c_str()))
                       .Bind("n", (1LL << 40) + static_cast<long long>(i)));
    }
    call.Execute(SqlStatement("INSERT INTO answers VALUES (-1, NULL, NULL)"));
    Rows rows = call.Query(SqlStatement("SELECT id, t, n FROM answers ORDER BY id"),
                           {Rows::NUMBER, Rows::TEXT, Rows::NUMBER});
    ASSERT_TRUE(rows.Next());
    EXPECT_EQ(-1, rows.Number(0));
    EXPECT_TRUE(rows.IsNull(1));
    EXPECT_TRUE(rows.IsNull(2));
    for (size_t i = 0; i < lengths.size(); ++i) {
      SCOPED_TRACE(lengths[i]);
      ASSERT_TRUE(rows.Next());
      const std::string text = TextOf(lengths[i]);
      EXPECT_FALSE(rows.IsNull(1));
      EXPECT_EQ(text.size(), rows.Bytes(1).size());
      EXPECT_TRUE(rows.Bytes(1) == text);
      EXPECT_EQ((1LL << 40) + static_cast<long long>(i), rows.Number(2));
    }
    EXPECT_FALSE(rows.Next());
    // A statement that answers fewer columns than are read is refused
    // before it runs.
    EXPECT_THROW(call.Query(SqlStatement("DELETE FROM answers"), {Rows::NUMBER}), std::exception);
    Rows count = call.Query(SqlStatement("SELECT count(*) FROM answers"), {Rows::NUMBER});
    ASSERT_TRUE(count.Next());
    EXPECT_EQ(static_cast<long long>(lengths.size() + 1), count.Number(0));
  });
}

TEST(OdbcConnection, AnswersComeBackWholeAtAnyLength) {
  const std::string missing = OdbcSetup::DriverMissing(OdbcSetup::kSqliteDriver);
  if (!missing.empty()) TOL_SKIP_MISSING_SOFTWARE(missing);
  toltest::TempDir dir("tol-odbcanswers");
  OdbcSetup::Get().AddSqliteDataSource("tol_sqlite_answers", dir.file("answers.db"));
  std::unique_ptr<Session> session =
      Session::Open(Source{"tol_sqlite_answers", "", ""}, Limits(), StopToken::Never());
  ExpectAnswersWhole(*session, "TEXT");
  // A text ends at its first NUL, wherever it stands.
  session->Run([&](Call& call) {
    for (size_t length : {2, 5000}) {
      SCOPED_TRACE(length);
      const std::string text = TextOf(length);
      Rows rows = call.Query(
          SqlStatement("SELECT :t || char(0) || 'tail'").Bind("t", wxString::FromUTF8(text.c_str())), {Rows::TEXT});
      ASSERT_TRUE(rows.Next());
      EXPECT_TRUE(rows.Bytes(0) == text);
    }
  });
}

// A transaction the database rolls back by itself (SQLite's ON CONFLICT
// ROLLBACK) is ended in the driver too: the session goes on, what it runs
// next commits on its own, and it closes (a driver still in the
// transaction refuses to disconnect, which ended the process).
// Logins connect one at a time: one stuck in its driver holds the next,
// which waits only within its caller's bound and then names the stuck one
// as the cause; given more time, it connects once the stuck one has ended.
TEST(OdbcConnection, ALoginStuckInItsDriverHoldsTheNextOnlyWithinItsBound) {
  for (const char* driver : {OdbcSetup::kPostgresDriver, OdbcSetup::kSqliteDriver}) {
    const std::string missing = OdbcSetup::DriverMissing(driver);
    if (!missing.empty()) TOL_SKIP_MISSING_SOFTWARE(missing);
  }
  toltest::TempDir dir("tol-odbc-turn");
  toltest::LoopbackListener listener;
  ASSERT_TRUE(listener.ok());
  OdbcSetup::Get().AddPostgresDataSource("tol_pg_stuck", listener.port(), "nothing");
  OdbcSetup::Get().AddSqliteDataSource("tol_sqlite_turn", dir.file("turn.db"));
  std::thread stuck([] {
    try {
      Session::Open(Source{"tol_pg_stuck", "u", "p"}, Seconds(10), StopToken::Never());
    } catch (const std::exception&) {
    }
  });
  const toltest::OnExit join([&] { stuck.join(); });
  // Its connection waits in the listener's queue: that login has the turn.
  ASSERT_TRUE(toltest::WaitFor(
      [&] {
        pollfd waiting{listener.fd(), POLLIN, 0};
        return poll(&waiting, 1, 0) == 1;
      },
      std::chrono::seconds(30)));
  std::string error;
  try {
    Session::Open(Source{"tol_sqlite_turn", "", ""}, Seconds(2), StopToken::Never());
  } catch (const std::exception& e) {
    error = Tollomar::Odbc::ErrorText(e);
  }
  EXPECT_NE(std::string::npos, error.find("another login to a database is still stuck in its driver")) << error;
  std::unique_ptr<Session> session = Session::Open(Source{"tol_sqlite_turn", "", ""}, Seconds(60), StopToken::Never());
  EXPECT_EQ(1, SelectOne(*session));
  session.reset();
  ExpectLoginsEnd();
}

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

// A PostgreSQL server of the test's own and a data source for it.
class OnPostgres : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string why = toltest::PostgresServer::Unavailable();
    if (why.empty()) why = OdbcSetup::DriverMissing(OdbcSetup::kPostgresDriver);
    if (!why.empty()) TOL_SKIP_MISSING_SOFTWARE(why);
    ASSERT_TRUE(server_.Start(toltest::PostgresServer::Options(), &why)) << why;
    dsn_ = AddSource({});
  }

  // A data source of its own name (the installer library reads one once)
  // with `more` settings.
  std::string AddSource(const std::vector<std::pair<std::string, std::string>>& more) {
    static int sources = 0;
    const std::string dsn = "tol_pg_session" + std::to_string(++sources);
    std::vector<std::pair<std::string, std::string>> settings = {{"Servername", "127.0.0.1"},
                                                                 {"Port", std::to_string(server_.port())},
                                                                 {"Database", server_.options().database}};
    settings.insert(settings.end(), more.begin(), more.end());
    OdbcSetup::Get().AddDataSource(dsn, OdbcSetup::kPostgresDriver, settings);
    return dsn;
  }

  Source source(const std::string& dsn = std::string()) const {
    return Source{wxString(dsn.empty() ? dsn_ : dsn), wxString(server_.options().role),
                  wxString(server_.options().password)};
  }

  toltest::PostgresServer server_;
  std::string dsn_;
};

class FrozenPostgres : public OnPostgres {
 protected:
  void TearDown() override { server_.Thaw(); }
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

// What would have the database reach a file outside it is named wherever
// it stands and however it is spelled; the service's own kinds of
// statement pass.
TEST(OdbcConnection, FileReachNamesWhatWouldReachAFile) {
  const struct {
    const char* text;
    const char* named;  // "" when it passes
  } cases[] = {
      {"VACUUM INTO :copy", "VACUUM writes"},
      {"attach database :file as other", "attach opens"},
      {"SELECT 1; ATTACH 'x' AS y", "ATTACH"},
      {"PRAGMA temp_store_directory = '/tmp'", "temp_store_directory"},
      {"SELECT \"load_extension\"(:library)", "load_extension loads a library"},
      {"SELECT blob_export(x'41', :file)", "blob_export writes a file"},
      {"COPY (SELECT 1) TO PROGRAM 'true'", "COPY reads or writes"},
      {"SELECT pg_catalog.lo_export(1, :file)", "lo_export"},
      {"SELECT PG_READ_BINARY_FILE(:file)", "PG_READ_BINARY_FILE reads a file"},
      {"SELECT * FROM pg_ls_dir('.')", "pg_ls_dir lists"},
      {"ALTER /* a comment */ SYSTEM SET work_mem = '1MB'", "SYSTEM (ALTER SYSTEM) writes"},
      {"CREATE FUNCTION f() RETURNS int AS 'lib.so' LANGUAGE C", "LANGUAGE"},
      {"DO $$ BEGIN EXECUTE 'SELECT 1'; END $$", "EXECUTE runs a text made at run time"},
      {"SELECT query_to_xml('SELECT 1', true, true, '')", "query_to_xml"},
      {"SELECT 1e5copy", "copy"},
      {"DO E'BEGIN PERFORM pg\\x5fread_file(1); END'", "backslash escape"},
      {"SELECT U&\"pg!005fread!005ffile\" UESCAPE '!'", "U& (a Unicode escape)"},
      {"CREATE FOREIGN TABLE f (x int) SERVER s OPTIONS (filename '/etc/passwd')",
       "SERVER names a foreign server"},
      {"SELECT seq, name, file FROM pragma_database_list", ""},
      {"PRAGMA database_list", ""},
      {"WITH c AS (UPDATE tasks SET statusid = 4 WHERE id = (SELECT id FROM tasks FOR UPDATE SKIP LOCKED "
       "LIMIT 1) RETURNING id) SELECT id FROM c",
       ""},
      {"INSERT INTO t VALUES (1) ON CONFLICT DO NOTHING", ""},
      {"SELECT CASE WHEN id IS NULL THEN 'null' ELSE CAST(pg_typeof(id) AS text) END, location, "
       "settingsfile, signcertfile FROM tasks WHERE CAST(id AS text) COLLATE \"C\" = :row_form",
       ""},
      {"CREATE TABLE t (x INTEGER REFERENCES u (y), FOREIGN KEY (x) REFERENCES v (z))", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const std::string reach = Tollomar::Odbc::FileReach(c.text);
    if (*c.named == '\0')
      EXPECT_EQ("", reach);
    else
      EXPECT_NE(std::string::npos, reach.find(c.named)) << reach;
  }
}

// Each of `texts` (a statement and the part its refusal names) run on
// `session`, by Execute and by Query, is refused before the driver sees
// it; the session goes on.
void ExpectRefused(Session& session, const std::vector<std::pair<SqlStatement, std::string>>& texts) {
  for (const auto& t : texts) {
    SCOPED_TRACE(t.first.Text());
    for (const bool query : {false, true}) {
      try {
        session.Run([&](Call& call) {
          if (query)
            call.Query(t.first, {Rows::TEXT});
          else
            call.Execute(t.first);
        });
        ADD_FAILURE() << "ran";
      } catch (const Tollomar::Odbc::RefusedStatement& e) {
        EXPECT_NE(std::string::npos, std::string(e.what()).find(t.second)) << e.what();
      } catch (const std::exception& e) {
        ADD_FAILURE() << "not refused, the database answered: " << Tollomar::Odbc::ErrorText(e);
      }
    }
  }
  EXPECT_FALSE(session.Broken());
  EXPECT_EQ(1, SelectOne(session));
}

// SQLite makes no file for a statement that would: ATTACH, VACUUM INTO and
// its driver's blob_export are refused, and so is a data source whose
// journal mode, which the driver runs as a PRAGMA at the login, holds an
// ATTACH.
TEST(OdbcConnection, SqliteStatementsThatReachFilesAreRefused) {
  const std::string missing = OdbcSetup::DriverMissing(OdbcSetup::kSqliteDriver);
  if (!missing.empty()) TOL_SKIP_MISSING_SOFTWARE(missing);
  toltest::TempDir dir("tol-odbcreach");
  OdbcSetup::Get().AddSqliteDataSource("tol_sqlite_reach", dir.file("reach.db"));
  std::unique_ptr<Session> session =
      Session::Open(Source{"tol_sqlite_reach", "", ""}, Limits(), StopToken::Never());
  const wxString made = wxString::FromUTF8(dir.file("made").c_str());
  ExpectRefused(*session,
                {{SqlStatement("VACUUM INTO :copy").Bind("copy", made), "VACUUM"},
                 {SqlStatement("ATTACH DATABASE :file AS other").Bind("file", made), "ATTACH"},
                 {SqlStatement("SELECT blob_export(x'41', :file)").Bind("file", made), "blob_export"}});
  EXPECT_FALSE(toltest::PathExists(dir.file("made")));

  OdbcSetup::Get().AddDataSource(
      "tol_sqlite_reach_login", OdbcSetup::kSqliteDriver,
      {{"Database", dir.file("login.db")}, {"JournalMode", "x;ATTACH'" + dir.file("made") + "'AS b"}});
  try {
    Session::Open(Source{"tol_sqlite_reach_login", "", ""}, Limits(), StopToken::Never());
    ADD_FAILURE() << "logged in";
  } catch (const Tollomar::Odbc::RefusedStatement& e) {
    EXPECT_NE(std::string::npos, std::string(e.what()).find("JournalMode")) << e.what();
    EXPECT_NE(std::string::npos, std::string(e.what()).find("ATTACH")) << e.what();
  }
  EXPECT_FALSE(toltest::PathExists(dir.file("made")));
  EXPECT_FALSE(toltest::PathExists(dir.file("login.db")));
}

// PostgreSQL's COPY to a program, lo_export and pg_read_file are refused,
// and so is a data source whose ConnSettings, which the driver sends at
// the login, hold a COPY.
TEST_F(OnPostgres, StatementsThatReachFilesAreRefused) {
  std::unique_ptr<Session> session = Session::Open(source(), Seconds(10), StopToken::Never());
  ExpectRefused(
      *session,
      {{SqlStatement("COPY (SELECT 1) TO PROGRAM 'true'"), "COPY"},
       {SqlStatement("SELECT lo_export(lo_from_bytea(0, 'x'), :file)").Bind("file", wxString("/tmp/x")),
        "lo_export"},
       {SqlStatement("SELECT pg_read_file(:file)").Bind("file", wxString("/etc/hostname")), "pg_read_file"}});
  const std::string dsn = AddSource({{"ConnSettings", "COPY (SELECT 1) TO PROGRAM 'true'"}});
  try {
    Session::Open(source(dsn), Seconds(10), StopToken::Never());
    ADD_FAILURE() << "logged in";
  } catch (const Tollomar::Odbc::RefusedStatement& e) {
    EXPECT_NE(std::string::npos, std::string(e.what()).find("ConnSettings")) << e.what();
    EXPECT_NE(std::string::npos, std::string(e.what()).find("COPY")) << e.what();
  }
}

TEST_F(OnPostgres, AnswersComeBackWholeAtAnyLength) {
  std::unique_ptr<Session> session = Session::Open(source(), Seconds(10), StopToken::Never());
  ExpectAnswersWhole(*session, "text");
}

}  // namespace
