// Verification of embedded PDF and TIFF signatures on the PDF side's
// engine, turned into the provider's result objects.
#include <log4cxx/logger.h>
#include <openssl/cms.h>
#include <openssl/err.h>

#include <cstdio>
#include <cstring>
#include <exception>

#include "ostrelapi/core/CSignatureProvider.h"
#include "ostrelapi/core/CaStore.h"
#include "ostrelapi/core/EmbeddedSignOptions.h"
#include "ostrelapi/core/ErrorCodes.h"
#include "ostrelapi/core/OpenSslUtil.h"
#include "ostrelapi/core/TimestampVerifier.h"
#include "ostrelapi/pdf/PdfVerifier.h"
#include "ostrelapi/pdf/TiffSignature.h"
#include "ostrelapi/pdf/TiffStructure.h"

namespace ostrelapi {
namespace core {

namespace {

log4cxx::LoggerPtr Log() { return log4cxx::Logger::getLogger("ostrelapi.CSignatureProvider"); }

// The actual read count goes to the header test, so a file shorter than four bytes is judged on
// what it has. A file that cannot be opened counts as no TIFF, which sends checkEmbedded to the
// PDF verifier, whose result then stands for the failure.
bool LooksLikeTiff(const std::string& path) {
  unsigned char head[4] = {0, 0, 0, 0};
  FILE* f = fopen(path.c_str(), "rb");
  if (f == nullptr) return false;
  size_t n = fread(head, 1, sizeof head, f);
  fclose(f);
  return pdf::TiffStructure::HasTiffHeader(head, n);
}

// The signature time stamps of a CMS (id-aa-timeStampToken over a
// signer's signature value), one per signer at most: false with `detail`
// when one does not verify; *when becomes the first signer's time-stamp
// time when it has one.
bool SignatureTimestampOk(const pdf::Bytes& cmsDer, X509_STORE* store, wxDateTime* when,
                          std::string* detail) {
  // d2i_CMS_ContentInfo moves the pointer it is given, so it works on a copy. A CMS that does not
  // parse leaves infos null and count 0; the loop is skipped and the function returns true.
  const unsigned char* p = cmsDer.data();
  ossl::Ptr<CMS_ContentInfo> cms(d2i_CMS_ContentInfo(nullptr, &p, static_cast<long>(cmsDer.size())));
  STACK_OF(CMS_SignerInfo)* infos = cms ? CMS_get0_SignerInfos(cms.get()) : nullptr;
  const int count = infos != nullptr ? sk_CMS_SignerInfo_num(infos) : 0;
  for (int i = 0; i < count; ++i) {
    bool present = false;
    wxDateTime stamped;
    int rc = TimestampVerifier::VerifySignerTimestamp(sk_CMS_SignerInfo_value(infos, i), store, &present,
                                                      &stamped, detail);
    // OpenSSL keeps errors in a queue per thread; emptying it after each signer keeps one check's
    // leftovers from being read as the cause of a later failure.
    ERR_clear_error();
    if (rc != ErrorCode::OK) {
      // The signer is named only when there are several, counted from 1: with two signers and a
      // bad stamp on the second, the text starts "the signature time stamp of signer 2 is
      // invalid". The right-hand side is built before the assignment, so the verifier's own detail
      // survives at the end.
      const std::string who = count > 1 ? " of signer " + std::to_string(i + 1) : std::string();
      *detail = "the signature time stamp" + who + " is invalid" + (detail->empty() ? "" : ": " + *detail);
      return false;
    }
    // Later signers' stamps are still verified, but their times are not taken over. Without a
    // stamp on the first signer, *when keeps the caller's value, the claimed time.
    if (i == 0 && present) *when = stamped;
  }
  ERR_clear_error();  // a CMS the engine could not read has been judged there
  return true;
}

// Turns one engine report into a new result item, which checkEmbedded hands to its result. The
// engine's verdict can only get worse here: the time-stamp check and then the signing-time check
// run while the signature is still valid, and the first one to fail supplies the description.
CVerificationResultItem* ItemOf(const pdf::SignatureReport& report, bool checkSigningTime,
                                X509_STORE* tsaStore) {
  CVerificationResultItem* item = new CVerificationResultItem();
  item->setSignaturIndex(report.index);
  CCertRaw* cert = nullptr;
  if (!report.signerCertificate.empty()) {
    cert = new CCertRaw(report.signerCertificate.data(), static_cast<int>(report.signerCertificate.size()));
    item->setCertificate(cert);
  }
  wxDateTime when;
  // A signing time of 0 means none was reported; the wxDateTime then stays invalid, which the
  // check below recognises.
  if (report.signingTime != 0) when.Set(report.signingTime);
  item->setSigningTime(when);
  std::string reason = report.reason;
  bool valid = report.valid;
  // A signature the engine rejected keeps the engine's reason and its claimed time. For a valid
  // one the time stamp's time, where there is one, replaces the claimed time, so this has to run
  // before the validity period is compared.
  if (valid) {
    std::string detail;
    valid = SignatureTimestampOk(report.cms, tsaStore, &when, &detail);
    if (!valid) reason = detail;
    item->setSigningTime(when);
  }
  if (valid && checkSigningTime) {
    // Both ends of the period count as inside. For a certificate valid from 1 January to 31
    // December, a claimed time of 5 January passes, but a time stamp of 2 January of the next year
    // replaces it and fails. A missing certificate or an invalid time fails as well.
    const bool inside = cert != nullptr && when.IsValid() && cert->getValidFrom().IsValid() &&
                        !when.IsEarlierThan(cert->getValidFrom()) && !when.IsLaterThan(cert->getValidTo());
    if (!inside) {
      valid = false;
      reason = when.IsValid() ? "the signing time lies outside the validity of the signer's certificate"
                              : "the signature claims no signing time";
    }
  }
  item->setResult(valid ? CVerificationResultItem::RESULT_VALID : CVerificationResultItem::RESULT_FAILED);
  item->setDescription(ossl::FromUtf8(reason));
  return item;
}

}  // namespace

CVerificationResult* CSignatureProvider::CheckEmbeddedSignatures(CInputDescriptor* input,
                                                                 CVerificationDescriptor* verification,
                                                                 IProgressMonitor*, const StopToken& stop) {
  LOG4CXX_DEBUG(Log(), "entering CSignatureProvider::CheckEmbeddedSignatures");
  return checkEmbedded(input, verification, false, stop);
}

// The length is tested before the cast, as a negative value would become a huge unsigned one: -1
// would turn into 2^64 - 1. Zero and negative lengths give false without opening the file.
bool CSignatureProvider::IsSignatureOfPrefix(const wxString& signedFile, long long length,
                                             const StopToken& stop) {
  return length > 0 &&
         pdf::PdfVerifier::SignedAt(ossl::ToPath(signedFile), static_cast<std::uint64_t>(length), stop);
}

CVerificationResult* CSignatureProvider::CheckTiffSignatures(CInputDescriptor* input,
                                                             CVerificationDescriptor* verification,
                                                             const StopToken& stop) {
  LOG4CXX_DEBUG(Log(), "entering CSignatureProvider::CheckTiffSignatures");
  return checkEmbedded(input, verification, true, stop);
}

// Shared by both public checks; `tiff` forces the TIFF engine, otherwise the file's header
// decides. Null comes back only for a null input. Engine failures and exceptions raised in the try
// block are reported inside the result, which the caller receives as a raw pointer.
CVerificationResult* CSignatureProvider::checkEmbedded(CInputDescriptor* input,
                                                       CVerificationDescriptor* verification, bool tiff,
                                                       const StopToken& stop) {
  if (input == nullptr) return nullptr;
  CVerificationResult* result = new CVerificationResult();
  try {
    const CVerificationDescriptor how = verification != nullptr ? *verification : CVerificationDescriptor();
    wxString file = input->getSignatureFile();
    // With no separate signature file, the document itself is taken as the carrier of its
    // signatures.
    if (file.empty()) file = input->getDocument();
    const std::string path = ossl::ToPath(file);
    std::string caPath;
    {
      // The lock covers just the copy of the path, so that verification, which can be slow, does
      // not hold up other users of the provider's settings.
      std::lock_guard<std::mutex> lock(mutex_);
      caPath = ossl::ToPath(caPath_);
    }
    const pdf::VerifyOptions options = VerifyOptionsFor(how, caPath);
    // Time stamps keep their own purpose: a store without "any purpose".
    std::string ignored;
    // Without a CA path the store is null, and ItemOf passes it on as such to the time-stamp
    // check.
    ossl::Ptr<X509_STORE> tsaStore(caPath.empty() ? nullptr : CaStore::NewStore(caPath, false, &ignored));
    pdf::VerifyReport report;
    pdf::Result r = (tiff || LooksLikeTiff(path)) ? pdf::TiffSignature::Verify(path, options, &report, stop)
                                                  : pdf::PdfVerifier::Verify(path, options, &report, stop);
    // This comes before the reports are read, since a stopped run may have filled in only some of
    // them.
    if (r.code == pdf::kErrStopped) {
      // Cut short: no verdict on any signature.
      result->setValid(false);
      result->setError(ErrorCode::STOPPED, GetErrorText(ErrorCode::STOPPED));
      return result;
    }
    const bool checkTime = (how.getVerificationObject() & CVerificationDescriptor::OBJECT_SIGNING_TIME) != 0;
    bool allValid = r.ok() || r.code == pdf::kErrVerifyFailed;
    std::string firstFailure;
    for (const pdf::SignatureReport& s : report.signatures) {
      CVerificationResultItem* item = ItemOf(s, checkTime, tsaStore.get());
      if (item->getResult() != CVerificationResultItem::RESULT_VALID) {
        allValid = false;
        // Only the first failure is kept for the overall text, while each item keeps its own
        // description. Indexes start at 0 and are shown from 1, so index 1 reads "signature 2:
        // ...".
        if (firstFailure.empty())
          firstFailure =
              "signature " + std::to_string(s.index + 1) + ": " + ossl::ToUtf8(item->getDescription());
      }
      result->addResult(item);
    }
    if (r.ok() && allValid) {
      result->setValid(true);
      result->setError(ErrorCode::OK, GetErrorText(ErrorCode::OK));
    } else {
      // When the engine was content but an item failed on its time stamp or signing time, the
      // general embedded-signature code is used with the first failure as detail. Otherwise the
      // engine's own code and message are passed on.
      const int code = r.ok() ? ErrorCode::EMBEDDED_SIGNATURE_INVALID : r.code;
      wxString text = GetErrorText(code);
      const std::string detail = r.ok() ? firstFailure : r.message;
      if (!detail.empty()) text += " (" + ossl::FromUtf8(detail) + ")";
      result->setValid(false);
      result->setError(code, text);
      LOG4CXX_INFO(Log(), "embedded signatures of " << path << " not valid: " << ossl::ToUtf8(text));
    }
  } catch (const std::exception& e) {
    result->setValid(false);
    result->setError(ErrorCode::GENERAL, GetErrorText(ErrorCode::GENERAL) + " (" + e.what() + ")");
  } catch (...) {
    result->setValid(false);
    result->setError(ErrorCode::GENERAL, GetErrorText(ErrorCode::GENERAL));
  }
  return result;
}

}  // namespace core
}  // namespace ostrelapi
