// Reads a per-document sign-settings file (root "signaturesettings", read
// as UTF-8): "coresettings" with "signhashalgo"; "documentsettings" with
// "reason", "location", "lockaftersigning", "ignorepngtransparency";
// "swisscomsettings" with the signer's names, country, "evidenceId",
// "distinguishedname", "claimedidentity" and the "phone" group. Element
// names in any letter case; no attribute is read; values untrimmed.
#ifndef TOL_CONFIG_READER_FILESIGNSETTINGSPARSER_H
#define TOL_CONFIG_READER_FILESIGNSETTINGSPARSER_H

#include <log4cxx/logger.h>
#include <wx/string.h>

#include "util/IXmlBaseParser.h"

namespace Tollomar {
namespace Configuration {

class CFileSignSettings;
class CSwisscomSignSettings;

// Parses in the constructor into `target` (borrowed; it must outlive the
// reader, and may be null), replacing the values the file gives and
// keeping the others. A "swisscomsettings" section replaces the target's
// Swisscom settings whole at its end. Used once, by one thread.
class CFileSignSettingsParser : public IXmlBaseParser {
 public:
  // Reads the file open as `fd` (borrowed), which the caller opened
  // through the one opener of files outside input names.
  CFileSignSettingsParser(int fd, CFileSignSettings* target);
  ~CFileSignSettingsParser() override;
  CFileSignSettingsParser(const CFileSignSettingsParser&) = delete;
  CFileSignSettingsParser& operator=(const CFileSignSettingsParser&) = delete;

  // The file loaded and its root is "signaturesettings" in any case; only
  // then may the caller apply the target's values.
  bool wasSuccesful() const { return m_success; }

  // True exactly for "true" in any case. No element is read with it.
  bool DecodeBool(wxString text) const;

  void startDocument() override;
  void startElement(wxString name, wxXmlNode* node) override;
  void endElement(wxString name) override;
  void characters(wxString text) override;
  wxString getRootName() override;
  wxString getEncoding() override;

  static log4cxx::LoggerPtr logger;

 private:
  int m_text = 0;     // where the next text goes
  int m_section = 0;  // 0 none, 1 core, 2 document, 3 Swisscom
  int m_group = 0;    // 10 inside "phone"
  CFileSignSettings* m_target;
  CSwisscomSignSettings* m_swisscom = nullptr;  // owned until its section ends
  bool m_success = false;
};

}  // namespace Configuration
}  // namespace Tollomar

#endif
