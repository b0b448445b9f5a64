/*
 * Holds what a sign-me reply owns and frees it again. The signature bytes are copied in, the
 * certificate list is taken over as it is, and the three signer certificates are replaced by
 * copies, so the destructor releases them all.
 */
#include "remotesign/signme/SignMeResponse.h"

#include "remotesign/RemoteSignBytes.h"
#include "remotesign/signme/SignMeCertInfo.h"
#include "util/Logging.h"

log4cxx::LoggerPtr CSignMeResponse::logger = Tollomar::GetClassLogger("CSignMeResponse");

CSignMeResponse::CSignMeResponse() {}

CSignMeResponse::~CSignMeResponse() {
  delete[] m_signData;
  DeleteCertificates();
  delete m_signer;
  delete m_tsSigner;
  delete m_ocspSigner;
}

void CSignMeResponse::DeleteCertificates() {
  if (m_certificates == nullptr) return;
  // The entries go first, because a wxList by default frees its nodes but not the objects they
  // point to.
  Tollomar::RemoteSign::DeleteEntries<CSignMeCertInfo>(m_certificates);
  delete m_certificates;
  m_certificates = nullptr;
}

void CSignMeResponse::SetError(int code, wxString message) {
  m_errorCode = code;
  m_errorMessage = message;
  // Success follows from the code alone: 0 sets it, -500 clears it, whatever the message says.
  m_success = code == 0;
}

void CSignMeResponse::SetSigndata(unsigned char* data, int length) {
  Tollomar::RemoteSign::AssignBytes(m_signData, m_signDataLen, data, length);
}

void CSignMeResponse::SetCertificates(wxList* list) {
  // Setting the list already held must stop here, or it would be deleted and then stored.
  if (list == m_certificates) return;
  DeleteCertificates();
  m_certificates = list;
}

void CSignMeResponse::SetSignerCertificate(CSignMeCertInfo* cert) { Tollomar::RemoteSign::ReplaceWithCopy(m_signer, cert); }

void CSignMeResponse::SetSignerTSCertificate(CSignMeCertInfo* cert) { Tollomar::RemoteSign::ReplaceWithCopy(m_tsSigner, cert); }

void CSignMeResponse::SetSignerOCSPCertificate(CSignMeCertInfo* cert) { Tollomar::RemoteSign::ReplaceWithCopy(m_ocspSigner, cert); }
