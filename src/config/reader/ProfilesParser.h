// Reads a profile-list file (root "profiles", read as ISO-8859-1): a
// top-level "language" word and "section" elements, each with a "name" and
// "config" profiles ("name", "description", "location", "homepath",
// "language"). Element names in any letter case; values untrimmed;
// nesting is not checked beyond the states below.
#ifndef TOL_CONFIG_READER_PROFILESPARSER_H
#define TOL_CONFIG_READER_PROFILESPARSER_H

#include <log4cxx/logger.h>
#include <wx/list.h>
#include <wx/string.h>

#include "util/IXmlBaseParser.h"

namespace Tollomar {
namespace Configuration {

class ProfileConfig;
class ProfileSection;

// Parses in the constructor (the file read through TrustedFile; see
// trustOutcome). Owns the sections it read (and their
// profiles); they go with the reader, so callers copy them. Used once, by
// one thread.
class CProfilesParser : public IXmlBaseParser {
 public:
  explicit CProfilesParser(wxString file);
  ~CProfilesParser() override;
  CProfilesParser(const CProfilesParser&) = delete;
  CProfilesParser& operator=(const CProfilesParser&) = delete;

  // The file loaded and its root is "profiles" in any case.
  bool WasSuccesful() const { return m_success; }
  // The reader's own list, never null; items are ProfileSection*.
  wxList* GetProfiles() const { return m_sections; }
  // 1 when the top-level language word is "ENGLISH" in any case, else 0.
  int GetDefLanguage() const;

  void startDocument() override;
  void startElement(wxString name, wxXmlNode* node) override;
  void endElement(wxString name) override;
  void characters(wxString text) override;
  wxString getRootName() override;
  wxString getEncoding() override;

  static log4cxx::LoggerPtr logger;

 private:
  void parseConfig();

  int m_level = 0;    // 1 once the root has started
  int m_element = 0;  // 0 top level, 20 in a section, 21 in a profile
  int m_text = 0;     // where the next text goes
  wxString m_file;
  wxList* m_sections;
  wxString m_language;
  ProfileSection* m_section = nullptr;  // open, not yet in the list
  ProfileConfig* m_profile = nullptr;   // open, not yet in a section
  bool m_success = false;
};

}  // namespace Configuration
}  // namespace Tollomar

#endif
