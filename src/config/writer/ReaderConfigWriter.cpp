/*
 * Turns a list of ReaderEntry items into the reader-list document. Store checks the path and makes
 * the folder, collects the elements in a CXMLWriter and only then has ConfigFileStore put the file
 * in place, so an early return leaves the old file alone.
 */
#include "config/writer/ReaderConfigWriter.h"

#include <wx/filename.h>

#include "config/entities/ReaderEntry.h"
#include "config/writer/ConfigFileStore.h"
#include "ostrelapi/core/CXMLWriter.h"
#include "util/FolderEntry.h"
#include "util/Logging.h"

namespace Tollomar {
namespace Configuration {

namespace {

// Reader names come from the card readers' drivers; characters that XML
// cannot carry are left out rather than replaced, so that the name stays
// close to what the driver reports.
wxString Printable(const wxString& text) {
  wxString out;
  for (wxString::const_iterator it = text.begin(); it != text.end(); ++it) {
    const unsigned long code = (*it).GetValue();
    // Tab, line feed and carriage return are the only control characters below 0x20 that pass;
    // surrogates and the two noncharacters are dropped. "A", 0x01, "B" comes out as "AB".
    const bool allowed =
        code == '\t' || code == '\n' || code == '\r' ||
        (code >= 0x20 && !(code >= 0xD800 && code <= 0xDFFF) && code != 0xFFFE && code != 0xFFFF);
    if (allowed) out += *it;
  }
  return out;
}

}  // namespace

log4cxx::LoggerPtr ReaderConfigWriter::logger = GetClassLogger("ReaderConfigWriter");

ReaderConfigWriter::ReaderConfigWriter(wxString path) : m_path(path) {}

ReaderConfigWriter::~ReaderConfigWriter() = default;

bool ReaderConfigWriter::Store(const wxList* readers) {
  // Null is an error, but an empty list is not: it gives a file with a root and no "reader".
  if (readers == nullptr) {
    LOG4CXX_ERROR(logger, "no reader list to write to " << ToLog(m_path));
    return false;
  }
  if (!Tollomar::CheckConfigured(m_path)) return false;
  const int slash = m_path.Find('/', true);
  // For "/readers.xml" the slash is at 0 and the folder is empty, which CreateDirectory takes as
  // present. A bare file name skips this step.
  if (slash != wxNOT_FOUND && !CheckAndCreatePath(m_path.Left(slash))) {
    LOG4CXX_ERROR(logger, "cannot create the folder of the reader list " << ToLog(m_path));
    return false;
  }
  ostrelapi::core::CXMLWriter writer(m_path);
  writer.addOpenTag("readers", wxString());
  for (wxList::compatibility_iterator node = readers->GetFirst(); node; node = node->GetNext()) {
    const auto* entry = static_cast<const ReaderEntry*>(node->GetData());
    // Null items are passed over without failing the store.
    if (entry == nullptr) continue;
    writer.addOpenTag("reader", wxString());
    writer.addIntTag("id", entry->getId());
    // Printable only removes characters; escaping of markup such as "&" is left to the writer.
    writer.addStrTag("alias", Printable(entry->getAlias()));
    writer.addStrTag("name", Printable(entry->getName()));
    writer.addCloseTag(wxString());
  }
  writer.addCloseTag(wxString());
  wxString error;
  // The `true` lets the write replace an existing list.
  if (!ConfigFileStore::WriteXml(m_path, writer, true, 0600, &error)) {
    LOG4CXX_ERROR(logger, "cannot write the reader list " << ToLog(m_path) << ": " << error);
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
