/*
 * Loads small XML files and parses whole numbers, with no state shared between the two. The size
 * limit is applied while the bytes are read, before the parser sees them.
 */
#include "ostrelapi/core/HelperXmlFile.h"

#include <wx/log.h>
#include <wx/mstream.h>

#include <climits>

#include "ostrelapi/core/HelperFileOps.h"

namespace ostrelapi {
namespace core {
namespace helperxml {

bool LoadXmlFile(const wxString& path, size_t maxSize, wxXmlDocument& doc, std::string& error) {
  std::string data;
  if (!helperio::ReadSmallFile(helperio::FsPath(path), maxSize, data, &error)) return false;
  // The stream reads `data` in place, so `data` must outlive the load.
  wxMemoryInputStream in(data.data(), data.size());
  // wxXmlDocument reports parse errors through wxLog; the caller logs its own.
  wxLogNull quiet;
  if (!doc.Load(in, "UTF-8") || doc.GetRoot() == nullptr) {
    error = "not well-formed XML";
    return false;
  }
  return true;
}

// At most 12 characters keep `v` far inside long long, so the range test can wait until the end:
// "-2147483648" reaches 2147483648, is negated and fits, while "2147483648" is refused. `value` is
// set only on success.
bool ParseInt(const wxString& text, int& value) {
  if (text.empty() || text.length() > 12) return false;
  size_t i = 0;
  bool negative = false;
  if (text[0] == '-' || text[0] == '+') {
    negative = text[0] == '-';
    i = 1;
  }
  if (i == text.length()) return false;
  long long v = 0;
  for (; i < text.length(); ++i) {
    wxUniChar c = text[i];
    if (c < '0' || c > '9') return false;
    v = v * 10 + (c.GetValue() - '0');
  }
  if (negative) v = -v;
  if (v < INT_MIN || v > INT_MAX) return false;
  value = static_cast<int>(v);
  return true;
}

}  // namespace helperxml
}  // namespace core
}  // namespace ostrelapi
