// The smart-card reader list: read from the reader-list file, or rebuilt
// from the signature provider's readers and written to that file when the
// file is missing or cannot be read. A file that exists but cannot be read
// is first kept as "<file>.broken-<yyyymmddhhmmss>" (logged at ERROR). The
// file is read through TrustedFile: one that others may change is neither
// used nor replaced; the list is then empty and getRefusal() says why.
//
// Built, used and destroyed by one thread; no lock. Entries returned by the
// lookups stay owned by the ReaderConfig and are valid until the list is
// cleared, rebuilt or destroyed.
#ifndef TOL_CONFIG_ENTITIES_READERCONFIG_H
#define TOL_CONFIG_ENTITIES_READERCONFIG_H

#include <log4cxx/logger.h>
#include <wx/list.h>
#include <wx/string.h>

#include "config/entities/ReaderEntry.h"

namespace ostrelapi {
namespace core {
class CSignatureProvider;
}
}  // namespace ostrelapi

namespace Tollomar {
namespace Configuration {

class ReaderConfig {
 public:
  // Borrows `provider` (never deleted). The reader queries are class-wide,
  // so a null provider is accepted.
  ReaderConfig(ostrelapi::core::CSignatureProvider* provider, wxString file);
  virtual ~ReaderConfig();
  ReaderConfig(const ReaderConfig&) = delete;
  ReaderConfig& operator=(const ReaderConfig&) = delete;

  // Why users other than the service user may change the file, when that
  // is why it was not used; else empty.
  wxString getRefusal() const { return m_refusal; }

  int getReaderCount() const;
  // The list of ReaderEntry*, still owned by this object.
  wxList* getReaderList() { return m_readers; }
  // The entry at list position `index` (from 0), or null.
  ReaderEntry* getReaderForIdx(int index) const;
  // The last entry whose alias equals `alias` exactly, or null.
  ReaderEntry* getReaderForAlias(wxString alias) const;

  // Rebuilds the list from the provider's readers: id = index, alias and
  // name = the reported name. The provider's SSL-active setting is restored
  // afterwards. Writes nothing.
  void refresh();
  // Reads the file again; on failure the list stays as it was.
  bool readCfgFile();
  // Writes the list to the file; the result is not reported.
  void storeCfgFile();
  // Deletes every entry; the list object stays.
  void clearReaderList();

 private:
  static log4cxx::LoggerPtr logger;

  ostrelapi::core::CSignatureProvider* m_provider;
  wxList* m_readers = nullptr;
  wxString m_file;
  wxString m_refusal;
};

}  // namespace Configuration
}  // namespace Tollomar

#endif
