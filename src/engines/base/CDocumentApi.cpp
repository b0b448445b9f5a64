/*
 * Turns each held file into the name of its descriptor, stops the call when that name is empty or
 * a provider is needed and none is set, and otherwise passes the arguments on unchanged. Signing
 * and time-stamping report the two cases with different statuses, while the other calls fold them
 * into null or false. Session and certificate calls need only the provider. The prefix check and
 * the reader queries go to static functions, so they answer even before SetProvider. The provider
 * pointer is the only state and is read afresh in each call.
 */
#include "engines/base/CDocumentApi.h"

#include "ostrelapi/core/CInputDescriptor.h"
#include "ostrelapi/core/CSignatureProvider.h"
#include "ostrelapi/core/CSmartcardModule.h"
#include "ostrelapi/core/ErrorCodes.h"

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
using Tollomar::HeldFile;

namespace {

// The name the document API opens: the held descriptor's, nothing else.
wxString HeldName(const HeldFile& file) { return file.NameText(); }

// One code feeds the status, its text and its severity, so the three cannot disagree.
CSignatureStatus SourceUnreadable() {
  const int code = ostrelapi::core::ErrorCode::SOURCE_NOT_READABLE;
  return CSignatureStatus(code, ostrelapi::core::DefaultErrorText(code),
                          ostrelapi::core::DefaultSeverity(code));
}

}  // namespace

CSignatureStatus CDocumentApi::SignDocument(const HeldFile& source, const ostrelapi::core::OutputTarget& target,
                                            CSignatureDescriptor* descriptor, CCertRaw* certificate,
                                            CSignSession* session, const StopToken& stop) {
  // Tested before the name: with no provider and an unreadable source, the caller gets the general
  // failure, not SOURCE_NOT_READABLE.
  if (m_provider == nullptr) return CSignatureStatus();
  const wxString name = HeldName(source);
  if (name.empty()) return SourceUnreadable();
  return m_provider->SignDocument(name, target, descriptor, certificate, session, stop);
}

CSignatureStatus CDocumentApi::TimestampDocument(const HeldFile& source, const ostrelapi::core::OutputTarget& target,
                                                 CSignatureDescriptor* descriptor, const StopToken& stop) {
  // Same order of tests as in SignDocument, so both calls report the same status for the same
  // missing piece.
  if (m_provider == nullptr) return CSignatureStatus();
  const wxString name = HeldName(source);
  if (name.empty()) return SourceUnreadable();
  return m_provider->TimestampDocument(name, target, descriptor, stop);
}

bool CDocumentApi::ConvertImage(const HeldFile& source, const ostrelapi::core::OutputTarget& target, const StopToken& stop) {
  const wxString name = HeldName(source);
  // The tests run left to right, so the provider is reached only with a pointer and a name; false
  // may therefore also mean that no conversion was tried.
  return m_provider != nullptr && !name.empty() && m_provider->ConvertImage(name, target, stop);
}

CDetachedVerificationResult* CDocumentApi::CheckDetachedSignature(const HeldFile& document,
                                                                  const HeldFile& signature,
                                                                  CVerificationDescriptor* verification,
                                                                  const StopToken& stop) {
  // Lives on the stack and is passed by address, so nothing may keep a pointer to it after the
  // call returns.
  CInputDescriptor input(HeldName(document), HeldName(signature));
  // Both names are needed: a readable document with an unreadable signature file still gives null.
  if (m_provider == nullptr || input.getDocument().empty() || input.getSignatureFile().empty())
    return nullptr;
  return m_provider->CheckDetachedSignature(&input, verification, stop);
}

CVerificationResult* CDocumentApi::CheckEmbeddedSignatures(const HeldFile& signedFile,
                                                           CVerificationDescriptor* verification,
                                                           const StopToken& stop) {
  // The single name is read back below as the signature file, because the signatures lie inside
  // the signed file itself.
  CInputDescriptor input(HeldName(signedFile));
  if (m_provider == nullptr || input.getSignatureFile().empty()) return nullptr;
  return m_provider->CheckEmbeddedSignatures(&input, verification, nullptr, stop);
}

bool CDocumentApi::IsSignatureOfPrefix(const HeldFile& signedFile, long long length, const StopToken& stop) {
  const wxString name = HeldName(signedFile);
  // Static, so no provider is needed. The length goes on unchecked, and false covers an unreadable
  // file as well as a signature over other bytes.
  return !name.empty() && ostrelapi::core::CSignatureProvider::IsSignatureOfPrefix(name, length, stop);
}

CVerificationResult* CDocumentApi::CheckTiffSignatures(const HeldFile& signedFile,
                                                       CVerificationDescriptor* verification,
                                                       const StopToken& stop) {
  CInputDescriptor input(HeldName(signedFile));
  if (m_provider == nullptr || input.getSignatureFile().empty()) return nullptr;
  return m_provider->CheckTiffSignatures(&input, verification, stop);
}

void CDocumentApi::SetSignHashAlgo(int id) {
  // Without a provider the id is dropped, not kept for later, so set the provider first and call
  // this again after changing it.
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
  // The buffer needs a name of its own: the pointer from data() must stay valid until
  // GetCertificate returns.
  const wxScopedCharBuffer serial = serialNumber.utf8_str();
  return m_provider->GetCertificate(serial.data());
}

bool CDocumentApi::GetSSLActive() { return CSignatureProvider::getSSLActive(); }

// The reader number is passed on unchecked, here and in the card queries below.
bool CDocumentApi::GetReaderPINPADSupport(int reader) {
  return CSignatureProvider::getReaderPINPADSupport(reader);
}

bool CDocumentApi::IsSmartCardPresent(int reader) { return CSmartcardModule::IsSmartCardPresent(reader); }

bool CDocumentApi::IsSmartCardMultiSign(int reader) { return CSmartcardModule::IsSmartCardMultiSign(reader); }

wxString CDocumentApi::GetSmartCardName(int reader) { return CSmartcardModule::getSmartCardName(reader); }

int CDocumentApi::GetCardType(int reader) { return CSmartcardModule::GetCardType(reader); }

bool CDocumentApi::CheckTCOSIFDPubkey(int reader) { return CSmartcardModule::CheckTCOSIFDPubkey(reader); }
