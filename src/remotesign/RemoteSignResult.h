// What one remote-signing connector operation returns: success, error code
// and message, signature bytes, the certificate list, the signer's and the
// validation certificates, process and session data, and two flags.
//
// A plain value record. The certificate list exists from construction to
// destruction (GetCertificates never gives null); the record owns the list,
// its entries and the single certificates, and its setters copy what they
// are given. No lock.
#ifndef TOL_REMOTESIGN_REMOTESIGNRESULT_H
#define TOL_REMOTESIGN_REMOTESIGNRESULT_H

#include <log4cxx/logger.h>
#include <wx/list.h>
#include <wx/string.h>

class CRemoteSignCertInfo;

class CRemoteSignResult {
 public:
  CRemoteSignResult();
  ~CRemoteSignResult();
  CRemoteSignResult(const CRemoteSignResult&) = delete;
  CRemoteSignResult& operator=(const CRemoteSignResult&) = delete;

  // Back to the values of a new record; the certificate list is a new
  // object afterwards.
  void Clear();

  bool IsSuccess() const { return m_success; }
  void SetSuccess(bool value) { m_success = value; }
  int GetErrorcode() const { return m_errorCode; }
  void SetErrorcode(int value) { m_errorCode = value; }
  wxString GetErrormessage() const { return m_errorMessage; }
  void SetErrormessage(wxString value) { m_errorMessage = value; }
  // The record's own bytes or null; the setter copies (null or a length
  // below 1 empties).
  unsigned char* GetSigndata() const { return m_signData; }
  int GetSigndataLen() const { return m_signDataLen; }
  void SetSigndata(unsigned char* data, int length);
  bool HasSigndata() const { return m_signDataLen > 0 && m_signData != nullptr; }
  wxString GetSignfile() const { return m_signFile; }
  void SetSignfile(wxString value) { m_signFile = value; }
  wxString GetInformation() const { return m_information; }
  void SetInformation(wxString value) { m_information = value; }
  // The record's list of CRemoteSignCertInfo*, still owned by the record.
  wxList* GetCertificates() const { return m_certificates; }
  // Replaces the entries by deep copies of those of `list` (null empties);
  // the list object stays the same.
  void SetCertificates(wxList* list);
  // A new list of deep copies, owned (list and entries) by the caller.
  wxList* CopyCertificates() const;
  // The single certificates: the record's own copies, or null; a setter
  // deletes the held one and keeps a deep copy of the argument.
  CRemoteSignCertInfo* GetSigncert() const { return m_signCert; }
  void SetSigncert(CRemoteSignCertInfo* cert);
  CRemoteSignCertInfo* GetSignerTSCertificate() const { return m_tsSigner; }
  void SetSignerTSCertificate(CRemoteSignCertInfo* cert);
  CRemoteSignCertInfo* GetSignerOCSPCertificate() const { return m_ocspSigner; }
  void SetSignerOCSPCertificate(CRemoteSignCertInfo* cert);
  // True when the sign certificate carries an OCSP response or a CRL.
  bool IsAddDSSInformation() const;
  wxString GetSignProcessID() const { return m_processId; }
  void SetSignProcessID(wxString value) { m_processId = value; }
  int GetSignProcessState() const { return m_processState; }
  void SetSignProcessState(int value) { m_processState = value; }
  wxString GetSignProcessURL() const { return m_processUrl; }
  void SetSignProcessURL(wxString value) { m_processUrl = value; }
  wxString GetUserSessionSalt() const { return m_userSessionSalt; }
  void SetUserSessionSalt(wxString value) { m_userSessionSalt = value; }
  wxString GetUserSessionContent() const { return m_userSessionContent; }
  void SetUserSessionContent(wxString value) { m_userSessionContent = value; }
  bool IsSynchronRequest() const { return m_synchron; }
  void SetSynchronRequest(bool value) { m_synchron = value; }
  bool IsUse2fapp() const { return m_use2fapp; }
  void SetUse2fapp(bool value) { m_use2fapp = value; }

 private:
  static log4cxx::LoggerPtr m_logger;

  void Release();
  void ClearCertificateList();

  bool m_success = false;
  int m_errorCode = 0;
  wxString m_errorMessage;
  unsigned char* m_signData = nullptr;
  int m_signDataLen = 0;
  wxString m_signFile;
  wxString m_information;
  wxList* m_certificates = nullptr;
  CRemoteSignCertInfo* m_signCert = nullptr;
  wxString m_processId;
  int m_processState = 0;
  wxString m_processUrl;
  wxString m_userSessionSalt;
  wxString m_userSessionContent;
  CRemoteSignCertInfo* m_tsSigner = nullptr;
  CRemoteSignCertInfo* m_ocspSigner = nullptr;
  bool m_synchron = false;
  bool m_use2fapp = false;
};

#endif
