// A test seam of the bound of database logins and calls (OdbcConnection):
// a test that freezes a server waits out a short bound while it is frozen,
// and its sessions keep a bound a loaded machine meets the rest of the time.
#ifndef TOL_UTIL_ODBCANSWERBOUND_H
#define TOL_UTIL_ODBCANSWERBOUND_H

#include <chrono>

namespace Tollomar {
namespace Odbc {

// While non-zero, every login and call of any session, in progress or to
// come, ends by `bound` from its beginning when its own bound is later;
// zero gives each its own bound back. Any thread.
void SetAnswerBoundForTest(std::chrono::seconds bound);

}  // namespace Odbc
}  // namespace Tollomar

#endif
