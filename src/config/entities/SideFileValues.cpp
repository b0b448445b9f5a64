/*
 * Reads numbers and checks paths without keeping state; the folder test builds on CanonicalPath,
 * whose empty result means "not resolved".
 */
#include "config/entities/SideFileValues.h"

#include <wx/filename.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "util/BeneathPath.h"
#include "util/ExactInteger.h"

namespace Tollomar {
namespace Configuration {

int SideFileValues::ParseInt(const wxString& text) {
  const wxScopedCharBuffer narrow = text.utf8_str();
  if (narrow.data() == nullptr) return 0;
  // The limits make the cast lossless: "12abc" gives 12, "99999999999" gives INT_MAX.
  return static_cast<int>(ReadLeadingInteger(std::string(narrow.data()), INT_MIN, INT_MAX).value);
}

wxString SideFileValues::CanonicalPath(const wxString& path) {
  if (path.empty()) return wxString();
  const wxScopedCharBuffer narrow = path.fn_str();
  // An embedded null character would make realpath resolve only the part before it, so such a path
  // is rejected.
  if (narrow.data() == nullptr || narrow.length() != std::strlen(narrow.data())) return wxString();
  // Given a null buffer, realpath allocates the result with malloc, hence free as the deleter.
  std::unique_ptr<char, decltype(&std::free)> resolved(realpath(narrow.data(), nullptr), &std::free);
  if (!resolved) return wxString();
  return wxString(resolved.get(), *wxConvFileName);
}

bool SideFileValues::IsInsideFolder(const wxString& path, const wxString& folder) {
  const wxString file = CanonicalPath(path);
  const wxString base = CanonicalPath(folder);
  // Comparing resolved paths defeats "..": without links, "/a/b/../c" becomes "/a/c" and is
  // outside "/a/b".
  return !file.empty() && !base.empty() && RelativeBelow(base, file, nullptr);
}

bool SideFileValues::HasDirectoryPart(const wxString& path) {
  wxFileName name(path);
  return !name.GetPath(wxPATH_GET_VOLUME).empty();
}

}  // namespace Configuration
}  // namespace Tollomar
