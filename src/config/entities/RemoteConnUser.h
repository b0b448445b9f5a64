// One user of the TCP command interface. The password is held in clear
// text; never log it.
#ifndef TOL_CONFIG_ENTITIES_REMOTECONNUSER_H
#define TOL_CONFIG_ENTITIES_REMOTECONNUSER_H

#include <wx/object.h>
#include <wx/string.h>

namespace Tollomar {
namespace Configuration {

class RemoteConnUser : public wxObject {
 public:
  RemoteConnUser();
  ~RemoteConnUser() override;

  wxString getName() const { return m_name; }
  void setName(wxString name) { m_name = name; }
  wxString getPassword() const { return m_password; }
  void setPassword(wxString password) { m_password = password; }

 private:
  wxString m_name;
  wxString m_password;
};

}  // namespace Configuration
}  // namespace Tollomar

#endif
