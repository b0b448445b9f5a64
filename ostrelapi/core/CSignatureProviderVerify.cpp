/*
 * Checks a signature file against the document it belongs to. CheckDetachedSignature reads the
 * signature whole, tries it as a time-stamp response and then as CMS, and passes it to VerifyTsr
 * or VerifyCms. Both report through a Verdict into the one result object, which the caller
 * receives and has to delete. OpenSSL's error queue belongs to the thread and outlives a call, so
 * it is emptied before parsing and again at the end.
 */
#include <log4cxx/logger.h>
#include <openssl/err.h>

#include <climits>
#include <cstdio>
#include <cstring>
#include <exception>

#include "ostrelapi/core/CSignatureProvider.h"
#include "ostrelapi/core/CaStore.h"
#include "ostrelapi/core/ErrorCodes.h"
#include "ostrelapi/core/HelperFileOps.h"
#include "ostrelapi/core/Limits.h"
#include "ostrelapi/core/OpenSslUtil.h"
#include "ostrelapi/core/ProviderSettings.h"
#include "ostrelapi/core/TimestampVerifier.h"

namespace ostrelapi {
namespace core {

namespace {

log4cxx::LoggerPtr Log() { return log4cxx::Logger::getLogger("ostrelapi.CSignatureProvider"); }

// The outcome being built, with the provider to word its texts.
struct Verdict {
  const CSignatureProvider* provider;
  CDetachedVerificationResult* result;
  void set(int code, const std::string& detail) {
    wxString text = provider->GetErrorText(code);
    if (code != ErrorCode::OK && !detail.empty()) text += " (" + ossl::FromUtf8(detail) + ")";
    result->setResult(code, text);
  }
};

// Whether the file at `path` holds exactly `content`; false once `stop`
// reads stopped.
bool SameContent(const std::string& path, BIO* content, const StopToken& stop) {
  FILE* f = fopen(path.c_str(), "rb");
  if (f == nullptr) return false;
  char a[16384], b[16384];
  bool same = true;
  for (;;) {
    if (stop.stopped()) {
      same = false;
      break;
    }
    size_t na = fread(a, 1, sizeof a, f);
    // A block shorter than the file's means the content has run out. With a file of 20000 bytes
    // and 16384 bytes of content, the first block matches, then 3616 bytes are wanted and none
    // come, so the two differ.
    int nb = na > 0 ? BIO_read(content, b, static_cast<int>(na)) : 0;
    if (na == 0) {
      // At the end of the file the content must be used up too. An empty memory BIO answers -1 by
      // default, so the test is not for zero alone.
      same = BIO_read(content, b, 1) <= 0;
      break;
    }
    if (nb != static_cast<int>(na) || memcmp(a, b, na) != 0) {
      same = false;
      break;
    }
  }
  fclose(f);
  return same;
}

// Returns an invalid date when the signer has no such attribute or its value is not a time.
wxDateTime SigningTimeAttribute(CMS_SignerInfo* si) {
  int pos = CMS_signed_get_attr_by_NID(si, NID_pkcs9_signingTime, -1);
  if (pos < 0) return wxDateTime();
  ASN1_TYPE* value = X509_ATTRIBUTE_get0_type(CMS_signed_get_attr(si, pos), 0);
  if (value == nullptr ||
      (value->type != V_ASN1_UTCTIME && value->type != V_ASN1_GENERALIZEDTIME))
    return wxDateTime();
  // Both time types are stored as the same ASN1_STRING structure, so this union member serves for
  // either.
  return ossl::ToDateTime(value->value.utctime);
}

int CmsFailureCode() {
  // Peeks rather than takes, because VerifyCms still collects the queue for the detail text
  // afterwards.
  unsigned long e = ERR_peek_last_error();
  if (ERR_GET_LIB(e) == ERR_LIB_CMS && ERR_GET_REASON(e) == CMS_R_CERTIFICATE_VERIFY_ERROR)
    return ErrorCode::VERIFY_CERTIFICATE_INVALID;
  return ErrorCode::VERIFY_SIGNATURE_INVALID;
}

void VerifyCms(CMS_ContentInfo* cms, const std::string& documentPath, const std::string& caPath,
               const CVerificationDescriptor& how, const StopToken& stop, Verdict* v) {
  if (OBJ_obj2nid(CMS_get0_type(cms)) != NID_pkcs7_signed) {
    v->set(ErrorCode::VERIFY_NOT_A_SIGNATURE, "not a CMS SignedData");
    return;
  }
  std::string detail;
  ossl::Ptr<X509_STORE> store;
  ossl::Ptr<X509_STORE> tsaStore;
  // Without a CA path both stores stay null: the signature is still checked, but the signer's
  // chain is not, through CMS_NO_SIGNER_CERT_VERIFY below.
  if (!caPath.empty()) {
    store.reset(CaStore::NewStore(caPath, true, &detail));
    tsaStore.reset(CaStore::NewStore(caPath, false, &detail));
    if (!store || !tsaStore) {
      v->set(ErrorCode::VERIFY_CERTIFICATE_INVALID, detail);
      return;
    }
  }
  const bool detached = CMS_is_detached(cms) == 1;
  ossl::Ptr<BIO> document(ossl::NewStoppableFileBio(documentPath, stop));
  if (!document) {
    ERR_clear_error();
    v->set(ErrorCode::VERIFY_INPUT_NOT_READABLE, documentPath);
    return;
  }
  // For an enveloping signature CMS_verify writes the embedded content into this buffer, and
  // SameContent then compares it with the document, since a valid signature says nothing yet about
  // the file named by the caller.
  ossl::Ptr<BIO> content(detached ? nullptr : BIO_new(BIO_s_mem()));
  unsigned int flags = CMS_BINARY | (store ? 0 : CMS_NO_SIGNER_CERT_VERIFY);
  if (CMS_verify(cms, nullptr, store.get(), detached ? document.get() : nullptr, content.get(),
                 flags) != 1) {
    int code = CmsFailureCode();
    v->set(code, ossl::TakeErrors());
    return;
  }
  if (!detached && !SameContent(documentPath, content.get(), stop)) {
    v->set(ErrorCode::VERIFY_CONTENT_MISMATCH, "");
    return;
  }

  STACK_OF(CMS_SignerInfo)* infos = CMS_get0_SignerInfos(cms);
  // Gives the signers only after CMS_verify has succeeded. The stack is new but its certificates
  // still belong to cms, so just the stack is freed.
  STACK_OF(X509)* signers = CMS_get0_signers(cms);
  if (signers != nullptr && sk_X509_num(signers) > 0)
    v->result->setCertificate(CCertRaw::FromX509(sk_X509_value(signers, 0)));
  sk_X509_free(signers);

  // Signature time stamps and signing times, signer by signer.
  for (int i = 0; i < sk_CMS_SignerInfo_num(infos); ++i) {
    CMS_SignerInfo* si = sk_CMS_SignerInfo_value(infos, i);
    // Starts as the time the signer claims; the time-stamp check gets its address and can replace
    // it before it is reported or judged.
    wxDateTime when = SigningTimeAttribute(si);
    bool stamped = false;
    if (TimestampVerifier::VerifySignerTimestamp(si, tsaStore.get(), &stamped, &when, &detail) !=
        ErrorCode::OK) {
      v->set(ErrorCode::VERIFY_TIMESTAMP_INVALID, detail);
      return;
    }
    if (stamped) v->result->setHasTimestamp(true);
    if (i == 0) v->result->setSigningTime(when);
    if ((how.getVerificationObject() & CVerificationDescriptor::OBJECT_SIGNING_TIME) != 0) {
      X509* cert = nullptr;
      CMS_SignerInfo_get0_algs(si, nullptr, &cert, nullptr, nullptr);
      const ASN1_TIME* notBefore = cert != nullptr ? X509_get0_notBefore(cert) : nullptr;
      const ASN1_TIME* notAfter = cert != nullptr ? X509_get0_notAfter(cert) : nullptr;
      // IsValid comes first, as an invalid wxDateTime must not be compared. The bounds themselves
      // count as inside: with a validity from 1 January 2023 to 31 December 2024, a time of 15
      // January 2025 fails.
      if (!when.IsValid() || notBefore == nullptr ||
          when < ossl::ToDateTime(notBefore) || when > ossl::ToDateTime(notAfter)) {
        v->set(ErrorCode::VERIFY_SIGNING_TIME_OUTSIDE_VALIDITY,
               when.IsValid() ? "" : "the signature claims no signing time");
        return;
      }
    }
  }
  v->set(ErrorCode::OK, "");
}

void VerifyTsr(TS_RESP* response, const std::string& documentPath, const std::string& caPath,
               const StopToken& stop, Verdict* v) {
  std::string detail;
  ossl::Ptr<X509_STORE> store;
  if (!caPath.empty()) {
    store.reset(CaStore::NewStore(caPath, false, &detail));
    if (!store) {
      v->set(ErrorCode::VERIFY_CERTIFICATE_INVALID, detail);
      return;
    }
  }
  TimestampVerifier::Outcome outcome;
  int rc = TimestampVerifier::VerifyResponse(response, documentPath, store.get(), stop, &outcome, &detail);
  // Done before rc is looked at, so a failed check can still name the signer. The reference in
  // outcome.signer is released here once its DER bytes are taken.
  if (outcome.signer != nullptr) {
    std::vector<unsigned char> der = ossl::CertDer(outcome.signer);
    v->result->setCertificate(new CCertRaw(der.data(), static_cast<int>(der.size())));
    X509_free(outcome.signer);
  }
  if (rc != ErrorCode::OK) {
    v->set(rc, detail);
    return;
  }
  v->result->setSigningTime(outcome.time);
  v->result->setHasTimestamp(true);
  v->set(ErrorCode::OK, "");
}

}  // namespace

CDetachedVerificationResult* CSignatureProvider::CheckDetachedSignature(CInputDescriptor* input,
                                                                        CVerificationDescriptor* verification,
                                                                        const StopToken& stop) {
  LOG4CXX_DEBUG(Log(), "entering CSignatureProvider::CheckDetachedSignature");
  if (input == nullptr) return nullptr;
  CDetachedVerificationResult* result = new CDetachedVerificationResult();
  Verdict v{this, result};
  try {
    // A null descriptor means the defaults: object 1, hence no signing-time check.
    const CVerificationDescriptor how =
        verification != nullptr ? *verification : CVerificationDescriptor();
    const std::string signaturePath = ossl::ToPath(input->getSignatureFile());
    const std::string documentPath = ossl::ToPath(input->getDocument());
    std::string caPath;
    {
      // caPath_ is read under mutex_; taking a copy keeps the lock from being held during the file
      // work.
      std::lock_guard<std::mutex> lock(mutex_);
      caPath = ossl::ToPath(caPath_);
    }
    std::vector<unsigned char> bytes;
    const bool read =
        helperio::ReadWholeFile(signaturePath, ostrelapi::Limits::kMaxSignatureFileBytes, bytes, stop);
    ERR_clear_error();
    const unsigned char* end = bytes.data() + bytes.size();
    const unsigned char* p = bytes.data();
    // The parser moves p past what it has read, so p == end below also rules out trailing bytes.
    ossl::Ptr<TS_RESP> response(read ? d2i_TS_RESP(nullptr, &p, static_cast<long>(bytes.size())) : nullptr);
    if (!read) {
      v.set(ErrorCode::VERIFY_INPUT_NOT_READABLE, signaturePath);
    } else if (response && p == end) {
      VerifyTsr(response.get(), documentPath, caPath, stop, &v);
    } else {
      // The first attempt may have moved p and left errors behind, so both are reset before the
      // second.
      ERR_clear_error();
      p = bytes.data();
      ossl::Ptr<CMS_ContentInfo> cms(
          d2i_CMS_ContentInfo(nullptr, &p, static_cast<long>(bytes.size())));
      if (cms && p == end)
        VerifyCms(cms.get(), documentPath, caPath, how, stop, &v);
      else
        v.set(ErrorCode::VERIFY_NOT_A_SIGNATURE, "");
    }
  } catch (const std::exception& e) {
    v.set(ErrorCode::GENERAL, e.what());
  } catch (...) {
    v.set(ErrorCode::GENERAL, "");
  }
  ERR_clear_error();
  // A check the stop cut short says nothing about the signature.
  if (result->getResult() != ErrorCode::OK && stop.stopped()) v.set(ErrorCode::STOPPED, "");
  if (result->getResult() != ErrorCode::OK)
    LOG4CXX_INFO(Log(), "signature " << ossl::ToUtf8(input->getSignatureFile())
                                     << " not verified: " << ossl::ToUtf8(result->getDescription()));
  return result;
}

}  // namespace core
}  // namespace ostrelapi
