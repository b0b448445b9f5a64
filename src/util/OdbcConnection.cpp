#include "util/OdbcConnection.h"

#include <dlfcn.h>
#include <wx/wxcrt.h>

#include <memory>
#include <vector>

#include "util/ServiceFiles.h"
#include "util/SociOdbc.h"

namespace Tollomar {
namespace Odbc {

wxString ConnectString(const wxString& dsn, const wxString& user, const wxString& password) {
  return "DSN=" + QuoteValue(dsn) + ";UID=" + QuoteValue(user) + ";PWD=" + QuoteValue(password);
}

wxString QuoteValue(const wxString& value) {
  bool plain = value.find_first_of(";{}") == wxString::npos;
  if (plain && !value.empty()) plain = !wxIsspace(value[0]) && !wxIsspace(value.Last());
  if (plain) return value;
  wxString quoted = "{";
  for (wxString::const_iterator it = value.begin(); it != value.end(); ++it) {
    quoted += *it;
    if (*it == '}') quoted += '}';
  }
  return quoted + "}";
}

namespace {

// An ODBC handle, freed when it goes; null when it could not be allocated.
class Handle {
 public:
  Handle(SQLSMALLINT type, SQLHANDLE parent) : m_type(type) {
    if (!SQL_SUCCEEDED(SQLAllocHandle(type, parent, &m_handle))) m_handle = SQL_NULL_HANDLE;
  }
  ~Handle() {
    if (m_handle != SQL_NULL_HANDLE) SQLFreeHandle(m_type, m_handle);
  }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  SQLHANDLE get() const { return m_handle; }

 private:
  SQLSMALLINT m_type;
  SQLHANDLE m_handle = SQL_NULL_HANDLE;
};

// soci's ODBC back end keeps its environment and connection handles when
// the connection fails (about 77 KB a time with psqlODBC, on every retry
// while a server is away), so a failing connection is made here, on
// handles that are freed, with the error soci would have thrown.
// Tells whether the database is SQLite's.
bool TryConnect(const std::string& connectString) {
  Handle environment(SQL_HANDLE_ENV, SQL_NULL_HANDLE);
  if (environment.get() == SQL_NULL_HANDLE) throw soci::soci_error("Unable to get environment handle");
  SQLSetEnvAttr(environment.get(), SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
  Handle connection(SQL_HANDLE_DBC, environment.get());
  if (connection.get() == SQL_NULL_HANDLE)
    throw soci::odbc_soci_error(SQL_HANDLE_ENV, environment.get(), "allocating connection handle");
  // With its NUL: psqlODBC reads up to it whatever length it is given.
  std::vector<SQLCHAR> text(connectString.c_str(), connectString.c_str() + connectString.size() + 1);
  SQLSMALLINT length = 0;
  const SQLRETURN rc = SQLDriverConnectA(connection.get(), nullptr, text.data(),
                                         static_cast<SQLSMALLINT>(connectString.size()), nullptr, 0, &length,
                                         SQL_DRIVER_NOPROMPT);
  if (!SQL_SUCCEEDED(rc))
    throw soci::odbc_soci_error(SQL_HANDLE_DBC, connection.get(), "connecting to database");
  SQLCHAR product[64] = "";
  SQLSMALLINT productLength = 0;
  const bool sqlite =
      SQL_SUCCEEDED(SQLGetInfoA(connection.get(), SQL_DBMS_NAME, product, sizeof product, &productLength)) &&
      std::string(reinterpret_cast<const char*>(product)).rfind("SQLite", 0) == 0;
  SQLDisconnect(connection.get());
  return sqlite;
}

// The files of a SQLite connection as the driver resolved them (URIs and
// relative names included) are the service's from now on.
void RegisterDatabaseFiles(soci::session& session) {
  std::string file;
  soci::indicator present = soci::i_null;
  soci::statement st(session);
  st.exchange(soci::into(file, present));
  st.alloc();
  st.prepare("SELECT file FROM pragma_database_list");
  st.define_and_bind();
  if (!st.execute(true)) return;
  do {
    if (present == soci::i_ok) ServiceFiles::Process().AddDatabase(file);
  } while (st.fetch());
}

}  // namespace

soci::session* Open(const std::string& connectString) {
  // The drivers load the ODBC installer library and unload it with
  // themselves when the last session goes, dropping its cache of the
  // data-source settings unfreed; kept loaded, it is read once per process.
  static void* const installer = dlopen("libodbcinst.so.2", RTLD_NOW | RTLD_GLOBAL | RTLD_NODELETE);
  (void)installer;
  // A server that goes in the moment between the two connections still
  // costs soci's handles once; a server that is away costs nothing.
  const bool sqlite = TryConnect(connectString);
  soci::connection_parameters parameters(*soci::factory_odbc(), connectString);
  // SQL_DRIVER_NOPROMPT: a service has no one to ask.
  parameters.set_option(soci::odbc_option_driver_complete, "0");
  std::unique_ptr<soci::session> session(new soci::session(parameters));
  if (sqlite) RegisterDatabaseFiles(*session);
  return session.release();
}

std::string ErrorText(const std::exception& error) {
  if (const soci::soci_error* soci = dynamic_cast<const soci::soci_error*>(&error))
    return soci->get_error_message();
  return error.what();
}

}  // namespace Odbc
}  // namespace Tollomar
