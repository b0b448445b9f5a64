// An event database that another program holds locked holds neither the
// signing nor the stop: documents are signed meanwhile, their events are
// written once the lock goes, and a stop ends in time without them.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/time.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "DaemonTestSupport.h"
#include "support/MissingSoftware.h"
#include "support/OdbcSetup.h"
#include "support/TestSupport.h"
#include "util/SociOdbc.h"

// Named: the test programs are built as unity files.
namespace eventdbtest {

using daemontest::Daemon;
using daemontest::MakeDemoHome;
using daemontest::WaitFor;
using toltest::OdbcSetup;

const char kSessionOpen[] = "The secure signature session was successfully opened.";
const auto kLimit = std::chrono::seconds(60);

std::unique_ptr<soci::session> Open(const std::string& dsn) {
  soci::connection_parameters parameters(*soci::factory_odbc(), "DSN=" + dsn);
  parameters.set_option(soci::odbc_option_driver_complete, "0");
  return std::unique_ptr<soci::session>(new soci::session(parameters));
}

void Execute(soci::session& db, const std::string& sql) {
  soci::statement st(db);
  st.alloc();
  st.prepare(sql);
  st.define_and_bind();
  st.execute(true);
}

struct Row {
  std::string file;
  std::string msg;
};

// The rows in the order they were inserted.
std::vector<Row> Rows(soci::session& db) {
  std::vector<Row> rows;
  Row row;
  soci::indicator fileIndicator = soci::i_null;
  soci::indicator msgIndicator = soci::i_null;
  soci::statement st(db);
  st.exchange(soci::into(row.file, fileIndicator));
  st.exchange(soci::into(row.msg, msgIndicator));
  st.alloc();
  st.prepare("SELECT file, msg FROM events ORDER BY rowid");
  st.define_and_bind();
  if (st.execute(true)) {
    do {
      rows.push_back(row);
    } while (st.fetch());
  }
  return rows;
}

bool Holds(const std::vector<Row>& rows, const std::string& file) {
  for (const Row& r : rows)
    if (r.file == file) return true;
  return false;
}

// The message of the first event line on the console.
std::string FirstConsoleMessage(const std::string& out) {
  const std::string mark = "[TOLCORE] ";
  const size_t at = out.find(mark);
  if (at == std::string::npos) return std::string();
  const size_t end = out.find_first_of("\r\n", at);
  // "[TOLCORE] <severity> <module> <file> <message>", the file empty here.
  const std::string line = out.substr(at, end - at);
  const size_t file = line.find("  ");
  return file == std::string::npos ? std::string() : line.substr(file + 2);
}

// A finished document, last modified a minute ago, renamed into place.
void Put(const std::string& path, const std::string& content) {
  const std::string part = std::filesystem::path(path).parent_path() / ".part";
  toltest::WriteFile(part, content);
  const struct timeval past[2] = {{time(nullptr) - 60, 0}, {time(nullptr) - 60, 0}};
  utimes(part.c_str(), past);
  std::filesystem::rename(part, path);
}

// A demo home whose event log is the table `events` of an SQLite file
// behind `dsn`, with the driver's busy wait far longer than the tests wait.
void MakeHome(const std::string& home, const std::string& dsn, const std::string& database) {
  MakeDemoHome(home);
  OdbcSetup::Get().AddDataSource(dsn, OdbcSetup::kSqliteDriver,
                                 {{"Database", database}, {"Timeout", "100000"}, {"JournalMode", "WAL"}});
  const std::string config = home + "/config.xml";
  std::string xml = toltest::ReadFile(config);
  const std::string rolling = "<type>ROLLINGFILE</type>";
  const size_t at = xml.find(rolling);
  ASSERT_NE(std::string::npos, at);
  xml.replace(at, rolling.size(), "<type>DATABASE</type><dsn>" + dsn + "</dsn>");
  toltest::WriteFile(config, xml);
  std::unique_ptr<soci::session> admin = Open(dsn);
  Execute(*admin,
          "CREATE TABLE events (tstamp varchar(32), moduleid INTEGER, severityid INTEGER, msg varchar(7999), "
          "file varchar(7999))");
}

}  // namespace eventdbtest

TEST(DaemonEventDatabase, DocumentsAreSignedWhileItIsLockedAndTheirEventsFollowOnceItIsFree) {
  using namespace eventdbtest;
  const std::string missing = OdbcSetup::DriverMissing(OdbcSetup::kSqliteDriver);
  if (!missing.empty()) TOL_SKIP_MISSING_SOFTWARE(missing);
  toltest::TempDir dir("tol-eventdb");
  const std::string home = dir.file("home");
  MakeHome(home, "tol_events_locked", dir.file("events.db"));
  if (HasFatalFailure()) return;

  // Another program's write transaction: every insert waits for it.
  std::unique_ptr<soci::session> holder = Open("tol_events_locked");
  Execute(*holder, "BEGIN IMMEDIATE");
  Daemon daemon(home);
  daemon.Start();
  ASSERT_TRUE(daemon.WaitForStdout(kSessionOpen, kLimit)) << daemon.Stdout() << daemon.Stderr();
  const std::vector<std::string> names = {"one.txt", "two.txt", "three.txt"};
  for (const std::string& name : names) Put(home + "/in/" + name, "document " + name + "\n");
  ASSERT_TRUE(WaitFor(
      [&] {
        for (const std::string& name : names)
          if (!toltest::PathExists(home + "/out/" + name + ".p7s")) return false;
        return true;
      },
      kLimit))
      << daemon.Stdout();
  // Still held: nothing reached the table yet.
  std::unique_ptr<soci::session> reader = Open("tol_events_locked");
  EXPECT_TRUE(Rows(*reader).empty());

  Execute(*holder, "COMMIT");
  ASSERT_TRUE(WaitFor(
      [&] {
        const std::vector<Row> rows = Rows(*reader);
        for (const std::string& name : names)
          if (!Holds(rows, home + "/in/" + name)) return false;
        return true;
      },
      kLimit))
      << daemon.Stdout();
  // The first event, which waited for the lock, is the first row.
  const std::string said = daemon.Stdout();
  const std::vector<Row> rows = Rows(*reader);
  ASSERT_FALSE(rows.empty());
  EXPECT_EQ(FirstConsoleMessage(said), rows[0].msg) << said;
  EXPECT_EQ(std::string::npos, said.find("cannot keep up")) << said;
  EXPECT_EQ(std::string::npos, said.find("The log target (")) << said;

  daemon.Signal(SIGTERM);
  ASSERT_TRUE(daemon.WaitForExit(kLimit));
  EXPECT_TRUE(WIFEXITED(daemon.status()) && WEXITSTATUS(daemon.status()) == 0) << daemon.Stderr();
}

// The stop gives the stuck insert a short bound, then ends while the
// database is still locked, in order.
TEST(DaemonEventDatabase, AStopEndsWhileItIsLocked) {
  using namespace eventdbtest;
  const std::string missing = OdbcSetup::DriverMissing(OdbcSetup::kSqliteDriver);
  if (!missing.empty()) TOL_SKIP_MISSING_SOFTWARE(missing);
  toltest::TempDir dir("tol-eventdb-stop");
  const std::string home = dir.file("home");
  MakeHome(home, "tol_events_stop", dir.file("events.db"));
  if (HasFatalFailure()) return;

  std::unique_ptr<soci::session> holder = Open("tol_events_stop");
  Execute(*holder, "BEGIN IMMEDIATE");
  Daemon daemon(home);
  daemon.Start();
  ASSERT_TRUE(daemon.WaitForStdout(kSessionOpen, kLimit)) << daemon.Stdout() << daemon.Stderr();
  daemon.Signal(SIGTERM);
  // Far less than the driver's busy wait.
  ASSERT_TRUE(daemon.WaitForExit(kLimit)) << daemon.Stdout();
  EXPECT_TRUE(WIFEXITED(daemon.status()) && WEXITSTATUS(daemon.status()) == 0) << daemon.Stderr();
  EXPECT_NE(std::string::npos, daemon.Syslog().find("Terminated gracefully")) << daemon.Syslog();
  Execute(*holder, "ROLLBACK");
}
