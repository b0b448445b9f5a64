// The fields that the input of a remote-signing operation and the sign-me
// request made from it both carry: sign mode, the document (name, path,
// bytes, reason, location), the TAN and its salt, the signer certificate's
// id, the user-session salt and content, and the task token.
//
// A value: a copy takes its own document bytes. The byte setter keeps a
// copy of `length` bytes (taken before the old bytes go); a null pointer
// or a length below 1 empties the field. Nothing is checked. No lock.
#ifndef TOL_REMOTESIGN_REMOTESIGNFIELDS_H
#define TOL_REMOTESIGN_REMOTESIGNFIELDS_H

#include <wx/string.h>

class CRemoteSignFields {
 public:
  CRemoteSignFields() = default;
  CRemoteSignFields(const CRemoteSignFields& other);
  CRemoteSignFields& operator=(const CRemoteSignFields& other);
  ~CRemoteSignFields();

  int GetSignmode() const { return m_signmode; }
  void SetSignmode(int value) { m_signmode = value; }
  wxString GetDocumentname() const { return m_documentName; }
  void SetDocumentname(wxString value) { m_documentName = value; }
  wxString GetDocumentpath() const { return m_documentPath; }
  void SetDocumentpath(wxString value) { m_documentPath = value; }
  // The record's own bytes, or null.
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
  void SetUsersessionsalt(wxString value) { m_userSessionSalt = value; }
  wxString GetUsersessioncontent() const { return m_userSessionContent; }
  void SetUsersessioncontent(wxString value) { m_userSessionContent = value; }
  wxString GetTaskToken() const { return m_taskToken; }
  void SetTaskToken(wxString value) { m_taskToken = value; }

 private:
  int m_signmode = 0;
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
  wxString m_taskToken;
};

#endif
