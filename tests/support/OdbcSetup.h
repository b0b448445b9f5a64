// The ODBC configuration of a test program: its own odbcinst.ini (the
// SQLite3 and PostgreSQL Unicode drivers) and odbc.ini in a temporary
// folder, with ODBCSYSINI and ODBCINI pointing at them, so that neither the
// system's files nor the user's are read. Keeps the ODBC installer library
// loaded for the rest of the program (see the .cpp).
#ifndef TOL_TESTS_SUPPORT_ODBCSETUP_H
#define TOL_TESTS_SUPPORT_ODBCSETUP_H

#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "support/TestSupport.h"

namespace toltest {

class OdbcSetup {
 public:
  static const char* const kSqliteDriver;    // "SQLite3"
  static const char* const kPostgresDriver;  // "PostgreSQL Unicode"

  // The program's setup, made on first use (sets the environment then).
  static OdbcSetup& Get();

  // Empty when the driver's library is installed, else why not.
  static std::string DriverMissing(const std::string& driver);

  // Adds or replaces a data source and rewrites odbc.ini.
  void AddDataSource(const std::string& name, const std::string& driver,
                     const std::vector<std::pair<std::string, std::string>>& attributes);
  // A data source for an SQLite file (busy wait 5 s, WAL journal).
  void AddSqliteDataSource(const std::string& name, const std::string& databaseFile);
  // A data source for a PostgreSQL server on 127.0.0.1.
  void AddPostgresDataSource(const std::string& name, int port, const std::string& database);

  std::string folder() const { return dir_.path(); }

 private:
  OdbcSetup();
  void WriteDataSources();

  TempDir dir_{"tol-odbc"};
  std::mutex mutex_;
  std::map<std::string, std::vector<std::pair<std::string, std::string>>> sources_;
};

}  // namespace toltest

#endif
