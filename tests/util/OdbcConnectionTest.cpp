#include <gtest/gtest.h>
#include <malloc.h>

#include <iostream>
#include <memory>
#include <string>

#include "support/MissingSoftware.h"
#include "support/OdbcSetup.h"
#include "util/OdbcConnection.h"
#include "util/SociOdbc.h"

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
// The sanitizers' allocator statistics (GCC ships no header for them).
extern "C" size_t __sanitizer_get_current_allocated_bytes();
#endif

namespace {

using toltest::OdbcSetup;

size_t AllocatedBytes() {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  return __sanitizer_get_current_allocated_bytes();
#else
  return mallinfo2().uordblks;
#endif
}

// The error of a connection that fails, "" when it opened.
std::string OpenError(const std::string& connectString) {
  try {
    std::unique_ptr<soci::session> session(Tollomar::Odbc::Open(connectString));
    return "";
  } catch (const std::exception& e) {
    return Tollomar::Odbc::ErrorText(e);
  }
}

// A server that is away (retried on every poll) or a database that cannot
// be opened: each failed attempt frees what it allocated, and the error is
// the driver's, as soci reports it.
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
  OdbcSetup::Get().AddPostgresDataSource("tol_pg_away", toltest::FreePort(), "nothing");
  OdbcSetup::Get().AddSqliteDataSource("tol_sqlite_nofolder", dir.file("missing/events.db"));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.dsn);
    const std::string missing = OdbcSetup::DriverMissing(c.driver);
    if (!missing.empty()) {
      toltest::MissingSoftware(missing);
      continue;
    }
    const std::string connect = "DSN=" + c.dsn + ";UID=u;PWD=p";
    // The first attempts load the driver and its libraries for good.
    for (int i = 0; i < 3; ++i) EXPECT_NE("", OpenError(connect));
    const size_t before = AllocatedBytes();
    std::string error;
    for (int i = 0; i < 20; ++i) error = OpenError(connect);
    const size_t after = AllocatedBytes();
    EXPECT_EQ(0u, error.find("Error connecting to database: ")) << error;
    EXPECT_NE(std::string::npos, error.find(c.reason)) << error;
    // A kept pair of handles is some 80 KB.
    EXPECT_LT(after, before + 16 * 1024) << (after - before) << " bytes more after 20 attempts";
  }
}

}  // namespace
