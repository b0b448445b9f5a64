// The ODBC connection of the database event target. The password is held in
// clear text; never log it. A plain holder; no lock.
#ifndef TOL_CONFIG_ENTITIES_CLOGDSN_H
#define TOL_CONFIG_ENTITIES_CLOGDSN_H

#include <wx/object.h>
#include <wx/string.h>

class CLogDSN : public wxObject {
 public:
  CLogDSN();
  // A copy of *source; null gives three empty texts.
  explicit CLogDSN(const CLogDSN* source);
  ~CLogDSN() override;

  wxString GetDSN() const { return m_dsn; }
  void SetDSN(wxString dsn) { m_dsn = dsn; }
  wxString GetUser() const { return m_user; }
  void SetUser(wxString user) { m_user = user; }
  wxString GetPassword() const { return m_password; }
  void SetPassword(wxString password) { m_password = password; }

 private:
  wxString m_dsn;
  wxString m_user;
  wxString m_password;
};

#endif
