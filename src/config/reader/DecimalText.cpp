#include "config/reader/DecimalText.h"

#include <climits>
#include <cstdlib>

namespace Tollomar {
namespace Configuration {

int ParseDecimalInt(const wxString& text) {
  const wxScopedCharBuffer utf8 = text.utf8_str();
  if (utf8.data() == nullptr) return 0;
  // strtoll saturates at the long long range; the int range is applied here.
  const long long value = std::strtoll(utf8.data(), nullptr, 10);
  if (value > INT_MAX) return INT_MAX;
  if (value < INT_MIN) return INT_MIN;
  return static_cast<int>(value);
}

}  // namespace Configuration
}  // namespace Tollomar
