/*
 * Reads configuration text as an int by giving its UTF-8 bytes to the shared integer reader with
 * the int limits.
 */
#include "config/reader/DecimalText.h"

#include <climits>
#include <string>

#include "util/ExactInteger.h"

namespace Tollomar {
namespace Configuration {

int ParseDecimalInt(const wxString& text, bool* plain) {
  const wxScopedCharBuffer utf8 = text.utf8_str();
  const IntegerReading reading =
      ReadLeadingInteger(utf8.data() != nullptr ? std::string(utf8.data()) : std::string(), INT_MIN, INT_MAX);
  if (plain != nullptr) *plain = reading.Plain();
  // The limits passed above keep the value within int, so this cast cannot cut it.
  return static_cast<int>(reading.value);
}

}  // namespace Configuration
}  // namespace Tollomar
