/*
 * Keeps the list of smart-card readers in step with a file. The constructor tries the file first;
 * if that fails for a reason other than refusal, it asks the signature provider for its readers
 * and writes them out. All later calls work on the one list in m_readers, which this object frees
 * together with its entries. Replacing or clearing that list ends the entries that lookups handed
 * out.
 */
#include "config/entities/ReaderConfig.h"

#include <string>

#include "config/reader/ReaderConfigParser.h"
#include "config/writer/ConfigFileStore.h"
#include "config/writer/ReaderConfigWriter.h"
#include "ostrelapi/core/CSignatureProvider.h"
#include "util/Logging.h"

namespace Tollomar {
namespace Configuration {

using ostrelapi::core::CSignatureProvider;

log4cxx::LoggerPtr ReaderConfig::logger = GetClassLogger("ReaderConfig");

ReaderConfig::ReaderConfig(CSignatureProvider* provider, wxString file)
    : m_provider(provider), m_file(file) {
  LOG4CXX_DEBUG(logger, "entering ReaderConfig::ReaderConfig(file=" << ToLog(file) << ")");
  ReaderConfigParser parser(m_file);
  if (parser.WasSuccesful()) {
    // The parser's list is taken over, not copied: the destructor here deletes it and its entries.
    m_readers = parser.GetReaders();
    return;
  }
  // An empty list must exist before any of the paths below, since refresh() appends to it and the
  // refused case returns with it, giving a reader count of 0.
  m_readers = new wxList();
  // A list others may change is neither used nor replaced: the operator's
  // file stays as it is and no reader is chosen by it.
  if (parser.trustOutcome() == IXmlBaseParser::TrustOutcome::Refused) {
    m_refusal = parser.trustProblem();
    LOG4CXX_ERROR(logger, "reader list " << ToLog(m_file) << " is not used: users other than the service user "
                                          << "may change it (" << ToLog(m_refusal) << ")");
    return;
  }
  // Runs before the file is touched, so the provider's readers are in memory even when the old
  // file cannot be kept aside and nothing is written.
  refresh();
  // A missing file is simply written; one that exists but cannot be read
  // may hold the operator's aliases, so it is kept rather than overwritten.
  if (ConfigFileStore::Exists(m_file)) {
    wxString aside;
    wxString error;
    if (!ConfigFileStore::KeepAside(m_file, &aside, &error)) {
      LOG4CXX_ERROR(logger, "reader list " << ToLog(m_file) << " cannot be read ("
                                            << ToLog(parser.GetErrorText())
                                            << ") nor kept aside (" << ToLog(error)
                                            << "); it is left as it is");
      // Returning here skips storeCfgFile(), which would otherwise write over the file that could
      // not be kept.
      return;
    }
    LOG4CXX_ERROR(logger, "reader list " << ToLog(m_file) << " cannot be read ("
                                          << ToLog(parser.GetErrorText()) << "); kept as "
                                          << ToLog(aside) << " and written anew");
  }
  storeCfgFile();
}

ReaderConfig::~ReaderConfig() {
  if (m_readers == nullptr) return;
  clearReaderList();
  delete m_readers;
}

int ReaderConfig::getReaderCount() const {
  return m_readers == nullptr ? 0 : static_cast<int>(m_readers->GetCount());
}

ReaderEntry* ReaderConfig::getReaderForIdx(int index) const {
  // The range test comes before the cast to size_t, where -1 would turn into a huge position. With
  // three entries, 0 to 2 are valid and 3 gives null.
  if (m_readers == nullptr || index < 0 || index >= getReaderCount()) return nullptr;
  return static_cast<ReaderEntry*>(m_readers->Item(static_cast<size_t>(index))->GetData());
}

ReaderEntry* ReaderConfig::getReaderForAlias(wxString alias) const {
  if (m_readers == nullptr) return nullptr;
  ReaderEntry* found = nullptr;
  for (wxList::compatibility_iterator node = m_readers->GetFirst(); node; node = node->GetNext()) {
    auto* entry = static_cast<ReaderEntry*>(node->GetData());
    // The search goes on after a match, so of two entries with the same alias, say at positions 0
    // and 2, the one at 2 is returned. Case counts here.
    if (entry != nullptr && entry->getAlias() == alias) found = entry;
  }
  return found;
}

void ReaderConfig::refresh() {
  clearReaderList();
  // The SSL setting is class-wide, so the earlier value is saved and put back after the queries;
  // other users of the provider would otherwise find it switched on.
  const bool wasActive = CSignatureProvider::getSSLActive();
  CSignatureProvider::setSSLActive(true);
  const int count = CSignatureProvider::getNumReaders();
  for (int i = 0; i < count; ++i) {
    auto* entry = new ReaderEntry();
    entry->setId(i);
    // The provider's names are narrow text in the C library's locale.
    entry->setAlias(wxString(CSignatureProvider::getReaderName(i).c_str(), wxConvLibc));
    entry->setName(wxString(CSignatureProvider::getReaderName(i).c_str(), wxConvLibc));
    m_readers->Append(entry);
  }
  CSignatureProvider::setSSLActive(wasActive);
}

bool ReaderConfig::readCfgFile() {
  ReaderConfigParser parser(m_file);
  // Tested before the old list is touched, so a failed read leaves list and refusal text
  // unchanged.
  if (!parser.WasSuccesful()) return false;
  m_refusal.clear();
  if (m_readers != nullptr) {
    // Clear first, then delete: the list does not free its entries, and any pointer from an
    // earlier lookup is dead from here on.
    clearReaderList();
    delete m_readers;
  }
  m_readers = parser.GetReaders();
  return true;
}

void ReaderConfig::storeCfgFile() {
  ReaderConfigWriter writer(m_file);
  writer.Store(m_readers);
}

void ReaderConfig::clearReaderList() {
  if (m_readers == nullptr) return;
  for (wxList::compatibility_iterator node = m_readers->GetFirst(); node; node = node->GetNext())
    delete static_cast<ReaderEntry*>(node->GetData());
  m_readers->Clear();
}

}  // namespace Configuration
}  // namespace Tollomar
