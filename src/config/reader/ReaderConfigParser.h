// Reads the smart-card reader-list file: root "readers", one "reader"
// element per reader with the children "id", "alias" and "name" (element
// names in any letter case). The whole file is parsed by the constructor.
//
// Not for use by more than one thread at a time.
#ifndef TOL_CONFIG_READER_READERCONFIGPARSER_H
#define TOL_CONFIG_READER_READERCONFIGPARSER_H

#include <log4cxx/logger.h>
#include <wx/list.h>
#include <wx/string.h>

class wxXmlNode;

namespace Tollomar {
namespace Configuration {

class ReaderEntry;

class ReaderConfigParser {
 public:
  explicit ReaderConfigParser(wxString path);
  virtual ~ReaderConfigParser();
  ReaderConfigParser(const ReaderConfigParser&) = delete;
  ReaderConfigParser& operator=(const ReaderConfigParser&) = delete;

  // True when the file was loaded as XML and its root is "readers" in any
  // letter case, also when it holds no reader.
  bool WasSuccesful() const { return m_success; }
  // Why the parse failed ("File does not exist", "XML parse error", ...);
  // empty after success.
  wxString GetErrorText() const { return m_errorText; }
  // A new list of new copies of the parsed entries, in file order; the
  // caller owns the list and its entries. Empty after a failed parse.
  wxList* GetReaders() const;

  // Callbacks of the walk over the document.
  void startDocument();
  void startElement(wxString name, wxXmlNode* node);
  void characters(wxString text);
  void endElement(wxString name);
  wxString getRootName() const;
  wxString getEncoding() const;

 private:
  static log4cxx::LoggerPtr logger;

  void parseConfig();
  void walk(wxXmlNode* node);

  int m_rootLevel = 0;
  int m_readerLevel = 0;
  int m_leaf = 0;
  wxString m_path;
  wxList* m_entries;
  ReaderEntry* m_current = nullptr;
  bool m_success = false;
  wxString m_errorText;
};

}  // namespace Configuration
}  // namespace Tollomar

#endif
