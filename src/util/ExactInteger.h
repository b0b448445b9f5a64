// The one strict reading of a decimal integer from outside (ids of task
// rows, numbers in records, options): exactly the text a 64-bit integer
// prints as.
//
// Stateless; any thread.
#ifndef TOL_UTIL_EXACTINTEGER_H
#define TOL_UTIL_EXACTINTEGER_H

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

}  // namespace Tollomar

#endif
