#include "config/entities/SideFileValues.h"

#include <wx/filename.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "util/BeneathPath.h"

namespace Tollomar {
namespace Configuration {

int SideFileValues::ParseInt(const wxString& text) {
  const wxScopedCharBuffer narrow = text.utf8_str();
  const char* data = narrow.data();
  if (data == nullptr) return 0;
  // strtoll saturates at its own range; clamping then keeps huge values
  // at the int limits instead of wrapping them.
  long long value = std::strtoll(data, nullptr, 10);
  if (value > INT_MAX) return INT_MAX;
  if (value < INT_MIN) return INT_MIN;
  return static_cast<int>(value);
}

wxString SideFileValues::CanonicalPath(const wxString& path) {
  if (path.empty()) return wxString();
  const wxScopedCharBuffer narrow = path.fn_str();
  if (narrow.data() == nullptr || narrow.length() != std::strlen(narrow.data())) return wxString();
  std::unique_ptr<char, decltype(&std::free)> resolved(realpath(narrow.data(), nullptr), &std::free);
  if (!resolved) return wxString();
  return wxString(resolved.get(), *wxConvFileName);
}

bool SideFileValues::IsInsideFolder(const wxString& path, const wxString& folder) {
  const wxString file = CanonicalPath(path);
  const wxString base = CanonicalPath(folder);
  return !file.empty() && !base.empty() && RelativeBelow(base, file, nullptr);
}

bool SideFileValues::HasDirectoryPart(const wxString& path) {
  wxFileName name(path);
  return !name.GetPath(wxPATH_GET_VOLUME).empty();
}

}  // namespace Configuration
}  // namespace Tollomar
