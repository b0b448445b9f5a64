/*
 * Turns text from outside into visible, single-line UTF-8 and turns event severities and module
 * codes into words. EscapedUtf8 chains the two text steps: EscapeControls works on whole code
 * points first, and Utf8 encodes what it returns. Nothing is shared between calls except a
 * constant table of module codes.
 */
#include "logging/LogText.h"

#include "core/CMsg.h"
#include "logging/ILogTarget.h"

namespace Tollomar {
namespace Logging {

wxString EscapeControls(const wxString& text) {
  wxString out;
  out.reserve(text.length());
  for (wxString::const_iterator it = text.begin(); it != text.end(); ++it) {
    const wxUniChar c = *it;
    // The tests below go by code point. A file name byte was moved up by 0x100000, so U+1000E4
    // becomes 0xe4 again and is written as "\xe4".
    const unsigned long v = c.GetValue();
    if (v == '\r') {
      out += "\\r";
    } else if (v == '\n') {
      out += "\\n";
    } else if (v == '\t') {
      out += "\\t";
    } else if (v < 0x20 || v == 0x7f) {
      out += wxString::Format("\\x%02x", static_cast<unsigned int>(v));
    } else if (v >= 0x80 && v <= 0x9f) {
      out += wxString::Format("\\u%04x", static_cast<unsigned int>(v));
    } else if (v >= 0x100080 && v <= 0x1000ff) {
      // A byte of a file name that is no UTF-8 (PathText).
      out += wxString::Format("\\x%02x", static_cast<unsigned int>(v - 0x100000));
    } else {
      out += c;
    }
  }
  return out;
}

std::string Utf8(const wxString& text) {
  // The buffer may only refer to memory of `text`, so the bytes are copied into a string of their
  // own. The explicit length keeps bytes after a NUL.
  const wxScopedCharBuffer bytes = text.utf8_str();
  return std::string(bytes.data(), bytes.length());
}

std::string EscapedUtf8(const wxString& text) { return Utf8(EscapeControls(text)); }

wxString EventSeverityWord(int severity) {
  switch (severity) {
    case EVENT_SUCCESS:
      return "SUCCESS";
    case EVENT_INFO:
      return "INFO";
    case EVENT_WARNING:
      return "WARNING";
    case EVENT_ERROR:
      return "ERROR";
    case EVENT_FATAL:
      return "FATAL";
    default:
      return "UNKNOWN";
  }
}

wxString EventModuleName(int module) {
  // Holds catalogue ids, not texts, so each call asks CMsg for the name anew.
  static const struct {
    int module;
    unsigned int id;
  } kNames[] = {
      {MODULE_SIGNATURE, 10154},
      {MODULE_SIGNATURE_SESSION, 10155},
      {MODULE_VERIFICATION, 10159},
      {MODULE_CONFIGURATION, 10145},
      {MODULE_PREPROCESSING, 10152},
      {MODULE_POSTPROCESSING, 10151},
      {MODULE_BASIS_APPLICATION, 10147},
      {MODULE_SOAP_CONNECTOR, 10156},
      {MODULE_KOFAX, 10150},
      {MODULE_REMOTE_CONNECTOR, 10153},
      {MODULE_TIMESTAMP, 10387},
      {MODULE_TIMESTAMP_SESSION, 10158},
      {MODULE_KODAK, 11013},
      {MODULE_CAPTURE_XML, 10395},
  };
  for (const auto& entry : kNames)
    if (entry.module == module) return CMsg(entry.id);
  return "UNKNOWN";
}

}  // namespace Logging
}  // namespace Tollomar
