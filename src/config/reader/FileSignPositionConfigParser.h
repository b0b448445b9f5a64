// Reads a signature-position file (root "signatureposition", read as
// UTF-8) into a per-document position: "name", "anchor", "adobelayer",
// "page", "coordinates", and the appearance "signatureappearance" with its
// "background" and "field" elements. Element names in any letter case,
// attribute names exactly; nesting is not checked.
#ifndef TOL_CONFIG_READER_FILESIGNPOSITIONCONFIGPARSER_H
#define TOL_CONFIG_READER_FILESIGNPOSITIONCONFIGPARSER_H

#include <log4cxx/logger.h>
#include <wx/string.h>

#include "util/IXmlBaseParser.h"

class CLogoField;

namespace Tollomar {
namespace Configuration {

class CFileSignPositionConfig;

// Parses in the constructor into `target` (borrowed), adding to what it
// holds; fields are handed over as soon as they are read. Only
// "signatureappearance" marks the target valid. Used once, by one thread.
class CFileSignPositionConfigParser : public IXmlBaseParser {
 public:
  // Reads the file open as `fd` (borrowed), which the caller opened
  // through the one opener of files outside input names.
  CFileSignPositionConfigParser(int fd, CFileSignPositionConfig* target);
  ~CFileSignPositionConfigParser() override;
  CFileSignPositionConfigParser(const CFileSignPositionConfigParser&) = delete;
  CFileSignPositionConfigParser& operator=(const CFileSignPositionConfigParser&) = delete;

  // The file loaded and its root is "signatureposition" in any case; says
  // nothing about the content.
  bool wasSuccesful() const { return m_success; }

  void startDocument() override;
  void startElement(wxString name, wxXmlNode* node) override;
  void endElement(wxString name) override;
  void characters(wxString text) override;
  wxString getRootName() override;
  wxString getEncoding() override;

  static log4cxx::LoggerPtr logger;

 private:
  // The recognised element started last (0 none, 1 name, 2 anchor,
  // 3 adobelayer, 4 page, 5 coordinates, 6 signatureappearance,
  // 7 background, 8 field).
  int m_element = 0;
  CFileSignPositionConfig* m_target;
  bool m_success = true;
  CLogoField* m_current = nullptr;
};

}  // namespace Configuration
}  // namespace Tollomar

#endif
