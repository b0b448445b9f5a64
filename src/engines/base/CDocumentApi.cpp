#include "engines/base/CDocumentApi.h"

#include "ostrelapi/core/CSignatureProvider.h"
#include "ostrelapi/core/CSmartcardModule.h"

using ostrelapi::core::CCertRaw;
using ostrelapi::core::CDetachedVerificationResult;
using ostrelapi::core::CInputDescriptor;
using ostrelapi::core::CSignatureDescriptor;
using ostrelapi::core::CSignatureProvider;
using ostrelapi::core::CSignatureStatus;
using ostrelapi::core::CSignSession;
using ostrelapi::core::CSmartcardModule;
using ostrelapi::core::CVerificationDescriptor;
using ostrelapi::core::CVerificationResult;
using ostrelapi::core::StopToken;

CSignatureStatus CDocumentApi::SignDocument(const wxString& source, const wxString& target,
                                            CSignatureDescriptor* descriptor, CCertRaw* certificate,
                                            CSignSession* session, const StopToken& stop) {
  if (m_provider == nullptr) return CSignatureStatus();
  return m_provider->SignDocument(source, target, descriptor, certificate, session, stop);
}

CSignatureStatus CDocumentApi::TimestampDocument(const wxString& source, const wxString& target,
                                                 CSignatureDescriptor* descriptor, const StopToken& stop) {
  if (m_provider == nullptr) return CSignatureStatus();
  return m_provider->TimestampDocument(source, target, descriptor, stop);
}

bool CDocumentApi::ConvertImage(const wxString& source, const wxString& target, const StopToken& stop) {
  return m_provider != nullptr && m_provider->ConvertImage(source, target, stop);
}

CDetachedVerificationResult* CDocumentApi::CheckDetachedSignature(CInputDescriptor* input,
                                                                  CVerificationDescriptor* verification,
                                                                  const StopToken& stop) {
  return m_provider != nullptr ? m_provider->CheckDetachedSignature(input, verification, stop) : nullptr;
}

CVerificationResult* CDocumentApi::CheckEmbeddedSignatures(CInputDescriptor* input,
                                                           CVerificationDescriptor* verification,
                                                           const StopToken& stop) {
  return m_provider != nullptr ? m_provider->CheckEmbeddedSignatures(input, verification, nullptr, stop)
                               : nullptr;
}

bool CDocumentApi::IsSignatureOfPrefix(const wxString& signedFile, long long length, const StopToken& stop) {
  return ostrelapi::core::CSignatureProvider::IsSignatureOfPrefix(signedFile, length, stop);
}

CVerificationResult* CDocumentApi::CheckTiffSignatures(CInputDescriptor* input,
                                                       CVerificationDescriptor* verification,
                                                       const StopToken& stop) {
  return m_provider != nullptr ? m_provider->CheckTiffSignatures(input, verification, stop) : nullptr;
}

void CDocumentApi::SetSignHashAlgo(int id) {
  if (m_provider != nullptr) m_provider->setSignHashAlgo(id);
}

CSignSession* CDocumentApi::OpenSignSession(CCertRaw* certificate) {
  return m_provider != nullptr ? m_provider->OpenSignSession(certificate) : nullptr;
}

CSignSession* CDocumentApi::OpenSignSessionSilent(CCertRaw* certificate, const wxString& pin) {
  return m_provider != nullptr ? m_provider->OpenSignSessionSilent(certificate, pin) : nullptr;
}

CCertRaw* CDocumentApi::GetCertificate(const wxString& serialNumber) {
  if (m_provider == nullptr) return nullptr;
  const wxScopedCharBuffer serial = serialNumber.utf8_str();
  return m_provider->GetCertificate(serial.data());
}

bool CDocumentApi::GetSSLActive() { return CSignatureProvider::getSSLActive(); }

bool CDocumentApi::GetReaderPINPADSupport(int reader) {
  return CSignatureProvider::getReaderPINPADSupport(reader);
}

bool CDocumentApi::IsSmartCardPresent(int reader) { return CSmartcardModule::IsSmartCardPresent(reader); }

bool CDocumentApi::IsSmartCardMultiSign(int reader) { return CSmartcardModule::IsSmartCardMultiSign(reader); }

wxString CDocumentApi::GetSmartCardName(int reader) { return CSmartcardModule::getSmartCardName(reader); }

int CDocumentApi::GetCardType(int reader) { return CSmartcardModule::GetCardType(reader); }

bool CDocumentApi::CheckTCOSIFDPubkey(int reader) { return CSmartcardModule::CheckTCOSIFDPubkey(reader); }
