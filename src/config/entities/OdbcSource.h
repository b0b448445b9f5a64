// Where a database is reached through ODBC: the data source name, the user
// and the password, as the database event target and the task-queue and
// node settings hold them. The password is held in clear text; never log
// it. A plain holder; no lock.
#ifndef TOL_CONFIG_ENTITIES_ODBCSOURCE_H
#define TOL_CONFIG_ENTITIES_ODBCSOURCE_H

#include <wx/object.h>
#include <wx/string.h>

class OdbcSource : public wxObject {
 public:
  wxString GetDSN() const { return m_dsn; }
  void SetDSN(wxString dsn) { m_dsn = dsn; }
  wxString GetUser() const { return m_user; }
  void SetUser(wxString user) { m_user = user; }
  wxString GetPassword() const { return m_password; }
  void SetPassword(wxString password) { m_password = password; }

 protected:
  OdbcSource() = default;
  // The three texts of *source; null gives empty ones.
  explicit OdbcSource(const OdbcSource* source) {
    if (source == nullptr) return;
    m_dsn = source->m_dsn;
    m_user = source->m_user;
    m_password = source->m_password;
  }

 private:
  wxString m_dsn;
  wxString m_user;
  wxString m_password;
};

#endif
