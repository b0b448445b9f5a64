// One profile of a profile-list file: name, description, location, home
// path and a language word.
#ifndef TOL_CONFIG_ENTITIES_PROFILECONFIG_H
#define TOL_CONFIG_ENTITIES_PROFILECONFIG_H

#include <wx/object.h>
#include <wx/string.h>

namespace Tollomar {
namespace Configuration {

// A plain value holder: texts stored unchanged. One thread at a time.
class ProfileConfig : public wxObject {
 public:
  ProfileConfig();
  // A copy of *other's texts; null gives empty texts.
  explicit ProfileConfig(const ProfileConfig* other);
  ~ProfileConfig() override;
  ProfileConfig(const ProfileConfig&) = delete;
  ProfileConfig& operator=(const ProfileConfig&) = delete;

  wxString GetName() const { return m_name; }
  void SetName(wxString name) { m_name = name; }
  wxString GetDescription() const { return m_description; }
  void SetDescription(wxString description) { m_description = description; }
  wxString GetLocation() const { return m_location; }
  void SetLocation(wxString location) { m_location = location; }
  wxString GetHomePath() const { return m_homePath; }
  void SetHomePath(wxString homePath) { m_homePath = homePath; }
  wxString GetLanguage() const { return m_language; }
  void SetLanguage(wxString language) { m_language = language; }

  // 0 for "GERMAN" or "DEUTSCH", 1 for "ENGLISH" or "ENGLISCH" (whole word,
  // any case, untrimmed); -1 for the empty word and any other.
  int GetLanguageID() const;

 private:
  wxString m_name;
  wxString m_description;
  wxString m_location;
  wxString m_homePath;
  wxString m_language;
};

}  // namespace Configuration
}  // namespace Tollomar

#endif
