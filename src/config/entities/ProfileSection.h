// A named group of profiles of a profile-list file.
#ifndef TOL_CONFIG_ENTITIES_PROFILESECTION_H
#define TOL_CONFIG_ENTITIES_PROFILESECTION_H

#include <log4cxx/logger.h>
#include <wx/list.h>
#include <wx/object.h>
#include <wx/string.h>

namespace Tollomar {
namespace Configuration {

class ProfileConfig;

// Owns its list and every profile in it, in the order added. One thread at
// a time.
class ProfileSection : public wxObject {
 public:
  ProfileSection();
  // A deep copy of *other (null items skipped); null gives an empty section.
  explicit ProfileSection(const ProfileSection* other);
  ~ProfileSection() override;
  ProfileSection(const ProfileSection&) = delete;
  ProfileSection& operator=(const ProfileSection&) = delete;

  wxString GetName() const { return m_name; }
  void SetName(wxString name) { m_name = name; }
  // Appends and takes ownership; no test for null or duplicates.
  void AddConfig(ProfileConfig* config);
  // The section's own list (items ProfileConfig*, still owned here).
  wxList* GetConfigs() const { return m_configs; }

  static log4cxx::LoggerPtr logger;

 private:
  wxString m_name;
  wxList* m_configs;
};

}  // namespace Configuration
}  // namespace Tollomar

#endif
