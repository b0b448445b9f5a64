// How a node of a distributed installation (operation mode TOLPRO) reaches
// its node database, and its site and node rows. The password is held in
// clear text; never log it. A plain holder; no lock.
#ifndef TOL_CONFIG_ENTITIES_CTOLPRONODEDESCRIPTOR_H
#define TOL_CONFIG_ENTITIES_CTOLPRONODEDESCRIPTOR_H

#include <wx/object.h>
#include <wx/string.h>

class CTolProNodeDescriptor : public wxObject {
 public:
  CTolProNodeDescriptor();
  // A copy of *source; null gives the defaults.
  explicit CTolProNodeDescriptor(const CTolProNodeDescriptor* source);
  ~CTolProNodeDescriptor() override;

  wxString GetDSN() const { return m_dsn; }
  void SetDSN(wxString dsn) { m_dsn = dsn; }
  wxString GetUser() const { return m_user; }
  void SetUser(wxString user) { m_user = user; }
  wxString GetPassword() const { return m_password; }
  void SetPassword(wxString password) { m_password = password; }
  int GetSiteId() const { return m_siteId; }
  void SetSiteId(int id) { m_siteId = id; }
  int GetNodeId() const { return m_nodeId; }
  void SetNodeId(int id) { m_nodeId = id; }

 private:
  wxString m_dsn;
  wxString m_user;
  wxString m_password;
  int m_siteId = -1;
  int m_nodeId = -1;
};

#endif
