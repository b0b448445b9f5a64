/*
 * Appends ".broken-" and the current time to a name, so calls within one second give equal names.
 */
#include "util/BrokenName.h"

#include <wx/datetime.h>

namespace Tollomar {

std::string BrokenName(const std::string& name) {
  return name + ".broken-" + std::string(wxDateTime::Now().Format("%Y%m%d%H%M%S").utf8_str());
}

wxString BrokenName(const wxString& name) {
  return name + wxString::FromUTF8(BrokenName(std::string()).c_str());
}

}  // namespace Tollomar
