// The one reading of integers from outside. The strict forms (ids of task
// rows, numbers in records, options) take exactly the text a 64-bit
// integer prints as; the leading form keeps the older, lenient reading
// that configuration and side files and gateway replies were always read
// in; the digit form reads the code of a character reference. None of
// them ever wraps a value.
//
// Stateless; any thread.
#ifndef TOL_UTIL_EXACTINTEGER_H
#define TOL_UTIL_EXACTINTEGER_H

#include <cstddef>
#include <string>

namespace Tollomar {

// True, with the value, when `text` is the canonical decimal form of a
// signed 64-bit integer: an optional "-", then digits without a leading
// zero (0 itself excepted, "-0" refused), nothing else. Refused: blanks,
// "+", a fraction or exponent ("1.5", "12.0", "9.2e+18"), trailing text
// ("12abc"), and anything beyond -9223372036854775808 to
// 9223372036854775807; `value` is then unchanged.
bool ParseExactInt64(const std::string& text, long long* value);

// The same for an unsigned 64-bit integer (device and inode numbers,
// checksums): digits only, no sign, up to 18446744073709551615.
bool ParseExactUint64(const std::string& text, unsigned long long* value);

// ParseExactInt64 within [`lowest`, `highest`] (a count, a field of a
// fixed width): a value outside is refused, never cut or wrapped.
bool ParseExactInRange(const std::string& text, long long lowest, long long highest, long long* value);

// What the lenient reading found: leading white space (" \t\n\v\f\r"),
// one optional "+" or "-", then decimal digits (leading zeros taken) up to
// the first other character, as C's strtol in base 10 reads a text.
struct IntegerReading {
  // The number read, clamped into the range asked for (never wrapped);
  // 0 when no digits were read.
  long long value = 0;
  // Whether digits were read at all ("", "abc", "-", "0x" reads only 0).
  bool digits = false;
  // Whether digits were read and their number lies within the range.
  bool inRange = false;
  // Where reading stopped: the first character after the digits, 0
  // without digits.
  std::size_t end = 0;
  // Whether any text follows the number.
  bool textFollows = false;
  // Whether only white space follows the number.
  bool blanksFollow = false;

  // A number within the range and nothing after it ("12", " +12", "012";
  // not "12 ", "12abc", "4294967296" for a 32-bit range).
  bool Whole() const { return digits && inRange && !textFollows; }
  // The same with white space after the number allowed.
  bool Plain() const { return digits && inRange && (blanksFollow || !textFollows); }
};

// Reads the leading integer of `text` within [`lowest`, `highest`].
// Reading stops at a NUL, which counts as text after the number.
IntegerReading ReadLeadingInteger(const std::string& text, long long lowest, long long highest);

// A text of digits only in `base` 10 or 16 (either case), leading zeros
// taken, no sign or blanks, up to `highest` (the code of a character
// reference); `value` unchanged when refused.
bool ParseDigits(const std::string& text, int base, unsigned long long highest, unsigned long long* value);

}  // namespace Tollomar

#endif
