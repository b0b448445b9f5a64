// Recognising catalogue texts in events: a printf-style catalogue format
// as a regular expression over the formatted message.
#ifndef TOL_TESTS_SUPPORT_CATALOGUEPATTERN_H
#define TOL_TESTS_SUPPORT_CATALOGUEPATTERN_H

#include <wx/string.h>

#include <regex>
#include <string>

namespace toltest {

// Matches the texts that `format` gives: "%s" stands for any text (line
// breaks included), "%d" and "%i" for a whole number, everything else literally.
// `tail` (a regular expression) is appended as it is. Compiled once per
// format and tail for the life of the process (recorders match every event
// against dozens of texts); safe to call from any thread.
const std::regex& CataloguePattern(const wxString& format, const std::string& tail = std::string());

}  // namespace toltest

#endif
