#include "config/writer/ReaderConfigWriter.h"

#include <wx/filename.h>

#include "config/entities/ReaderEntry.h"
#include "config/writer/ConfigFileStore.h"
#include "util/Logging.h"

namespace Tollomar {
namespace Configuration {

namespace {

// XML character data. Characters that XML 1.0 cannot carry at all (other
// control characters, lone surrogates, U+FFFE/U+FFFF) are left out; CR is
// written as a reference so that it survives the parser's line-end rule.
wxString EscapeText(const wxString& text) {
  wxString out;
  for (wxString::const_iterator it = text.begin(); it != text.end(); ++it) {
    const wxUniChar c = *it;
    const unsigned long code = c.GetValue();
    switch (code) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&apos;"; break;
      case '\r': out += "&#13;"; break;
      case '\t':
      case '\n': out += c; break;
      default:
        if (code < 0x20 || (code >= 0xD800 && code <= 0xDFFF) || code == 0xFFFE || code == 0xFFFF)
          break;
        out += c;
    }
  }
  return out;
}

}  // namespace

log4cxx::LoggerPtr ReaderConfigWriter::logger = GetClassLogger("ReaderConfigWriter");

ReaderConfigWriter::ReaderConfigWriter(wxString path) : m_path(path) {}

ReaderConfigWriter::~ReaderConfigWriter() = default;

std::string ReaderConfigWriter::BuildDocument(const wxList& readers) {
  wxString xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<readers>\n";
  for (wxList::compatibility_iterator node = readers.GetFirst(); node; node = node->GetNext()) {
    auto* entry = static_cast<ReaderEntry*>(node->GetData());
    if (entry == nullptr) continue;
    xml += "    <reader>\n";
    xml += wxString::Format("        <id>%d</id>\n", entry->getId());
    xml += "        <alias>" + EscapeText(entry->getAlias()) + "</alias>\n";
    xml += "        <name>" + EscapeText(entry->getName()) + "</name>\n";
    xml += "    </reader>\n";
  }
  xml += "</readers>\n";
  return std::string(xml.utf8_str());
}

bool ReaderConfigWriter::Store(const wxList* readers) {
  if (readers == nullptr) return false;
  const int slash = m_path.Find('/', true);
  if (slash != wxNOT_FOUND && slash > 0 && !CheckAndCreatePath(m_path.Left(slash))) {
    LOG4CXX_ERROR(logger, "cannot create the folder of the reader list " << ToLog(m_path));
    return false;
  }
  wxString error;
  if (!ConfigFileStore::WriteAtomically(m_path, BuildDocument(*readers), 0666, &error)) {
    LOG4CXX_ERROR(logger, "cannot write the reader list: " << ToLog(error));
    return false;
  }
  return true;
}

bool ReaderConfigWriter::CheckAndCreatePath(wxString directory) {
  return ConfigFileStore::CreateDirectory(directory);
}

bool ReaderConfigWriter::ExistsDir(wxString directory) { return wxFileName::DirExists(directory); }

}  // namespace Configuration
}  // namespace Tollomar
