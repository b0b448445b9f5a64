/*
 * Writes events through the database log target into real ODBC data sources and checks the rows
 * that arrive and what a failed insert tells. A second session, opened directly with SOCI, creates
 * and drops the table and reads the rows back, so the target is not checked through its own
 * connection. The target under test counts its connection attempts, which shows whether a session
 * was kept, reopened or not tried at all. One row check serves both SQLite and PostgreSQL; a test
 * is skipped with a reason when its driver or server is missing.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "LoggingTestSupport.h"
#include "config/entities/CLogDSN.h"
#include "logging/CDatabaseLogger.h"
#include "support/MissingSoftware.h"
#include "support/OdbcSetup.h"
#include "support/PostgresServer.h"
#include "util/OdbcConnection.h"
#include "util/SociOdbc.h"

namespace {

using logtest::CConfiguration;
using logtest::S;
using logtest::W;
using toltest::OdbcSetup;

// Counts the connection attempts; with `seconds` set, its calls have that
// bound.
class WatchedDatabaseLogger : public CDatabaseLogger {
 public:
  std::atomic<int> attempts{0};
  // 0 leaves the connection to the base class and its own limits.
  int seconds = 0;

 protected:
  std::unique_ptr<Tollomar::Odbc::Session> Connect(const Tollomar::Odbc::Source& source,
                                                   const ostrelapi::core::StopToken& stop) override {
    // Counted before the connection is tried, so a refused login counts as well.
    ++attempts;
    if (seconds == 0) return CDatabaseLogger::Connect(source, stop);
    Tollomar::Odbc::Limits limits;
    limits.answer = std::chrono::seconds(seconds);
    return Tollomar::Odbc::Session::Open(source, limits, stop);
  }
};

// One row of the events table. The indicator starts as NULL, so i_ok in a test comes from the
// read, and it tells an empty file name from a missing one.
struct Row {
  std::string tstamp;
  int module = 0;
  int severity = 0;
  std::string msg;
  std::string file;
  soci::indicator fileIndicator = soci::i_null;
};

// Runs one statement that takes no values and returns no rows. The steps depend on each other: the
// handle is allocated before the text is prepared, and the text is prepared before it is executed.
void Execute(soci::session& db, const std::string& sql) {
  soci::statement st(db);
  st.alloc();
  st.prepare(sql);
  st.define_and_bind();
  st.execute(true);
}

// Binds the fields of a single Row, which each fetch overwrites, so every result is copied into
// the vector before the next fetch. The order of the exchange calls must match the column order of
// the SELECT.
std::vector<Row> ReadRows(soci::session& db) {
  std::vector<Row> rows;
  Row row;
  soci::statement st(db);
  st.exchange(soci::into(row.tstamp));
  st.exchange(soci::into(row.module));
  st.exchange(soci::into(row.severity));
  st.exchange(soci::into(row.msg));
  st.exchange(soci::into(row.file, row.fileIndicator));
  st.alloc();
  // The order makes the positions predictable: severity 3 comes before severity -1. Rows of equal
  // severity have no fixed order.
  st.prepare("SELECT tstamp, moduleid, severityid, msg, file FROM events ORDER BY severityid DESC");
  st.define_and_bind();
  // execute(true) already fetches the first row and returns false on an empty table; hence the row
  // is stored before fetch() is called.
  if (st.execute(true)) {
    do {
      rows.push_back(row);
    } while (st.fetch());
  }
  return rows;
}

// Checks the shape only: a '0' in the pattern stands for any digit, so "9999.99.99 99:99:99" would
// pass too.
bool LooksLikeTimestamp(const std::string& text) {
  // "2024.03.05 14:07:09"
  if (text.size() != 19) return false;
  for (size_t i = 0; i < text.size(); ++i) {
    const char expected = i == 4 || i == 7 ? '.' : i == 10 ? ' ' : i == 13 || i == 16 ? ':' : '0';
    // The cast matters because isdigit is undefined for negative char values, which bytes above
    // 0x7f can be.
    if (expected == '0' ? !isdigit(static_cast<unsigned char>(text[i])) : text[i] != expected) return false;
  }
  return true;
}

// A data source and the statement that creates its table. The column types differ between
// databases, and the row check runs the statement again after dropping the table.
struct Source {
  std::string dsn;
  std::string user;
  std::string password;
  std::string createTable;
};

std::unique_ptr<soci::session> Open(const Source& source, const std::string& password) {
  soci::connection_parameters parameters(
      *soci::factory_odbc(),
      S(Tollomar::Odbc::ConnectString(W(source.dsn), W(source.user), W(password))));
  // Keeps the ODBC driver from prompting, so an incomplete connect string fails instead of waiting
  // for input.
  parameters.set_option(soci::odbc_option_driver_complete, "0");
  return std::unique_ptr<soci::session>(new soci::session(parameters));
}

logtest::ConfigChange WithDsn(const Source& source, const std::string& password) {
  // Captures by value, so the returned change holds its own copy of the source and the password
  // and may run after the caller's are gone.
  return [=](CConfiguration& c) {
    c.SetLoggerTypeId(LOGGER_DATABASE);  // the file keeps the data source only then
    c.GetLogDSN()->SetDSN(W(source.dsn));
    c.GetLogDSN()->SetUser(W(source.user));
    c.GetLogDSN()->SetPassword(W(password));
  };
}

// Two events arrive intact as one row each; after the table was dropped an
// insert fails with a diagnostic that holds no value, and once the table is
// back inserts go through the same session again.
void CheckEventRows(const Source& source) {
  // A session apart from the target's, so it sees the events only once they are committed.
  std::unique_ptr<soci::session> admin = Open(source, source.password);
  Execute(*admin, source.createTable);

  logtest::CoreHome home;
  home.Load(WithDsn(source, source.password));
  WatchedDatabaseLogger target;
  target.Initialize(&home.core());
  ASSERT_TRUE(target.IsReady());
  // The first event opens the session, on the thread that writes it.
  EXPECT_EQ(0, target.attempts.load());

  // The literal is split because a hex escape takes every hex digit that follows: "\xbcf" would be
  // read as one escape. The quotes, semicolon, line break and UTF-8 letter must all come back
  // unchanged.
  const std::string text =
      "It's done; 'really'\nnext line: Pr\xc3\xbc"
      "fung";
  target.LogEvent(3, 1, "", W(text));
  // Severity, module and file name are outside the ordinary on purpose; the row must hold them as
  // given.
  target.LogEvent(-1, 99, "/in/a b';.pdf", "second");
  std::vector<Row> rows = ReadRows(*admin);
  ASSERT_EQ(2u, rows.size());
  EXPECT_EQ(3, rows[0].severity);
  EXPECT_EQ(1, rows[0].module);
  EXPECT_EQ(text, rows[0].msg);
  EXPECT_EQ(soci::i_ok, rows[0].fileIndicator);  // empty, not NULL
  EXPECT_EQ("", rows[0].file);
  EXPECT_TRUE(LooksLikeTimestamp(rows[0].tstamp)) << rows[0].tstamp;
  EXPECT_EQ(-1, rows[1].severity);
  EXPECT_EQ(99, rows[1].module);
  EXPECT_EQ("/in/a b';.pdf", rows[1].file);

  // Takes the table away while the target's session stays open, so the insert fails but the
  // connection does not.
  Execute(*admin, "DROP TABLE events");
  {
    toltest::LogCapture capture;
    // Thrown for the core to tell once, without the event's text.
    try {
      target.LogEvent(2, 1, "/in/x.pdf", "value-4711");
      ADD_FAILURE() << "a lost row was not told";
    } catch (const LogTargetFailure& failure) {
      const std::string what = failure.what();
      // Position 0 means that the message begins with this text.
      EXPECT_EQ(0u, what.find("cannot insert the event: ")) << what;
      EXPECT_EQ(std::string::npos, what.find("value-4711")) << what;
    }
    EXPECT_TRUE(capture.contains("Database record could not be inserted", "ERROR"));
    EXPECT_EQ(std::string::npos, capture.all().find("value-4711"));
  }
  EXPECT_TRUE(target.IsReady());
  Execute(*admin, source.createTable);
  target.LogEvent(0, 8, "", "after restore");
  rows = ReadRows(*admin);
  // Only the new event is there: the one that failed is not written later.
  ASSERT_EQ(1u, rows.size());
  EXPECT_EQ("after restore", rows[0].msg);
  // Still the session of the first event; neither the failed insert nor the restored table led to
  // another connection.
  EXPECT_EQ(1, target.attempts.load());
}

// Braces appear for a semicolon, a closing or opening brace, or a space at either end, but not for
// an inner space or '='. Within braces each '}' is doubled and '{' is left alone, so "p}}w"
// becomes "{p}}}}w}".
TEST(DatabaseLogger, ConnectStringQuotesOnlyWhatNeedsIt) {
  const struct {
    const char* dsn;
    const char* user;
    const char* password;
    const char* expected;
  } cases[] = {
      {"events", "tol", "", "DSN=events;UID=tol;PWD="},
      {"events", "", "", "DSN=events;UID=;PWD="},
      {"events", "tol", "pa ss=word", "DSN=events;UID=tol;PWD=pa ss=word"},
      {"events", "tol", "x;DRIVER=/tmp/evil.so", "DSN=events;UID=tol;PWD={x;DRIVER=/tmp/evil.so}"},
      {"ev}ents", "a{b", "p}}w", "DSN={ev}}ents};UID={a{b};PWD={p}}}}w}"},
      {"events", " tol", "pw ", "DSN=events;UID={ tol};PWD={pw }"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(c.expected, S(Tollomar::Odbc::ConnectString(c.dsn, c.user, c.password)));
}

TEST(DatabaseLogger, EmptyDataSourceNameMakesNoAttempt) {
  logtest::CoreHome home;
  home.Load([](CConfiguration& c) {
    c.SetLoggerTypeId(LOGGER_DATABASE);
    c.GetLogDSN()->SetUser("tol");
    c.GetLogDSN()->SetPassword("pw");
  });
  toltest::LogCapture capture;
  WatchedDatabaseLogger target;
  target.Initialize(&home.core());
  // Must return without throwing although the event goes nowhere; a throw would fail the test.
  target.LogEvent(3, 1, "", "dropped");
  EXPECT_FALSE(target.IsReady());
  EXPECT_EQ(0, target.attempts.load());
  // Entries of other loggers are let through; the target's own may be at DEBUG level only.
  for (const auto& entry : capture.entries())
    EXPECT_TRUE(entry.logger != "Tollomar.CDatabaseLogger" || entry.level == "DEBUG") << entry.message;
}

TEST(DatabaseLogger, SqliteRowsThroughOdbc) {
  const std::string missing = OdbcSetup::DriverMissing(OdbcSetup::kSqliteDriver);
  if (!missing.empty()) TOL_SKIP_MISSING_SOFTWARE(missing);
  toltest::TempDir dir("tol-events-sqlite");
  OdbcSetup::Get().AddSqliteDataSource("tol_events_sqlite", dir.file("events.db"));
  CheckEventRows({"tol_events_sqlite", "", "",
                  "CREATE TABLE events (tstamp varchar(32), moduleid INTEGER, severityid INTEGER, "
                  "msg varchar(7999), file varchar(7999))"});
}

TEST(DatabaseLogger, PostgresRowsThroughOdbc) {
  // Holds the first reason found: the driver is asked about only when the server is available.
  // Start() below reuses the string for its own error.
  std::string why = toltest::PostgresServer::Unavailable();
  if (why.empty()) why = OdbcSetup::DriverMissing(OdbcSetup::kPostgresDriver);
  if (!why.empty()) TOL_SKIP_MISSING_SOFTWARE(why);
  toltest::PostgresServer server;
  toltest::PostgresServer::Options options;
  options.role = "tol_events";
  options.database = "tol_events";
  options.password = "p;w}d'x{ PWD=no";  // only brace-quoting gets this through
  ASSERT_TRUE(server.Start(options, &why)) << why;
  OdbcSetup::Get().AddPostgresDataSource("tol_events_pg", server.port(), options.database);
  const Source source = {"tol_events_pg", options.role, options.password,
                         "CREATE TABLE events (tstamp varchar(32), moduleid integer, severityid integer, "
                         "msg text, file text)"};
  CheckEventRows(source);

  // A wrong password: the event fails, saying why without it, and the
  // next one fails at once without another login.
  logtest::CoreHome home;
  // The semicolon makes this password need quoting too, and "0815" is the marker searched for in
  // the failure texts and the log.
  home.Load(WithDsn(source, "wrong;pw-0815"));
  toltest::LogCapture capture;
  WatchedDatabaseLogger target;
  target.Initialize(&home.core());
  for (int i = 0; i < 2; ++i) {
    try {
      target.LogEvent(3, 1, "", "lost");
      ADD_FAILURE() << "a refused login was not told";
    } catch (const LogTargetFailure& failure) {
      EXPECT_EQ(0u, std::string(failure.what()).find("cannot open the database: ")) << failure.what();
      EXPECT_EQ(std::string::npos, std::string(failure.what()).find("0815"));
    }
  }
  EXPECT_EQ(1, target.attempts.load());
  EXPECT_TRUE(capture.contains("got ", "ERROR"));
  EXPECT_EQ(std::string::npos, capture.all().find("0815"));
}

// An event database that stops answering: the insert in progress fails by
// its bound (or at once when the writer gives the target up), and once
// the server answers again the next event opens a new session.
TEST(DatabaseLogger, FrozenPostgresFailsTheInsertAndIsOpenedAgain) {
  std::string why = toltest::PostgresServer::Unavailable();
  if (why.empty()) why = OdbcSetup::DriverMissing(OdbcSetup::kPostgresDriver);
  if (!why.empty()) TOL_SKIP_MISSING_SOFTWARE(why);
  toltest::PostgresServer server;
  ASSERT_TRUE(server.Start(toltest::PostgresServer::Options(), &why)) << why;
  OdbcSetup::Get().AddPostgresDataSource("tol_events_frozen", server.port(), server.options().database);
  const Source source = {"tol_events_frozen", server.options().role, server.options().password,
                         "CREATE TABLE events (tstamp varchar(32), moduleid integer, severityid integer, "
                         "msg text, file text)"};
  std::unique_ptr<soci::session> admin = Open(source, source.password);
  Execute(*admin, source.createTable);
  logtest::CoreHome home;
  home.Load(WithDsn(source, source.password));

  // Each pass has a target of its own, as the cancelled one stays unusable and the attempts are
  // counted per target. The table is shared and read once at the end.
  for (bool cancel : {false, true}) {
    SCOPED_TRACE(cancel ? "cancelled" : "bound");
    WatchedDatabaseLogger target;
    // An hour cannot run out within the 20 s allowed below, so in the second pass only CancelWrite
    // can end the insert; in the first pass the 5 s bound must do it.
    target.seconds = cancel ? 3600 : 5;
    target.Initialize(&home.core());
    // Opens the session while the server still answers, so the next event is stopped in its insert
    // and not in a login.
    target.LogEvent(1, 8, "", "before");
    server.Freeze();
    // Started in both passes so that join() needs no condition. The delay gives LogEvent time to
    // be waiting on the server before it is cancelled.
    std::thread canceller([&] {
      if (!cancel) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      target.CancelWrite();
    });
    const auto start = std::chrono::steady_clock::now();
    EXPECT_THROW(target.LogEvent(3, 8, "", "frozen"), LogTargetFailure);
    canceller.join();
    EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(), 20.0);
    server.Thaw();
    if (!cancel) {
      target.LogEvent(1, 8, "", "after");
      // One attempt for "before" and one for "after": the session whose insert timed out is not
      // used again.
      EXPECT_EQ(2, target.attempts.load());
    } else {
      // Given up for good.
      EXPECT_THROW(target.LogEvent(1, 8, "", "after"), LogTargetFailure);
    }
  }
  // "before" comes from both passes and "after" from the first alone; neither "frozen" event may
  // have left a row. The texts are sorted because all three rows have severity 1, which leaves
  // their order open.
  std::vector<Row> rows = ReadRows(*admin);
  std::vector<std::string> texts;
  for (const Row& row : rows) texts.push_back(row.msg);
  std::sort(texts.begin(), texts.end());
  EXPECT_EQ((std::vector<std::string>{"after", "before", "before"}), texts);
}

}  // namespace
