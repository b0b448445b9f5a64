// Value forms shared by the appearance, position, settings and profile side
// files: number texts, word tables and the check of paths that a side file
// names.
#ifndef TOL_CONFIG_ENTITIES_SIDEFILEVALUES_H
#define TOL_CONFIG_ENTITIES_SIDEFILEVALUES_H

#include <wx/string.h>

#include <cstddef>

namespace Tollomar {
namespace Configuration {

// Stateless; any thread.
class SideFileValues {
 public:
  // The leading decimal integer of the text as strtol(…, 10) reads it
  // (ReadLeadingInteger of util/ExactInteger.h):
  // leading white space and one sign allowed, reading stops at the first
  // other character, no digits give 0. Values beyond the int range are
  // clamped to INT_MIN or INT_MAX.
  static int ParseInt(const wxString& text);

  // The absolute path with links, "." and ".." resolved; empty when the
  // path does not exist or cannot be resolved.
  static wxString CanonicalPath(const wxString& path);

  // True when `path` exists and its canonical form lies inside the
  // canonical form of `folder` (the folder itself included). An empty or
  // missing folder contains nothing.
  static bool IsInsideFolder(const wxString& path, const wxString& folder);

  // True when the path has a directory part (volume included) as
  // wxFileName splits it in the native format.
  static bool HasDirectoryPart(const wxString& path);

  // The word of `code` in a word table (code = index); `fallback` when the
  // code lies outside the table.
  template <std::size_t N>
  static wxString WordOf(const char* const (&words)[N], int code, const char* fallback) {
    if (code < 0 || static_cast<std::size_t>(code) >= N) return fallback;
    return words[code];
  }

  // The index of the first word equal to `text` ignoring case; `none` when
  // no word is.
  template <std::size_t N>
  static int CodeOf(const char* const (&words)[N], const wxString& text, int none) {
    for (std::size_t i = 0; i < N; ++i)
      if (text.CmpNoCase(words[i]) == 0) return static_cast<int>(i);
    return none;
  }
};

}  // namespace Configuration
}  // namespace Tollomar

#endif
