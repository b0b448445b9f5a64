// Opening ODBC sessions through soci, as the database log target and the
// database task-queue engines do: the connection string with its values
// quoted, a session that never lets the driver prompt, and the text of a
// database error that may be logged.
//
// Stateless; any thread.
#ifndef TOL_UTIL_ODBCCONNECTION_H
#define TOL_UTIL_ODBCCONNECTION_H

#include <wx/string.h>

#include <exception>
#include <string>

namespace soci {
class session;
}

namespace Tollomar {
namespace Odbc {

// "DSN=<dsn>;UID=<user>;PWD=<password>", each value through QuoteValue.
// The result holds the password: never log it.
wxString ConnectString(const wxString& dsn, const wxString& user, const wxString& password);

// The value as it stands when it cannot end or extend the attribute (no
// ";", "{" or "}", no blank at either end); otherwise in braces with every
// "}" doubled. Plain values stay plain because some drivers keep the braces
// of a quoted data-source or user name as part of the name.
wxString QuoteValue(const wxString& value);

// A new session (the caller's) over soci's ODBC back end, opened with the
// connection string (UTF-8) and SQL_DRIVER_NOPROMPT. Throws what soci
// throws; a connection that fails keeps no ODBC handle allocated.
soci::session* Open(const std::string& connectString);

// The message of a caught exception that may go to a log or an event:
// for a soci error the driver's message alone (its what() adds the
// statement's bound values, which may be secrets); what() otherwise.
std::string ErrorText(const std::exception& error);

}  // namespace Odbc
}  // namespace Tollomar

#endif
