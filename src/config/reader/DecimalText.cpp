#include "config/reader/DecimalText.h"

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>

namespace Tollomar {
namespace Configuration {

int ParseDecimalInt(const wxString& text, bool* plain) {
  if (plain != nullptr) *plain = false;
  const wxScopedCharBuffer utf8 = text.utf8_str();
  if (utf8.data() == nullptr) return 0;
  // strtoll saturates at the long long range; the int range is applied here.
  char* end = nullptr;
  errno = 0;
  const long long value = std::strtoll(utf8.data(), &end, 10);
  const bool inRange = errno != ERANGE && value >= INT_MIN && value <= INT_MAX;
  // Without digits strtoll reads nothing and leaves end at the start.
  if (plain != nullptr && end != utf8.data()) {
    const char* rest = end;
    while (*rest != '\0' && std::isspace(static_cast<unsigned char>(*rest))) ++rest;
    *plain = inRange && *rest == '\0';
  }
  if (value > INT_MAX) return INT_MAX;
  if (value < INT_MIN) return INT_MIN;
  return static_cast<int>(value);
}

}  // namespace Configuration
}  // namespace Tollomar
