// The data-source files the ODBC driver manager reads: the system odbc.ini
// and odbcinst.ini (in /etc, or where ODBCSYSINI and ODBCINSTINI point) and
// the user's (ODBCINI, else ~/.odbc.ini; ~/.odbcinst.ini), resolved by the
// driver manager's own installer library as it resolves them. They name
// drivers, databases and their side files: none is a document.
#ifndef TOL_UTIL_ODBCFILES_H
#define TOL_UTIL_ODBCFILES_H

#include <string>
#include <vector>

namespace Tollomar {
namespace Odbc {

// The files, absolute or as the driver manager names them (it need not
// have them). Any thread.
std::vector<std::string> DriverManagerFiles();

// Registers them as the process's own files (ServiceFiles::Process), each
// name once per process: the name and, once it exists, the file it leads
// to. Called before a session is opened. Any thread.
void RegisterDriverManagerFiles();

}  // namespace Odbc
}  // namespace Tollomar

#endif
