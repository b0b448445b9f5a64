// How the web-service task-queue engine (operation modes SOAP and SMTP)
// reaches its task database and which engine row it is. The password is
// held in clear text; never log it.
//
// Setters store unchanged except SetPriority (clamped to 1..60). No lock.
#ifndef TOL_CONFIG_ENTITIES_CSOAPNODEDESCRIPTOR_H
#define TOL_CONFIG_ENTITIES_CSOAPNODEDESCRIPTOR_H

#include <wx/object.h>
#include <wx/string.h>

class CSOAPNodeDescriptor : public wxObject {
 public:
  CSOAPNodeDescriptor();
  // A copy of *source; null gives the defaults.
  explicit CSOAPNodeDescriptor(const CSOAPNodeDescriptor* source);
  ~CSOAPNodeDescriptor() override;

  wxString GetDSN() const { return m_dsn; }
  void SetDSN(wxString dsn) { m_dsn = dsn; }
  wxString GetUser() const { return m_user; }
  void SetUser(wxString user) { m_user = user; }
  wxString GetPassword() const { return m_password; }
  void SetPassword(wxString password) { m_password = password; }
  int GetEngineId() const { return m_engineId; }
  void SetEngineId(int id) { m_engineId = id; }
  // Seconds between two searches of the task table, always 1..60.
  int GetPriority() const { return m_priority; }
  void SetPriority(int seconds);
  bool HasValidPriority() const { return isValidPriority(m_priority); }

  static bool isValidPriority(int seconds) { return seconds >= 1 && seconds <= 60; }
  static int DefaultPriorirty() { return 2; }

 private:
  wxString m_dsn;
  wxString m_user;
  wxString m_password;
  int m_engineId = -1;
  int m_priority = 2;
};

#endif
