// The model of one profile-list file: its sections of profiles and the
// file's default language.
#ifndef TOL_CONFIG_ENTITIES_PROFILESCONFIGURATION_H
#define TOL_CONFIG_ENTITIES_PROFILESCONFIGURATION_H

#include <log4cxx/logger.h>
#include <wx/list.h>
#include <wx/string.h>

namespace Tollomar {
namespace Configuration {

// Owns its sections (and so their profiles); they stay valid until the
// next clear(), loadConfig or destruction. Not copyable. One thread at a
// time.
class CProfilesConfiguration {
 public:
  CProfilesConfiguration();
  ~CProfilesConfiguration();
  CProfilesConfiguration(const CProfilesConfiguration&) = delete;
  CProfilesConfiguration& operator=(const CProfilesConfiguration&) = delete;

  // Empties the model and reads the file, once, through TrustedFile. True
  // when it exists, parsed with the root "profiles" and gave at least one
  // section. A missing file keeps the path; a file that does not parse, or
  // that others may change (getRefusal), empties it; the default language
  // changes only when the file parsed.
  bool loadConfig(wxString path);
  // After loadConfig: why users other than the service user may change the
  // file, when that is why it was not read; else empty.
  wxString getRefusal() const { return m_refusal; }
  // Path, sections and flags back to empty; the default language stays.
  void clear();
  // A plain file exists at the configuration path.
  bool existsConfigFile();

  wxString getConfigFile() const;
  // The model's own list (the same object for the model's life); items are
  // ProfileSection*, still owned here.
  wxList* getProfiles();
  bool isValidCfg() const { return m_valid; }
  // 1 English, 0 German.
  int getDefLanguage() const { return m_defLanguage; }

  static log4cxx::LoggerPtr logger;

 private:
  void deleteSections();

  wxString m_configFile;
  wxList m_sections;
  int m_defLanguage = 0;
  bool m_valid = false;
  bool m_exists = false;
  wxString m_refusal;
};

}  // namespace Configuration
}  // namespace Tollomar

#endif
