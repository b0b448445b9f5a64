// What the connectors of both gateway dialects keep and do alike beside
// the base's transport: the last error of an exchange (code and text;
// every exchange clears it first), the certificates of the last accepted
// reply that carried a list (converted to CRemoteSignCertInfo), the copy
// of an accepted reply into the operation's result, and the verdict on an
// operation with its events.
//
// Ownership: the certificate list and its entries belong to the
// connector and go with it. Threads: see IRemoteSignConnector.
#ifndef TOL_REMOTESIGN_DIALECTCONNECTOR_H
#define TOL_REMOTESIGN_DIALECTCONNECTOR_H

#include <wx/list.h>

#include <functional>
#include <type_traits>

#include "remotesign/BaseRemoteSignConnector.h"
#include "remotesign/RemoteSignBytes.h"
#include "remotesign/RemoteSignCertInfo.h"
#include "remotesign/RemoteSignResult.h"

class CDialectConnector : public CBaseRemoteSignConnector {
 public:
  ~CDialectConnector() override;

  // The base's, then the gateway's host and port and the user name and
  // password of the configuration's remote-signing settings, when there
  // are any. 1.
  int Initialize(TollomarCore* core) override;
  int GetLastErrorCode() override { return m_lastErrorCode; }
  wxString GetLastErrorMessage() override { return m_lastErrorMessage; }
  void clearError() override;

 protected:
  CDialectConnector() {}

  void SetLastError(int code, const wxString& message);
  // The last error of a parsed reply: its code, and for the general
  // failure `generalCode` the reply's own words, else `word(code)`.
  template <typename Reply>
  void TakeReplyError(Reply& reply, int generalCode, wxString (*word)(int));

  // The content of a reply accepted for its request into `result`: the
  // signer's certificate, the signature bytes, process id, state and URL,
  // user-session salt and content, the certificate list (when the reply
  // has one; kept by the connector as well) and the time-stamp and OCSP
  // signers' certificates.
  template <typename Reply>
  void CopyAccepted(Reply& reply, CRemoteSignResult* result);

  // The end of an operation: 1 after `succeeded` when the exchange gave a
  // successful reply of an accepted type; else an ERROR event of `module`,
  // `wrongType` with the type's word for a successful reply of another
  // type, `failed` with the last error's text and code otherwise; 6.
  int Conclude(int exchanged, IRemoteSignResponse& reply, bool accepted, int module, unsigned int wrongType,
               const wxString& typeWord, unsigned int failed, const std::function<void()>& succeeded);

 private:
  template <typename CertInfo>
  void RefillCertificates(wxList* replyCertificates);
  void DeleteCertificates();

  int m_lastErrorCode = 0;
  wxString m_lastErrorMessage;
  wxList* m_certificates = nullptr;
};

template <typename Reply>
void CDialectConnector::TakeReplyError(Reply& reply, int generalCode, wxString (*word)(int)) {
  m_lastErrorCode = reply.GetErrorcode();
  m_lastErrorMessage = m_lastErrorCode == generalCode ? reply.GetErrormessage() : word(m_lastErrorCode);
}

template <typename CertInfo>
void CDialectConnector::RefillCertificates(wxList* replyCertificates) {
  if (m_certificates == nullptr) m_certificates = new wxList();
  Tollomar::RemoteSign::DeleteEntries<CRemoteSignCertInfo>(m_certificates);
  for (wxList::compatibility_iterator node = replyCertificates->GetFirst(); node; node = node->GetNext())
    m_certificates->Append(new CRemoteSignCertInfo(static_cast<CertInfo*>(node->GetData())));
}

template <typename Reply>
void CDialectConnector::CopyAccepted(Reply& reply, CRemoteSignResult* result) {
  if (reply.GetSignerCertificate() != nullptr) {
    CRemoteSignCertInfo signer(reply.GetSignerCertificate());
    result->SetSigncert(&signer);
  }
  result->SetSigndata(reply.GetSigndata(), reply.GetSigndataLen());
  result->SetSignProcessID(reply.GetSignProcessID());
  result->SetSignProcessState(reply.GetSignProcessState());
  result->SetSignProcessURL(reply.GetSignProcessURL());
  result->SetUserSessionSalt(reply.GetUserSessionSalt());
  result->SetUserSessionContent(reply.GetUserSessionContent());
  if (reply.GetCertificates() != nullptr) {
    using CertInfo = typename std::remove_pointer<decltype(reply.GetSignerCertificate())>::type;
    RefillCertificates<CertInfo>(reply.GetCertificates());
    result->SetCertificates(m_certificates);
  }
  if (reply.GetSignerTSCertificate() != nullptr) {
    CRemoteSignCertInfo signer(reply.GetSignerTSCertificate());
    result->SetSignerTSCertificate(&signer);
  }
  if (reply.GetSignerOCSPCertificate() != nullptr) {
    CRemoteSignCertInfo signer(reply.GetSignerOCSPCertificate());
    result->SetSignerOCSPCertificate(&signer);
  }
}

#endif
