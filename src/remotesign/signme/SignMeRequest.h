// The record of one sign-me request: action, sign mode, the login's user,
// e-mail, password data and salt, hash, document, TAN and its salt,
// certificate id, process id and mode, user-session salt and content, the
// two-factor-app flag and the task token. CSignMeXMLRequestBuilder writes
// it as the "signmerequest" document.
//
// Ownership: made by one connector operation and deleted when it returns;
// never copied. Byte setters keep a copy (taken before the old bytes are
// released). Codes are stored unchecked. Password data, TAN and session
// content are secrets: never log them. One thread.
#ifndef TOL_REMOTESIGN_SIGNME_SIGNMEREQUEST_H
#define TOL_REMOTESIGN_SIGNME_SIGNMEREQUEST_H

#include <log4cxx/logger.h>
#include <wx/string.h>

#include "remotesign/RequestRecord.h"

class CRemoteSignLogin;

class CSignMeRequest : public CRequestRecord {
 public:
  CSignMeRequest();
  ~CSignMeRequest() override;
  CSignMeRequest(const CSignMeRequest&) = delete;
  CSignMeRequest& operator=(const CSignMeRequest&) = delete;

  // The user name and e-mail of `login`, then its plain password as the
  // password data (the salt left as it is) or, without one, its password
  // data and salt. Null changes nothing.
  void AssignLogin(CRemoteSignLogin* login);

  // A CSignMeSignMode code.
  int GetSignmode() const { return m_signmode; }
  void SetSignmode(int value) { m_signmode = value; }
  wxString GetUsername() const { return m_username; }
  void SetUsername(wxString value) { m_username = value; }
  wxString GetUseremail() const { return m_useremail; }
  void SetUseremail(wxString value) { m_useremail = value; }
  wxString GetPassworddata() const { return m_passwordData; }
  void SetPassworddata(wxString value) { m_passwordData = value; }
  wxString GetPasswordsalt() const { return m_passwordSalt; }
  void SetPasswordsalt(wxString value) { m_passwordSalt = value; }
  wxString GetDocumentname() const { return m_documentName; }
  void SetDocumentname(wxString value) { m_documentName = value; }
  wxString GetDocumentpath() const { return m_documentPath; }
  void SetDocumentpath(wxString value) { m_documentPath = value; }
  unsigned char* GetDocumentdata() const { return m_document; }
  int GetDocumentdataLen() const { return m_documentLen; }
  void SetDocumentdata(unsigned char* data, int length);
  wxString GetDocumentreason() const { return m_documentReason; }
  void SetDocumentreason(wxString value) { m_documentReason = value; }
  wxString GetDocumentlocation() const { return m_documentLocation; }
  void SetDocumentlocation(wxString value) { m_documentLocation = value; }
  wxString GetSigntan() const { return m_tan; }
  void SetSigntan(wxString value) { m_tan = value; }
  wxString GetSigntansalt() const { return m_tanSalt; }
  void SetSigntansalt(wxString value) { m_tanSalt = value; }
  wxString GetSigncertid() const { return m_signCertId; }
  void SetSigncertid(wxString value) { m_signCertId = value; }
  wxString GetUsersessionsalt() const { return m_userSessionSalt; }
  void SetUserSessionsalt(wxString value) { m_userSessionSalt = value; }
  wxString GetUsersessioncontent() const { return m_userSessionContent; }
  void SetUserSessioncontent(wxString value) { m_userSessionContent = value; }
  bool IsUse2FAApp() const { return m_use2FAApp; }
  void SetUse2FAApp(bool value) { m_use2FAApp = value; }
  wxString GetTaskToken() const { return m_taskToken; }
  void SetTaskToken(wxString value) { m_taskToken = value; }

 private:
  static log4cxx::LoggerPtr logger;

  int m_signmode = 0;
  wxString m_username;
  wxString m_useremail;
  wxString m_passwordData;
  wxString m_passwordSalt;
  wxString m_documentName;
  wxString m_documentPath;
  unsigned char* m_document = nullptr;
  int m_documentLen = 0;
  wxString m_documentReason;
  wxString m_documentLocation;
  wxString m_tan;
  wxString m_tanSalt;
  wxString m_signCertId;
  wxString m_userSessionSalt;
  wxString m_userSessionContent;
  bool m_use2FAApp = false;
  wxString m_taskToken;
};

#endif
