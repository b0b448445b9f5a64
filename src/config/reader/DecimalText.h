// The integer form of the configuration files' values.
#ifndef TOL_CONFIG_READER_DECIMALTEXT_H
#define TOL_CONFIG_READER_DECIMALTEXT_H

#include <wx/string.h>

namespace Tollomar {
namespace Configuration {

// Reads `text` as a base-10 number the way strtol does (ReadLeadingInteger
// of util/ExactInteger.h): leading white space
// and one sign are taken, reading stops at the first non-digit, text
// without leading digits gives 0. A number outside the int range gives
// INT_MIN or INT_MAX instead of a wrapped value. With `plain`, whether the
// text was just that number: white space around one optional sign and
// digits, nothing else, within the int range.
int ParseDecimalInt(const wxString& text, bool* plain = nullptr);

}  // namespace Configuration
}  // namespace Tollomar

#endif
