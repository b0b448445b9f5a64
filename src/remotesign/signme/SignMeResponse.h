// The record of one sign-me reply: success, error code and message,
// result type, signature bytes and sign file, information, the
// certificate list, the signer's, time-stamp signer's and OCSP signer's
// certificates, process id, state and URL, user-session salt and content,
// the reserved content size, and the two flags. The reply parser fills
// it; a failed exchange is written into it with SetError.
//
// Ownership: made by one connector operation and deleted when it returns,
// with everything it holds: the signature bytes, the certificate list
// (taken over by SetCertificates, with its entries) and the three single
// certificates (deep copies). Setters of bytes and single certificates
// copy before they release. Never copied. One thread.
#ifndef TOL_REMOTESIGN_SIGNME_SIGNMERESPONSE_H
#define TOL_REMOTESIGN_SIGNME_SIGNMERESPONSE_H

#include <log4cxx/logger.h>
#include <wx/list.h>
#include <wx/string.h>

#include <cstdint>

#include "remotesign/IRemoteSignResponse.h"

class CSignMeCertInfo;

class CSignMeResponse : public IRemoteSignResponse {
 public:
  CSignMeResponse();
  ~CSignMeResponse() override;
  CSignMeResponse(const CSignMeResponse&) = delete;
  CSignMeResponse& operator=(const CSignMeResponse&) = delete;

  // --- IRemoteSignResponse ---
  bool IsSuccess() override { return m_success; }
  int GetErrorcode() override { return m_errorCode; }
  wxString GetErrormessage() override { return m_errorMessage; }
  // A CSignMeResultType code.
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
  void SetError(int code, wxString message) override;
  void SetResulttype(int value) override { m_resultType = value; }
  void SetSigndata(unsigned char* data, int length) override;
  void SetInformation(wxString value) override { m_information = value; }
  void SetSignProcessID(wxString value) override { m_processId = value; }
  void SetSignProcessState(int value) override { m_processState = value; }
  void SetSignProcessURL(wxString value) override { m_processUrl = value; }
  void SetSynchronRequest(bool value) override { m_synchron = value; }

  wxString GetSignfile() const { return m_signFile; }
  void SetSignfile(wxString value) { m_signFile = value; }
  wxString GetUserSessionSalt() const { return m_userSessionSalt; }
  void SetUserSessionSalt(wxString value) { m_userSessionSalt = value; }
  wxString GetUserSessionContent() const { return m_userSessionContent; }
  void SetUserSessionContent(wxString value) { m_userSessionContent = value; }
  uint32_t GetReservedSignContentSize() const { return m_reservedSize; }
  void SetReservedSignContentSize(uint32_t value) { m_reservedSize = value; }
  bool IsUse2FAApp() const { return m_use2FAApp; }
  void SetUse2FAApp(bool value) { m_use2FAApp = value; }

  // The record's own list of CSignMeCertInfo*, or null before one is set.
  wxList* GetCertificates() const { return m_certificates; }
  // Takes `list` and its entries over (an earlier other list is deleted
  // with its entries); null leaves no list.
  void SetCertificates(wxList* list);
  // The record's own copies, or null; a setter keeps a deep copy.
  CSignMeCertInfo* GetSignerCertificate() const { return m_signer; }
  void SetSignerCertificate(CSignMeCertInfo* cert);
  CSignMeCertInfo* GetSignerTSCertificate() const { return m_tsSigner; }
  void SetSignerTSCertificate(CSignMeCertInfo* cert);
  CSignMeCertInfo* GetSignerOCSPCertificate() const { return m_ocspSigner; }
  void SetSignerOCSPCertificate(CSignMeCertInfo* cert);

 private:
  static log4cxx::LoggerPtr logger;

  void DeleteCertificates();

  bool m_success = false;
  int m_errorCode = 0;
  wxString m_errorMessage;
  int m_resultType = 0;
  unsigned char* m_signData = nullptr;
  int m_signDataLen = 0;
  wxString m_signFile;
  wxString m_information;
  wxList* m_certificates = nullptr;
  CSignMeCertInfo* m_signer = nullptr;
  wxString m_processId;
  int m_processState = 0;
  wxString m_processUrl;
  wxString m_userSessionSalt;
  wxString m_userSessionContent;
  CSignMeCertInfo* m_tsSigner = nullptr;
  CSignMeCertInfo* m_ocspSigner = nullptr;
  uint32_t m_reservedSize = 0;
  bool m_synchron = false;
  bool m_use2FAApp = false;
};

#endif
