// Text helpers shared by the log targets: making outside text safe for
// line-based outputs and naming event modules.
#ifndef TOL_LOGGING_LOGTEXT_H
#define TOL_LOGGING_LOGTEXT_H

#include <wx/string.h>

#include <string>

namespace Tollomar {
namespace Logging {

// The text with every control character written visibly, so that it stays
// on one line: CR as "\r", LF as "\n", TAB as "\t", any other C0 control
// and DEL as "\x" and two hex digits ("\x07"), a C1 control (U+0080 to
// U+009F) as "\u" and four hex digits, a byte of a file name that is no
// UTF-8 (PathText) as "\x" and its two hex digits. Everything else, "%"
// and "\" included, is kept as it is. Thread-safe.
wxString EscapeControls(const wxString& text);

// The UTF-8 bytes of the text, NUL characters included. Thread-safe.
std::string Utf8(const wxString& text);
// Utf8(EscapeControls(text)): one line of a line-based output.
std::string EscapedUtf8(const wxString& text);

// "SUCCESS", "INFO", "WARNING", "ERROR" or "FATAL" for an event severity,
// "UNKNOWN" for any other code. Thread-safe.
wxString EventSeverityWord(int severity);

// The catalogue name of an event module in the current catalogue language
// (for example "Basis application" for 8), or "UNKNOWN" for a code
// without a name. Thread-safe.
wxString EventModuleName(int module);

}  // namespace Logging
}  // namespace Tollomar

#endif
