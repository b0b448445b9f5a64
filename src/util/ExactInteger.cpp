#include "util/ExactInteger.h"

#include <cstdint>
#include <limits>

namespace Tollomar {

bool ParseExactInt64(const std::string& text, long long* value) {
  const bool negative = !text.empty() && text[0] == '-';
  const std::string digits = negative ? text.substr(1) : text;
  if (digits.empty() || digits.size() > 19) return false;
  if (digits[0] == '0' && (digits.size() > 1 || negative)) return false;
  // Accumulated as a magnitude, which holds the one value beyond the
  // positive range (the most negative one).
  uint64_t magnitude = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return false;
    magnitude = magnitude * 10 + static_cast<uint64_t>(c - '0');
  }
  const uint64_t limit = static_cast<uint64_t>(std::numeric_limits<long long>::max()) + (negative ? 1 : 0);
  if (magnitude > limit) return false;
  *value = negative ? static_cast<long long>(0 - magnitude) : static_cast<long long>(magnitude);
  return true;
}

bool ParseExactUint64(const std::string& text, unsigned long long* value) {
  if (text.empty() || text.size() > 20 || (text[0] == '0' && text.size() > 1)) return false;
  uint64_t number = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    const uint64_t digit = static_cast<uint64_t>(c - '0');
    if (number > (std::numeric_limits<uint64_t>::max() - digit) / 10) return false;
    number = number * 10 + digit;
  }
  *value = number;
  return true;
}

bool ParseExactInRange(const std::string& text, long long lowest, long long highest, long long* value) {
  long long number = 0;
  if (!ParseExactInt64(text, &number) || number < lowest || number > highest) return false;
  *value = number;
  return true;
}

}  // namespace Tollomar
