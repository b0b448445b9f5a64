// The record of one sign-me request: action, hash, process id and mode
// (CRequestRecord), the fields it shares with the operation's input
// (CRemoteSignFields: sign mode as a CSignMeSignMode code, document, TAN
// and its salt, certificate id, user-session salt and content, task
// token), the login's user, e-mail, password data and salt, and the
// two-factor-app flag.
// CSignMeXMLRequestBuilder writes it as the "signmerequest" document.
//
// Ownership: made by one connector operation and deleted when it returns;
// never copied. Byte setters keep a copy (taken before the old bytes are
// released). Codes are stored unchecked. Password data, TAN and session
// content are secrets: never log them. One thread.
#ifndef TOL_REMOTESIGN_SIGNME_SIGNMEREQUEST_H
#define TOL_REMOTESIGN_SIGNME_SIGNMEREQUEST_H

#include <log4cxx/logger.h>
#include <wx/string.h>

#include "remotesign/RemoteSignFields.h"
#include "remotesign/RequestRecord.h"

class CRemoteSignLogin;

class CSignMeRequest : public CRequestRecord, public CRemoteSignFields {
 public:
  CSignMeRequest();
  ~CSignMeRequest() override;
  CSignMeRequest(const CSignMeRequest&) = delete;
  CSignMeRequest& operator=(const CSignMeRequest&) = delete;

  // The user name and e-mail of `login`, then its plain password as the
  // password data (the salt left as it is) or, without one, its password
  // data and salt. Null changes nothing.
  void AssignLogin(CRemoteSignLogin* login);

  wxString GetUsername() const { return m_username; }
  void SetUsername(wxString value) { m_username = value; }
  wxString GetUseremail() const { return m_useremail; }
  void SetUseremail(wxString value) { m_useremail = value; }
  wxString GetPassworddata() const { return m_passwordData; }
  void SetPassworddata(wxString value) { m_passwordData = value; }
  wxString GetPasswordsalt() const { return m_passwordSalt; }
  void SetPasswordsalt(wxString value) { m_passwordSalt = value; }
  // The session setters as the request spells them.
  void SetUserSessionsalt(wxString value) { SetUsersessionsalt(value); }
  void SetUserSessioncontent(wxString value) { SetUsersessioncontent(value); }
  bool IsUse2FAApp() const { return m_use2FAApp; }
  void SetUse2FAApp(bool value) { m_use2FAApp = value; }

 private:
  static log4cxx::LoggerPtr logger;

  wxString m_username;
  wxString m_useremail;
  wxString m_passwordData;
  wxString m_passwordSalt;
  bool m_use2FAApp = false;
};

#endif
