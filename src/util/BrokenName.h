// The name a damaged record or configuration file is kept under, beside
// where it lay, for whoever looks into it:
// "<name>.broken-<yyyymmddhhmmss>" (local time). Any thread.
#ifndef TOL_UTIL_BROKENNAME_H
#define TOL_UTIL_BROKENNAME_H

#include <wx/string.h>

#include <string>

namespace Tollomar {

std::string BrokenName(const std::string& name);
wxString BrokenName(const wxString& name);

}  // namespace Tollomar

#endif
