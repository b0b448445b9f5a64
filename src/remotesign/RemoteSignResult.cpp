/*
 * Holds the reply of one connector call and manages the memory behind it. Release frees everything
 * owned and leaves null pointers, and both the destructor and Clear go through it; Clear then
 * creates a new certificate list, which the other methods rely on. Pointers handed out earlier by
 * the getters are therefore dead after Clear.
 */
#include "remotesign/RemoteSignResult.h"

#include "remotesign/RemoteSignBytes.h"
#include "remotesign/RemoteSignCertInfo.h"
#include "util/Logging.h"

log4cxx::LoggerPtr CRemoteSignResult::m_logger = Tollomar::GetClassLogger("CRemoteSignResult");

namespace {

// Appends a deep copy of each entry in order; `from` must not be null.
void AppendCopies(wxList* to, const wxList* from) {
  for (wxList::compatibility_iterator node = from->GetFirst(); node; node = node->GetNext())
    to->Append(new CRemoteSignCertInfo(static_cast<CRemoteSignCertInfo*>(node->GetData())));
}

}  // namespace

CRemoteSignResult::CRemoteSignResult() {
  LOG4CXX_DEBUG(m_logger, "CRemoteSignResult ctor");
  m_certificates = new wxList();
}

CRemoteSignResult::~CRemoteSignResult() {
  LOG4CXX_DEBUG(m_logger, "CRemoteSignResult dtor");
  Release();
}

// Leaves m_certificates null, so a caller that keeps using the record must create a list again, as
// Clear does.
void CRemoteSignResult::Release() {
  delete[] m_signData;
  m_signData = nullptr;
  m_signDataLen = 0;
  if (m_certificates != nullptr) {
    ClearCertificateList();
    delete m_certificates;
    m_certificates = nullptr;
  }
  delete m_signCert;
  delete m_tsSigner;
  delete m_ocspSigner;
  m_signCert = m_tsSigner = m_ocspSigner = nullptr;
}

void CRemoteSignResult::ClearCertificateList() {
  Tollomar::RemoteSign::DeleteEntries<CRemoteSignCertInfo>(m_certificates);
}

void CRemoteSignResult::Clear() {
  LOG4CXX_DEBUG(m_logger, "CRemoteSignResult Clear");
  Release();
  m_success = false;
  m_errorCode = 0;
  m_errorMessage.clear();
  m_signFile.clear();
  m_information.clear();
  m_certificates = new wxList();
  m_processId.clear();
  m_processState = 0;
  m_processUrl.clear();
  m_userSessionSalt.clear();
  m_userSessionContent.clear();
  m_synchron = false;
  m_use2fapp = false;
}

void CRemoteSignResult::SetSigndata(unsigned char* data, int length) {
  Tollomar::RemoteSign::AssignBytes(m_signData, m_signDataLen, data, length);
}

void CRemoteSignResult::SetCertificates(wxList* list) {
  // The copies are made first: `list` may be the record's own.
  wxList copies;
  if (list != nullptr) AppendCopies(&copies, list);
  ClearCertificateList();
  // Only the pointers move to the record's list. The local wxList frees its nodes at the end, not
  // the entries, so each copy has one owner.
  for (wxList::compatibility_iterator node = copies.GetFirst(); node; node = node->GetNext())
    m_certificates->Append(node->GetData());
}

wxList* CRemoteSignResult::CopyCertificates() const {
  wxList* copy = new wxList();
  AppendCopies(copy, m_certificates);
  return copy;
}

void CRemoteSignResult::SetSigncert(CRemoteSignCertInfo* cert) { Tollomar::RemoteSign::ReplaceWithCopy(m_signCert, cert); }

void CRemoteSignResult::SetSignerTSCertificate(CRemoteSignCertInfo* cert) { Tollomar::RemoteSign::ReplaceWithCopy(m_tsSigner, cert); }

void CRemoteSignResult::SetSignerOCSPCertificate(CRemoteSignCertInfo* cert) {
  Tollomar::RemoteSign::ReplaceWithCopy(m_ocspSigner, cert);
}

// Without a sign certificate the answer is false; otherwise one non-empty item of the two is
// enough.
bool CRemoteSignResult::IsAddDSSInformation() const {
  if (m_signCert == nullptr) return false;
  return m_signCert->GetOCSPRespdataLen() > 0 || m_signCert->GetX509CRLdataLen() > 0;
}
