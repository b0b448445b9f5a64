/*
 * Turns text into 64-bit integers digit by digit, building an unsigned magnitude and bounding it
 * so that it cannot wrap. The strict parsers return false and leave the output untouched on the
 * first thing they do not take. ReadLeadingInteger instead describes what it found and clamps the
 * number, leaving the caller to judge through the flags.
 */
#include "util/ExactInteger.h"

#include <algorithm>
#include <cstdint>
#include <limits>

namespace Tollomar {

bool ParseExactInt64(const std::string& text, long long* value) {
  const bool negative = !text.empty() && text[0] == '-';
  const std::string digits = negative ? text.substr(1) : text;
  // The length limit keeps the sum below from wrapping: the largest 19-digit number,
  // 9999999999999999999, still fits in 64 unsigned bits.
  if (digits.empty() || digits.size() > 19) return false;
  if (digits[0] == '0' && (digits.size() > 1 || negative)) return false;
  // Accumulated as a magnitude, which holds the one value beyond the
  // positive range (the most negative one).
  uint64_t magnitude = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return false;
    magnitude = magnitude * 10 + static_cast<uint64_t>(c - '0');
  }
  // A minus allows one more: "-9223372036854775808" passes, the same digits without it are
  // refused. The sign is applied to the unsigned magnitude, as negating that value in a signed
  // type would overflow.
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
    // Tested before multiplying, since 20 digits can exceed 64 bits. After 1844674407370955161 a 5
    // is taken and gives the maximum; a 6 is refused.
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

namespace {

// A fixed list, unlike isspace, whose answer depends on the locale.
bool IsCBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

}  // namespace

IntegerReading ReadLeadingInteger(const std::string& text, long long lowest, long long highest) {
  IntegerReading reading;
  // Without a NUL, find gives npos and the text's size is the smaller.
  const std::size_t stop = std::min(text.size(), text.find('\0'));
  std::size_t at = 0;
  while (at < stop && IsCBlank(text[at])) ++at;
  const bool negative = at < stop && text[at] == '-';
  if (at < stop && (text[at] == '-' || text[at] == '+')) ++at;
  // The magnitude stops growing once it is beyond every 64-bit value; the
  // range check below then clamps it.
  const uint64_t beyond = static_cast<uint64_t>(std::numeric_limits<long long>::max()) + 2;
  uint64_t magnitude = 0;
  const std::size_t first = at;
  for (; at < stop && text[at] >= '0' && text[at] <= '9'; ++at) {
    const uint64_t digit = static_cast<uint64_t>(text[at] - '0');
    // Once at `beyond` the magnitude stays there, however many digits follow, and `at` still moves
    // past them all.
    magnitude = magnitude > (beyond - digit) / 10 ? beyond : magnitude * 10 + digit;
  }
  // Blanks or a sign alone leave the defaults, with `end` at 0.
  if (at == first) return reading;
  reading.digits = true;
  reading.end = at;
  std::size_t rest = at;
  while (rest < stop && IsCBlank(text[rest])) ++rest;
  // Compared with the full size, not `stop`: after "12" and a NUL, text follows but not blanks.
  reading.textFollows = at < text.size();
  reading.blanksFollow = reading.textFollows && rest == text.size();
  long long number = 0;
  if (!negative && magnitude > static_cast<uint64_t>(std::numeric_limits<long long>::max()))
    number = std::numeric_limits<long long>::max();
  else if (negative && magnitude >= beyond - 1)
    number = std::numeric_limits<long long>::min();
  else
    number = negative ? static_cast<long long>(0 - magnitude) : static_cast<long long>(magnitude);
  // A value beyond 64 bits is outside every range, even a full one.
  reading.inRange = magnitude < beyond - (negative ? 0 : 1) && number >= lowest && number <= highest;
  // "300" read within 0 to 255 gives 255, with inRange false.
  reading.value = std::min(std::max(number, lowest), highest);
  return reading;
}

bool ParseDigits(const std::string& text, int base, unsigned long long highest, unsigned long long* value) {
  if (text.empty() || (base != 10 && base != 16)) return false;
  uint64_t number = 0;
  for (char c : text) {
    uint64_t digit = 0;
    if (c >= '0' && c <= '9')
      digit = static_cast<uint64_t>(c - '0');
    else if (base == 16 && c >= 'a' && c <= 'f')
      digit = static_cast<uint64_t>(c - 'a' + 10);
    else if (base == 16 && c >= 'A' && c <= 'F')
      digit = static_cast<uint64_t>(c - 'A' + 10);
    else
      return false;
    // The first test keeps `highest - digit` from wrapping below zero. With base 10 and highest
    // 255, "25" may be followed by 5 but not by 6, as (255 - 6) / 10 is 24. Leading zeros keep the
    // number at 0, so the length needs no limit.
    if (digit > highest || number > (highest - digit) / static_cast<uint64_t>(base)) return false;
    number = number * static_cast<uint64_t>(base) + digit;
  }
  *value = number;
  return true;
}

}  // namespace Tollomar
