// A 64-bit FNV-1a style hash of a text's UTF-8 bytes, for file and lock
// names derived from a longer text (a data source, an identity). Names on
// disk depend on it: its start value stays as first written (one digit
// short of FNV's offset basis).
#ifndef TOL_UTIL_NAMEHASH_H
#define TOL_UTIL_NAMEHASH_H

#include <wx/string.h>

#include <string>

namespace Tollomar {

inline unsigned long long NameHash(const wxString& text) {
  const std::string bytes(text.utf8_str());
  unsigned long long h = 1469598103934665603ULL;
  for (unsigned char c : bytes) {
    h ^= c;
    h *= 1099511628211ULL;
  }
  return h;
}

}  // namespace Tollomar

#endif
