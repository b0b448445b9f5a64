// The part of a reply record that both dialects hold: the values of the
// interface (success, error code and message, result type, signature
// bytes, information, process id, state and URL, the synchronous-request
// flag), the certificate list, the signer's, time-stamp signer's and OCSP
// signer's certificates (descriptions of type CertInfo), and the
// user-session salt and content.
//
// Ownership: the record owns its bytes, its list with every entry (taken
// over by SetCertificates) and the three single certificates (deep copies
// made by CertInfo(CertInfo*)); setters copy before they release. Never
// copied. One thread.
#ifndef TOL_REMOTESIGN_REPLYRECORD_H
#define TOL_REMOTESIGN_REPLYRECORD_H

#include <wx/list.h>
#include <wx/string.h>

#include "remotesign/IRemoteSignResponse.h"
#include "remotesign/RemoteSignBytes.h"

template <typename CertInfo>
class CReplyRecord : public IRemoteSignResponse {
 public:
  using Certificate = CertInfo;

  ~CReplyRecord() override {
    delete[] m_signData;
    DeleteCertificates();
    delete m_signer;
    delete m_tsSigner;
    delete m_ocspSigner;
  }
  CReplyRecord(const CReplyRecord&) = delete;
  CReplyRecord& operator=(const CReplyRecord&) = delete;

  bool IsSuccess() override { return m_success; }
  int GetErrorcode() override { return m_errorCode; }
  wxString GetErrormessage() override { return m_errorMessage; }
  int GetResulttype() override { return m_resultType; }
  unsigned char* GetSigndata() override { return m_signData; }
  int GetSigndataLen() override { return m_signDataLen; }
  wxString GetInformation() override { return m_information; }
  wxString GetSignProcessID() override { return m_processId; }
  int GetSignProcessState() override { return m_processState; }
  wxString GetSignProcessURL() override { return m_processUrl; }
  bool IsSynchronRequest() override { return m_synchron; }
  void SetSuccess(bool value) override { m_success = value; }
  void SetErrorcode(int value) override { m_errorCode = value; }
  void SetErrormessage(wxString value) override { m_errorMessage = value; }
  void SetError(int code, wxString message) override {
    m_errorCode = code;
    m_errorMessage = message;
    m_success = code == 0;
  }
  void SetResulttype(int value) override { m_resultType = value; }
  void SetSigndata(unsigned char* data, int length) override {
    Tollomar::RemoteSign::AssignBytes(m_signData, m_signDataLen, data, length);
  }
  void SetInformation(wxString value) override { m_information = value; }
  void SetSignProcessID(wxString value) override { m_processId = value; }
  void SetSignProcessState(int value) override { m_processState = value; }
  void SetSignProcessURL(wxString value) override { m_processUrl = value; }
  void SetSynchronRequest(bool value) override { m_synchron = value; }

  wxString GetUserSessionSalt() const { return m_userSessionSalt; }
  void SetUserSessionSalt(wxString value) { m_userSessionSalt = value; }
  wxString GetUserSessionContent() const { return m_userSessionContent; }
  void SetUserSessionContent(wxString value) { m_userSessionContent = value; }

  // The record's own list of CertInfo*, or null before one is set.
  wxList* GetCertificates() const { return m_certificates; }
  // Takes `list` and its entries over (an earlier other list is deleted
  // with its entries); null leaves no list.
  void SetCertificates(wxList* list) {
    if (list == m_certificates) return;
    DeleteCertificates();
    m_certificates = list;
  }
  // The record's own copies, or null; a setter keeps a deep copy (null
  // removes the held one).
  CertInfo* GetSignerCertificate() const { return m_signer; }
  void SetSignerCertificate(CertInfo* cert) { Tollomar::RemoteSign::ReplaceWithCopy(m_signer, cert); }
  CertInfo* GetSignerTSCertificate() const { return m_tsSigner; }
  void SetSignerTSCertificate(CertInfo* cert) { Tollomar::RemoteSign::ReplaceWithCopy(m_tsSigner, cert); }
  CertInfo* GetSignerOCSPCertificate() const { return m_ocspSigner; }
  void SetSignerOCSPCertificate(CertInfo* cert) { Tollomar::RemoteSign::ReplaceWithCopy(m_ocspSigner, cert); }

 protected:
  CReplyRecord() {}

 private:
  void DeleteCertificates() {
    if (m_certificates == nullptr) return;
    Tollomar::RemoteSign::DeleteEntries<CertInfo>(m_certificates);
    delete m_certificates;
    m_certificates = nullptr;
  }

  bool m_success = false;
  int m_errorCode = 0;
  wxString m_errorMessage;
  int m_resultType = 0;
  unsigned char* m_signData = nullptr;
  int m_signDataLen = 0;
  wxString m_information;
  wxList* m_certificates = nullptr;
  CertInfo* m_signer = nullptr;
  wxString m_processId;
  int m_processState = 0;
  wxString m_processUrl;
  wxString m_userSessionSalt;
  wxString m_userSessionContent;
  CertInfo* m_tsSigner = nullptr;
  CertInfo* m_ocspSigner = nullptr;
  bool m_synchron = false;
};

#endif
