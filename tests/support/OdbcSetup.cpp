#include "support/OdbcSetup.h"

#include <dlfcn.h>
#include <stdlib.h>
#include <unistd.h>

#include <stdexcept>

namespace toltest {

namespace {

const char* const kDriverDir = "/usr/lib/x86_64-linux-gnu/odbc/";

std::string DriverLibrary(const std::string& driver) {
  if (driver == OdbcSetup::kSqliteDriver) return std::string(kDriverDir) + "libsqlite3odbc.so";
  if (driver == OdbcSetup::kPostgresDriver) return std::string(kDriverDir) + "psqlodbcw.so";
  return std::string();
}

}  // namespace

const char* const OdbcSetup::kSqliteDriver = "SQLite3";
const char* const OdbcSetup::kPostgresDriver = "PostgreSQL Unicode";

OdbcSetup& OdbcSetup::Get() {
  static OdbcSetup setup;  // its folder goes when the program ends
  return setup;
}

OdbcSetup::OdbcSetup() {
  // The drivers load the installer library and unload it with themselves;
  // its cache of ini entries would then be reported as leaked. Kept loaded,
  // the cache stays reachable.
  dlopen("libodbcinst.so.2", RTLD_NOW | RTLD_GLOBAL | RTLD_NODELETE);
  std::string drivers;
  for (const char* driver : {kSqliteDriver, kPostgresDriver})
    drivers += std::string("[") + driver + "]\nDriver=" + DriverLibrary(driver) + "\n\n";
  WriteFile(dir_.file("odbcinst.ini"), drivers);
  WriteFile(dir_.file("odbc.ini"), "");
  setenv("ODBCSYSINI", dir_.path().c_str(), 1);
  setenv("ODBCINI", dir_.file("odbc.ini").c_str(), 1);
}

std::string OdbcSetup::DriverMissing(const std::string& driver) {
  const std::string library = DriverLibrary(driver);
  if (library.empty()) return "unknown ODBC driver " + driver;
  if (access(library.c_str(), R_OK) != 0) return "ODBC driver library " + library + " is not installed";
  return std::string();
}

void OdbcSetup::AddDataSource(const std::string& name, const std::string& driver,
                              const std::vector<std::pair<std::string, std::string>>& attributes) {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<std::pair<std::string, std::string>> all = {{"Driver", driver}};
  all.insert(all.end(), attributes.begin(), attributes.end());
  sources_[name] = all;
  WriteDataSources();
}

void OdbcSetup::AddSqliteDataSource(const std::string& name, const std::string& databaseFile) {
  AddDataSource(name, kSqliteDriver,
                {{"Database", databaseFile}, {"Timeout", "5000"}, {"JournalMode", "WAL"}});
}

void OdbcSetup::AddPostgresDataSource(const std::string& name, int port, const std::string& database) {
  AddDataSource(name, kPostgresDriver,
                {{"Servername", "127.0.0.1"}, {"Port", std::to_string(port)}, {"Database", database}});
}

void OdbcSetup::WriteDataSources() {
  std::string text;
  for (const auto& source : sources_) {
    text += "[" + source.first + "]\n";
    for (const auto& attribute : source.second) text += attribute.first + "=" + attribute.second + "\n";
    text += "\n";
  }
  // Replaced whole, so that a driver never reads half a file.
  const std::string temporary = dir_.file("odbc.ini.tmp");
  WriteFile(temporary, text);
  if (rename(temporary.c_str(), dir_.file("odbc.ini").c_str()) != 0)
    throw std::runtime_error("odbc.ini not written");
}

}  // namespace toltest

// Linked into the programs that use OdbcSetup only. psqlODBC 13.02 loses a
// block in SQLExecute for every statement the server refuses.
extern "C" const char* __lsan_default_suppressions() { return "leak:psqlodbcw.so\n"; }
