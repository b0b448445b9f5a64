// Remote PDF signatures (prepare, complete) and validation data delivered
// by a remote trust service, on the PDF side's engine.
#include <log4cxx/logger.h>
#include <sys/stat.h>

#include <ctime>
#include <exception>

#include "ostrelapi/core/CSignatureProvider.h"
#include "ostrelapi/core/EmbeddedSignOptions.h"
#include "ostrelapi/core/ErrorCodes.h"
#include "ostrelapi/core/HashAlgo.h"
#include "ostrelapi/core/OpenSslUtil.h"
#include "ostrelapi/core/ProviderSettings.h"
#include "ostrelapi/core/ValidationDataCheck.h"
#include "ostrelapi/pdf/PdfRemoteSigner.h"
#include "ostrelapi/pdf/PdfSigner.h"

namespace ostrelapi {
namespace core {

namespace {

log4cxx::LoggerPtr Log() { return log4cxx::Logger::getLogger("ostrelapi.CSignatureProvider"); }

// Null data or a length of zero or less gives an empty buffer, so callers can pass on optional
// blobs without checking them first.
pdf::Bytes Copy(const unsigned char* data, long length) {
  return data != nullptr && length > 0 ? pdf::Bytes(data, data + length) : pdf::Bytes();
}

// The blobs of the items, empty ones left out.
pdf::ValidationData ValidationDataOf(CDSSCertItemList& items) {
  pdf::ValidationData data;
  auto keep = [](std::vector<pdf::Bytes>* list, const unsigned char* p, int n) {
    pdf::Bytes b = Copy(p, n);
    if (!b.empty()) list->push_back(b);
  };
  // One item may carry a certificate, an OCSP response and a CRL at once; each goes to its own
  // list, so the lists can differ in length and their positions do not correspond.
  for (auto node = items.GetFirst(); node != nullptr; node = node->GetNext()) {
    const CDSSCertItem* item = node->GetData();
    if (item == nullptr) continue;
    keep(&data.certificates, item->GetCertdata(), item->GetCertdataLen());
    keep(&data.ocspResponses, item->GetOCSPRespdata(), item->GetOCSPRespdataLen());
    keep(&data.crls, item->GetX509CRLdata(), item->GetX509CRLdataLen());
  }
  return data;
}

}  // namespace

unsigned int CSignatureProvider::GetDefReservedSignContentSize() {
  return static_cast<unsigned int>(pdf::PdfSigner::DefaultReservedSize());
}

// First half of a remote signature: the engine prepares the target with room for a signature, and
// *position tells where. The caller keeps that position, together with the size, for
// SignDocumentRemoteComplete. No key is used here.
CSignatureStatus CSignatureProvider::SignDocumentRemotePrepare(const wxString& source,
                                                               const OutputTarget& target,
                                                               CSignatureDescriptor* descriptor,
                                                               CRemoteSignCertificate* certificate,
                                                               unsigned int size, unsigned int* position,
                                                               const StopToken& stop) {
  LOG4CXX_DEBUG(Log(), "entering CSignatureProvider::SignDocumentRemotePrepare");
  try {
    // Checked before anything is dereferenced. The certificate object is required even when it
    // holds no raw certificate, because the signing-time offset and the fallback name come from
    // it.
    if (descriptor == nullptr || certificate == nullptr || position == nullptr || source.empty() ||
        target.empty())
      return MakeStatus(ErrorCode::INVALID_ARGUMENT,
                        "source, target, descriptor, certificate and position are needed");
    pdf::PdfSignOptions options = PdfSignOptionsFor(*descriptor);
    // A signer known only by its description names the signature only
    // when it names somebody.
    if (certificate->getCertRaw() == nullptr && options.signerName.empty())
      options.signerName = std::string(certificate->getCommonName().utf8_str());
    // The remote road hashes the work file with SHA-256 unless the
    // descriptor asks for SHA-384 or SHA-512.
    const int hash = descriptor->getSignatureHashAlgo();
    // A descriptor asking for SHA-512 keeps it; one asking for SHA-1 ends up with SHA-256, without
    // an error.
    options.hashAlgo = (hash == HashAlgo::SHA384 || hash == HashAlgo::SHA512) ? hash : HashAlgo::SHA256;
    // The offset is added to this machine's clock: 120 dates the signature two minutes ahead, -120
    // two minutes back.
    options.signingTime = std::time(nullptr) + certificate->getSigningTimeOffsetSecs();
    pdf::RemotePreparation prep;
    // An absent raw certificate reaches the engine as an empty buffer. The caller's *position is
    // written only on success and otherwise keeps its old value.
    pdf::Result r = pdf::PdfRemoteSigner::Prepare(
        ossl::ToPath(source), target, options,
        Copy(certificate->getCertRaw(), certificate->getCertRawLength()), size, &prep, stop);
    if (r.ok()) *position = prep.position;
    return MakeStatus(r.code, r.message);
  } catch (const std::exception& e) {
    return StoppedOr(MakeStatus(ErrorCode::GENERAL, e.what()), stop);
  } catch (...) {
    return StoppedOr(MakeStatus(ErrorCode::GENERAL, ""), stop);
  }
}

// Completes without a reported signer or validation data. The status of a successful run then says
// that there is no long-term validation data, with an empty gap text.
CSignatureStatus CSignatureProvider::SignDocumentRemoteComplete(const OutputTarget& file,
                                                                const unsigned char* signature, int length,
                                                                unsigned int size, unsigned int position,
                                                                const StopToken& stop) {
  return SignDocumentRemoteComplete(file, signature, length, size, position, nullptr, nullptr, stop);
}

// Second half of a remote signature: puts the service's CMS into the file that was prepared. The
// engine calls checkValidation back with the signer's certificate, the CMS and the validation
// data, so the sifting and the B-LT verdict happen inside Complete and are read from local
// variables afterwards.
CSignatureStatus CSignatureProvider::SignDocumentRemoteComplete(const OutputTarget& file,
                                                                const unsigned char* signature, int length,
                                                                unsigned int size, unsigned int position,
                                                                const CRemoteSignCertificate* signer,
                                                                CDSSCertItemList* items,
                                                                const StopToken& stop) {
  LOG4CXX_DEBUG(Log(), "entering CSignatureProvider::SignDocumentRemoteComplete");
  try {
    if (file.empty()) return MakeStatus(ErrorCode::INVALID_ARGUMENT, "no file given");
    pdf::RemoteCompletion completion;
    completion.cms = Copy(signature, length);
    if (signer != nullptr) completion.reportedSigner = Copy(signer->getCertRaw(), signer->getCertRawLength());
    if (items != nullptr) completion.validation = ValidationDataOf(*items);
    // The service's validation data is sifted against the signer; only
    // delivered data is judged for B-LT.
    const bool delivered = !completion.validation.empty();
    // A copy of the settings, so that a change made meanwhile by another thread does not reach the
    // callback.
    const Settings s = snapshot();
    std::vector<std::string> dropped;
    std::string gap;
    // The callback captures by reference and writes `dropped` and `gap`; those locals and `s` must
    // therefore live until Complete has returned.
    completion.checkValidation = [&](X509* signerCert, const pdf::Bytes& cms, pdf::ValidationData* data) {
      // Issuers are looked for in the CA and issuer folders and among the certificates the CMS
      // carries itself.
      ossl::CertStack candidates = IssuerFolderCertificates(s.caPath, s.issuerPath);
      const unsigned char* p = cms.data();
      // If the CMS does not parse, `parsed` is null, and the steps below go on with no carried
      // certificates and no signer info rather than dereferencing it.
      ossl::Ptr<CMS_ContentInfo> parsed(d2i_CMS_ContentInfo(nullptr, &p, static_cast<long>(cms.size())));
      // CMS_get1_certs returns a stack the caller has to free, hence the owning CertStack. The
      // signer infos fetched below are borrowed from `parsed` and must not be freed or outlive it.
      ossl::CertStack carried(parsed ? CMS_get1_certs(parsed.get()) : nullptr);
      AppendCertificates(candidates.get(), carried.get());
      pdf::ValidationData kept;
      std::string detail;
      STACK_OF(CMS_SignerInfo)* infos = parsed ? CMS_get0_SignerInfos(parsed.get()) : nullptr;
      // The first signer's info supplies the time against which the data is sifted.
      const time_t at = SignatureTime(infos != nullptr && sk_CMS_SignerInfo_num(infos) > 0
                                          ? sk_CMS_SignerInfo_value(infos, 0)
                                          : nullptr);
      // The sifted data is collected in `kept` and replaces *data only on success; an error leaves
      // *data as it was and goes back to the engine as its result.
      const int rc =
          SiftDeliveredValidationData(signerCert, candidates.get(), *data, at, &kept, &dropped, &detail);
      if (rc != ErrorCode::OK) return pdf::Result::Error(rc, detail);
      *data = kept;
      // The gap is judged on what survived the sifting. If three blobs are delivered and all are
      // dropped, `delivered` stays true and the check runs on an empty set.
      if (delivered) gap = LongTermValidationGap(parsed.get(), kept, candidates.get());
      return pdf::Result::Ok();
    };
    pdf::Result r = pdf::PdfRemoteSigner::Complete(file, completion, size, position, stop);
    CSignatureStatus status = MakeStatus(r.code, r.message);
    // The findings are passed on only for a completed signature; after a failure the status
    // carries just the code and message.
    if (r.ok()) {
      for (const std::string& line : dropped) status.addDroppedValidationData(ossl::FromUtf8(line));
      // Three outcomes: delivered data with no gap gives true; delivered data with a gap gives
      // false and the gap's text; nothing delivered gives false with an empty text, so an empty
      // gap alone does not mean B-LT.
      status.setLongTermValidationData(delivered && gap.empty());
      status.setLongTermValidationGap(ossl::FromUtf8(gap));
    }
    return status;
  } catch (const std::exception& e) {
    return StoppedOr(MakeStatus(ErrorCode::GENERAL, e.what()), stop);
  } catch (...) {
    return StoppedOr(MakeStatus(ErrorCode::GENERAL, ""), stop);
  }
}

// Adds validation data to an existing PDF without signing it. Unlike in
// SignDocumentRemoteComplete, the items are not sifted here: each non-empty blob goes to the
// engine.
CSignatureStatus CSignatureProvider::AppendDSSInformationToPDF(const wxString& source,
                                                               const wxString& destination,
                                                               CDSSCertItemList* items, bool replace,
                                                               const StopToken& stop) {
  LOG4CXX_DEBUG(Log(), "entering CSignatureProvider::AppendDSSInformationToPDF");
  try {
    if (items == nullptr || source.empty() || destination.empty())
      return MakeStatus(ErrorCode::INVALID_ARGUMENT, "source, destination and items are needed");
    const std::string sourcePath = ossl::ToPath(source);
    const std::string destinationPath = ossl::ToPath(destination);
    struct stat st;
    // Naming the source as destination is allowed even without `replace`. The paths are compared
    // as text, so "a.pdf" and "./a.pdf" count as different and the second is refused as existing.
    // lstat does not follow links, so a dangling symbolic link also counts as existing.
    if (!replace && destinationPath != sourcePath && lstat(destinationPath.c_str(), &st) == 0)
      return MakeStatus(ErrorCode::TARGET_NOT_WRITABLE, destinationPath + " exists");
    const pdf::ValidationData data = ValidationDataOf(*items);
    // Items may be present and yet hold only empty blobs; that is refused here, before the engine
    // is asked to write anything.
    if (data.empty()) return MakeStatus(ErrorCode::INVALID_ARGUMENT, "no validation data given");
    pdf::Result r = pdf::PdfSigner::AppendValidationData(sourcePath, destinationPath, data, stop);
    return MakeStatus(r.code, r.message);
  } catch (const std::exception& e) {
    return StoppedOr(MakeStatus(ErrorCode::GENERAL, e.what()), stop);
  } catch (...) {
    return StoppedOr(MakeStatus(ErrorCode::GENERAL, ""), stop);
  }
}

}  // namespace core
}  // namespace ostrelapi
