// The credentials of a remote-signing user: user name, e-mail, plain
// password, or password data with its salt as a task may carry them, and
// an SMS PIN. Values are stored exactly as set and never logged.
//
// A plain value; every holder keeps a copy of its own (the core keeps one
// made with the pointer constructor). No lock.
#ifndef TOL_REMOTESIGN_REMOTESIGNLOGIN_H
#define TOL_REMOTESIGN_REMOTESIGNLOGIN_H

#include <log4cxx/logger.h>
#include <wx/string.h>

class CRemoteSignLogin {
 public:
  CRemoteSignLogin();
  // User name and plain password.
  CRemoteSignLogin(wxString username, wxString password);
  // User name, password data, password salt and SMS PIN.
  CRemoteSignLogin(wxString username, wxString passwordData, wxString passwordSalt, wxString smsPin);
  // All six texts of `source`; null gives an empty login.
  explicit CRemoteSignLogin(CRemoteSignLogin* source);
  ~CRemoteSignLogin();

  // Empties all texts, then copies those of `source` (null empties).
  void Copy(CRemoteSignLogin* source);
  void init();
  // Changes nothing (the trust service's own form is made by the dialect).
  void computePasswordDataAndSalt();
  // True when the plain password is not empty.
  bool HashPassword() const { return !m_password.empty(); }

  wxString GetUsername() const { return m_username; }
  void SetUsername(wxString value) { m_username = value; }
  wxString GetUseremail() const { return m_useremail; }
  void SetUseremail(wxString value) { m_useremail = value; }
  wxString GetPassword() const { return m_password; }
  void SetPassword(wxString value) { m_password = value; }
  wxString GetPasswordData() const { return m_passwordData; }
  void SetPasswordData(wxString value) { m_passwordData = value; }
  wxString GetPasswordSalt() const { return m_passwordSalt; }
  void SetPasswordSalt(wxString value) { m_passwordSalt = value; }
  wxString GetSMSPin() const { return m_smsPin; }
  void SetSMSPin(wxString value) { m_smsPin = value; }

 private:
  static log4cxx::LoggerPtr logger;

  wxString m_username;
  wxString m_useremail;
  wxString m_password;
  wxString m_passwordData;
  wxString m_passwordSalt;
  wxString m_smsPin;
};

#endif
