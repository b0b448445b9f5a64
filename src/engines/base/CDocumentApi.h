// The document-API calls of the signing roads, behind one class so that a
// test can script them. The default forwards every call to the engine's
// signature provider and to the class-wide smart-card queries.
//
// Ownership: the engine owns its CDocumentApi; the provider is borrowed
// (the core owns it) and set by the engine whenever it takes or drops the
// provider. Results made with new (sessions, certificates, verification
// results) belong to the caller, as with the provider.
//
// Failures: without a provider, signing calls return the general failure
// (-500), queries false, null or 0. Nothing here catches exceptions: the
// engine guards every call.
//
// Every call that reads a document passes the caller's stop on (see
// ostrelapi/core/StopToken.h): the engine's, RoadStop().
//
// What is read (the document, a signature file, a signed file) is a file
// the engine holds open (HeldFile), never a name: the document API is
// handed the held descriptor's name, which reaches exactly that file. A
// HeldFile that holds nothing, or has no name without /proc, is read as a
// file that cannot be read: signing fails with SOURCE_NOT_READABLE, a
// check gives null or false. Outputs (`target`) are work files the engine
// names in its held work folder, written only through that folder.
//
// Threads: one engine thread at a time (the signing road or a session
// change, which the engine serialises).
#ifndef TOL_ENGINES_CDOCUMENTAPI_H
#define TOL_ENGINES_CDOCUMENTAPI_H

#include <wx/string.h>

#include "ostrelapi/core/CSignatureStatus.h"
#include "ostrelapi/core/OutputTarget.h"
#include "ostrelapi/core/StopToken.h"
#include "util/HeldFile.h"

namespace ostrelapi {
namespace core {
class CCertRaw;
class CDetachedVerificationResult;
class CSignSession;
class CSignatureDescriptor;
class CSignatureProvider;
class CVerificationDescriptor;
class CVerificationResult;
}  // namespace core
}  // namespace ostrelapi

class CDocumentApi {
 public:
  CDocumentApi() = default;
  virtual ~CDocumentApi() = default;
  CDocumentApi(const CDocumentApi&) = delete;
  CDocumentApi& operator=(const CDocumentApi&) = delete;

  void SetProvider(ostrelapi::core::CSignatureProvider* provider) { m_provider = provider; }

  // Signing.
  virtual ostrelapi::core::CSignatureStatus SignDocument(const Tollomar::HeldFile& source,
                                                         const ostrelapi::core::OutputTarget& target,
                                                         ostrelapi::core::CSignatureDescriptor* descriptor,
                                                         ostrelapi::core::CCertRaw* certificate,
                                                         ostrelapi::core::CSignSession* session,
                                                         const ostrelapi::core::StopToken& stop);
  virtual ostrelapi::core::CSignatureStatus TimestampDocument(
      const Tollomar::HeldFile& source, const ostrelapi::core::OutputTarget& target,
      ostrelapi::core::CSignatureDescriptor* descriptor, const ostrelapi::core::StopToken& stop);
  virtual bool ConvertImage(const Tollomar::HeldFile& source, const ostrelapi::core::OutputTarget& target,
                            const ostrelapi::core::StopToken& stop);

  // Verification; a new result for the caller, or null. The detached check
  // takes the document and its separate signature or time-stamp file.
  virtual ostrelapi::core::CDetachedVerificationResult* CheckDetachedSignature(
      const Tollomar::HeldFile& document, const Tollomar::HeldFile& signature,
      ostrelapi::core::CVerificationDescriptor* verification, const ostrelapi::core::StopToken& stop);
  virtual ostrelapi::core::CVerificationResult* CheckEmbeddedSignatures(
      const Tollomar::HeldFile& signedFile, ostrelapi::core::CVerificationDescriptor* verification,
      const ostrelapi::core::StopToken& stop);
  virtual ostrelapi::core::CVerificationResult* CheckTiffSignatures(
      const Tollomar::HeldFile& signedFile, ostrelapi::core::CVerificationDescriptor* verification,
      const ostrelapi::core::StopToken& stop);
  // Whether the newest signature of the PDF `signedFile` was made over
  // exactly its first `length` bytes (provider's IsSignatureOfPrefix).
  virtual bool IsSignatureOfPrefix(const Tollomar::HeldFile& signedFile, long long length,
                                   const ostrelapi::core::StopToken& stop);

  // Sessions and certificates; new objects for the caller, or null.
  virtual void SetSignHashAlgo(int id);
  virtual ostrelapi::core::CSignSession* OpenSignSession(ostrelapi::core::CCertRaw* certificate);
  virtual ostrelapi::core::CSignSession* OpenSignSessionSilent(ostrelapi::core::CCertRaw* certificate,
                                                               const wxString& pin);
  virtual ostrelapi::core::CCertRaw* GetCertificate(const wxString& serialNumber);

  // Card readers (class-wide in the document API).
  virtual bool GetSSLActive();
  virtual bool GetReaderPINPADSupport(int reader);
  virtual bool IsSmartCardPresent(int reader);
  virtual bool IsSmartCardMultiSign(int reader);
  virtual wxString GetSmartCardName(int reader);
  virtual int GetCardType(int reader);
  virtual bool CheckTCOSIFDPubkey(int reader);

 private:
  ostrelapi::core::CSignatureProvider* m_provider = nullptr;
};

#endif
