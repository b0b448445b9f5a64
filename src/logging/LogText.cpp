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
    } else {
      out += c;
    }
  }
  return out;
}

wxString EventModuleName(int module) {
  unsigned int id = 0;
  switch (module) {
    case MODULE_SIGNATURE:
      id = 10154;
      break;
    case MODULE_SIGNATURE_SESSION:
      id = 10155;
      break;
    case MODULE_VERIFICATION:
      id = 10159;
      break;
    case MODULE_CONFIGURATION:
      id = 10145;
      break;
    case MODULE_PREPROCESSING:
      id = 10152;
      break;
    case MODULE_POSTPROCESSING:
      id = 10151;
      break;
    case MODULE_BASIS_APPLICATION:
      id = 10147;
      break;
    case MODULE_SOAP_CONNECTOR:
      id = 10156;
      break;
    case MODULE_KOFAX:
      id = 10150;
      break;
    case MODULE_REMOTE_CONNECTOR:
      id = 10153;
      break;
    case MODULE_TIMESTAMP:
      id = 10387;
      break;
    case MODULE_TIMESTAMP_SESSION:
      id = 10158;
      break;
    case MODULE_KODAK:
      id = 11013;
      break;
    case MODULE_CAPTURE_XML:
      id = 10395;
      break;
    default:
      return "UNKNOWN";
  }
  return CMsg(id);
}

}  // namespace Logging
}  // namespace Tollomar
