// Reads the smart-card reader-list file: root "readers", one "reader"
// element per reader with the children "id", "alias" and "name" (element
// names in any letter case; the three count only inside a "reader"). The
// whole file is parsed by the constructor.
//
// Ownership: the parser owns its entries; GetReaders hands out copies.
// Not for use by more than one thread at a time.
#ifndef TOL_CONFIG_READER_READERCONFIGPARSER_H
#define TOL_CONFIG_READER_READERCONFIGPARSER_H

#include <log4cxx/logger.h>
#include <wx/list.h>
#include <wx/string.h>

#include "util/IXmlBaseParser.h"

namespace Tollomar {
namespace Configuration {

class ReaderEntry;

class ReaderConfigParser : public IXmlBaseParser {
 public:
  explicit ReaderConfigParser(wxString path);
  ~ReaderConfigParser() override;
  ReaderConfigParser(const ReaderConfigParser&) = delete;
  ReaderConfigParser& operator=(const ReaderConfigParser&) = delete;

  // True when the file was loaded as XML and its root is "readers" in any
  // letter case, also when it holds no reader.
  bool WasSuccesful() const { return m_success; }
  // Why the parse failed ("File does not exist", "users other than the
  // service user may change it (...)", why it cannot be opened, "XML parse
  // error" or "root element is not readers"); empty after success. The
  // file is read once through TrustedFile.
  wxString GetErrorText() const { return m_errorText; }
  // A new list of new copies of the parsed entries, in file order; the
  // caller owns the list and its entries. Empty after a failed parse.
  wxList* GetReaders() const;

  // Callbacks of the walk.
  void startDocument() override;
  void startElement(wxString name, wxXmlNode* node) override;
  void characters(wxString text) override;
  void endElement(wxString name) override;
  wxString getRootName() override;
  wxString getEncoding() override;

 private:
  static log4cxx::LoggerPtr logger;

  void parseConfig();

  int m_rootLevel = 0;
  int m_readerLevel = 0;
  int m_leaf = 0;
  wxString m_path;
  wxList* m_entries;
  ReaderEntry* m_current = nullptr;
  bool m_success = false;
  bool m_documentStarted = false;
  wxString m_errorText;
};

}  // namespace Configuration
}  // namespace Tollomar

#endif
