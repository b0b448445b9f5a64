#include "util/OdbcConnection.h"

#include <dlfcn.h>
#include <wx/wxcrt.h>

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

soci::session* Open(const std::string& connectString) {
  // The drivers load the ODBC installer library and unload it with
  // themselves when the last session goes, dropping its cache of the
  // data-source settings unfreed; kept loaded, it is read once per process.
  static void* const installer = dlopen("libodbcinst.so.2", RTLD_NOW | RTLD_GLOBAL | RTLD_NODELETE);
  (void)installer;
  soci::connection_parameters parameters(*soci::factory_odbc(), connectString);
  // SQL_DRIVER_NOPROMPT: a service has no one to ask.
  parameters.set_option(soci::odbc_option_driver_complete, "0");
  return new soci::session(parameters);
}

std::string ErrorText(const std::exception& error) {
  if (const soci::soci_error* soci = dynamic_cast<const soci::soci_error*>(&error))
    return soci->get_error_message();
  return error.what();
}

}  // namespace Odbc
}  // namespace Tollomar
