// Reads a signature-appearance file (root "signatureappearance", read as
// ISO-8859-1) into a logo definition: the root's "width" and "height", the
// "background" text and one text field per "field" element. Element names
// in any letter case, attribute names exactly; nesting is not checked.
#ifndef TOL_CONFIG_READER_LOGOCONFIGURATIONPARSER_H
#define TOL_CONFIG_READER_LOGOCONFIGURATIONPARSER_H

#include <log4cxx/logger.h>
#include <wx/string.h>

#include "util/IXmlBaseParser.h"

class CLogoConfiguration;
class CLogoField;

// Parses in the constructor (the file read through TrustedFile; see
// trustOutcome), adding to `target` (borrowed; the caller
// empties it first). Fields are handed to the target as soon as they are
// read, so after a failure the target holds what was read up to it. Used
// once, by one thread.
class CLogoConfigurationParser : public IXmlBaseParser {
 public:
  CLogoConfigurationParser(wxString file, CLogoConfiguration* target);
  ~CLogoConfigurationParser() override;
  CLogoConfigurationParser(const CLogoConfigurationParser&) = delete;
  CLogoConfigurationParser& operator=(const CLogoConfigurationParser&) = delete;

  // The file loaded and its root is "signatureappearance" in any case.
  bool wasSuccesful() const { return m_success; }

  void startDocument() override;
  void startElement(wxString name, wxXmlNode* node) override;
  void endElement(wxString name) override;
  void characters(wxString text) override;
  wxString getRootName() override;
  wxString getEncoding() override;

  static log4cxx::LoggerPtr logger;

 private:
  void parseConfig();

  int m_state = 0;  // 0 none, 1 root, 2 background, 3 field
  wxString m_file;
  CLogoConfiguration* m_target;
  bool m_success = true;
  CLogoField* m_current = nullptr;
};

#endif
