/*
 * Signs a document with the key of an open session and writes the signature to a target.
 * SignDocument first rules out requests that cannot be met, from missing arguments to a hash the
 * card cannot sign, and then picks a path: a time stamp, an embedded signature, the signature of a
 * ready-made digest, or a CMS signature. The CMS and digest paths rely on the hash having been
 * checked there. Both stop at the first failing step and write the target last, so a failed
 * signing leaves it untouched.
 */
#include <log4cxx/logger.h>

#include <algorithm>
#include <climits>
#include <exception>

#include "ostrelapi/core/CSignatureProvider.h"
#include "ostrelapi/core/CmsBuilder.h"
#include "ostrelapi/core/ErrorCodes.h"
#include "ostrelapi/core/HashAlgo.h"
#include "ostrelapi/core/HelperFileOps.h"
#include "ostrelapi/core/OpenSslUtil.h"
#include "ostrelapi/core/ProviderSettings.h"
#include "ostrelapi/core/SignSessionImpl.h"

namespace ostrelapi {
namespace core {

namespace {

log4cxx::LoggerPtr Log() { return log4cxx::Logger::getLogger("ostrelapi.CSignatureProvider"); }

// Names the mechanism with which a card hashes and signs in one step. A value other than the three
// listed maps to the SHA-1 mechanism, so an unknown hash must be refused earlier, as SignDocument
// does.
CK_MECHANISM_TYPE RsaMechanism(int hashAlgo) {
  switch (hashAlgo) {
    case HashAlgo::SHA256:
      return CKM_SHA256_RSA_PKCS;
    case HashAlgo::SHA384:
      return CKM_SHA384_RSA_PKCS;
    case HashAlgo::SHA512:
      return CKM_SHA512_RSA_PKCS;
    default:
      return CKM_SHA1_RSA_PKCS;
  }
}

CK_MECHANISM_TYPE EcMechanism(int hashAlgo) {
  switch (hashAlgo) {
    case HashAlgo::SHA256:
      return CKM_ECDSA_SHA256;
    case HashAlgo::SHA384:
      return CKM_ECDSA_SHA384;
    case HashAlgo::SHA512:
      return CKM_ECDSA_SHA512;
    default:
      return CKM_ECDSA_SHA1;
  }
}

}  // namespace

// The key on a card signs what this library hashes with the raw mechanism
// (CKM_RSA_PKCS, CKM_ECDSA). A card that offers only hashing mechanisms
// cannot sign with a hash it does not know; one that knows only SHA-256 is
// told apart so that the caller can say so.
int CSignatureProvider::checkCardHash(CSignSession* session, int hashAlgo) {
  CSignSession::Impl* im = session->impl();
  if (!im->onToken() || !im->module) return ErrorCode::OK;
  std::vector<CK_MECHANISM_TYPE> mechanisms = im->module->mechanisms(im->slot);
  // An empty list gives nothing to judge by, so it counts as no objection and the signing itself
  // has to show whether the card can do it.
  if (mechanisms.empty()) return ErrorCode::OK;
  auto has = [&](CK_MECHANISM_TYPE m) {
    return std::find(mechanisms.begin(), mechanisms.end(), m) != mechanisms.end();
  };
  const bool ec = EVP_PKEY_get_base_id(im->signingKey()) == EVP_PKEY_EC;
  // The raw mechanism comes first because it is not tied to one hash. An RSA card offering just
  // CKM_SHA256_RSA_PKCS, asked for SHA-512, fails this test and the next and gets
  // CARD_ONLY_SHA256; asked for SHA-256, it passes at the second test.
  if (has(ec ? CKM_ECDSA : CKM_RSA_PKCS)) return ErrorCode::OK;
  if (has(ec ? EcMechanism(hashAlgo) : RsaMechanism(hashAlgo))) return ErrorCode::OK;
  if (has(ec ? CKM_ECDSA_SHA256 : CKM_SHA256_RSA_PKCS)) return ErrorCode::CARD_ONLY_SHA256;
  return ErrorCode::CARD_HASH_NOT_SUPPORTED;
}

CSignatureStatus CSignatureProvider::SignDocument(const wxString& source, const OutputTarget& target,
                                                  CSignatureDescriptor* descriptor, CCertRaw* certificate,
                                                  CSignSession* session, const StopToken& stop) {
  LOG4CXX_DEBUG(Log(), "entering CSignatureProvider::SignDocument");
  try {
    if (descriptor == nullptr || source.empty() || target.empty())
      return MakeStatus(ErrorCode::INVALID_ARGUMENT, "source, target and descriptor are needed");
    const CSignatureDescriptor d(*descriptor);
    // Must precede the session checks: a time stamp needs no key, so the session may be null here.
    if (d.isTimestampOnly()) return TimestampDocument(source, target, descriptor, stop);
    if (session == nullptr || !session->isSessionOpen())
      return MakeStatus(ErrorCode::SESSION_NOT_OPEN, "");
    // The certificate is an optional cross-check; a null one skips it, since the signing steps are
    // given the session and not this certificate.
    if (certificate != nullptr && !certificate->sameCertificate(session->getCertificate()))
      return MakeStatus(ErrorCode::SESSION_CERT_MISMATCH, "");
    if (d.getRASSignatuePadding() != 0)
      return MakeStatus(ErrorCode::PADDING_NOT_SUPPORTED, "only PKCS#1 v1.5 is supported");
    const int hash = d.getSignatureHashAlgo();
    // signDigest takes the size of this EVP_MD without a null test, so an unknown hash has to end
    // here.
    if (HashAlgo::ToMd(hash) == nullptr) return MakeStatus(ErrorCode::HASH_UNKNOWN, "");
    if (!IsHashAlgoSuitable(hash))
      return MakeStatus(ErrorCode::HASH_NOT_SUITABLE, HashAlgo::Name(hash));
    int card = checkCardHash(session, hash);
    if (card != ErrorCode::OK) return MakeStatus(card, HashAlgo::Name(hash));
    // The order decides when a descriptor answers yes to more than one kind: embedded goes before
    // digest, and CMS is what remains.
    if (d.isEmbeddedSignature() || d.isTiffEmbeddedSignature())
      return StoppedOr(signEmbedded(source, target, d, session, stop), stop);
    if (d.isDigestSignature()) return signDigest(source, target, d, session);
    return StoppedOr(signCms(source, target, d, session, stop), stop);
  } catch (const std::exception& e) {
    return StoppedOr(MakeStatus(ErrorCode::GENERAL, e.what()), stop);
  } catch (...) {
    return StoppedOr(MakeStatus(ErrorCode::GENERAL, ""), stop);
  }
}

CSignatureStatus CSignatureProvider::signCms(const wxString& source, const OutputTarget& target,
                                             const CSignatureDescriptor& d, CSignSession* session,
                                             const StopToken& stop) {
  // options.proxy points into this copy, so s has to live until CmsBuilder has returned.
  Settings s = snapshot();
  const std::string sourcePath = ossl::ToPath(source);
  CmsBuildOptions options;
  options.hashAlgo = d.getSignatureHashAlgo();
  options.hashApproved = true;  // judged by SignDocument
  options.signingTime = true;
  options.proxy = &s.proxy;
  options.timeoutSeconds = s.networkTimeout;
  if (d.isTimestampedSignature()) {
    if (d.getTimestampURL().empty()) return MakeStatus(ErrorCode::TSA_URL_MISSING, "");
    options.timestampUrl = d.getTimestampURL();
  }

  std::vector<unsigned char> der;
  std::string detail;
  int rc;
  // An enveloping signature carries the document, so the whole file is read into memory; otherwise
  // the file is only hashed and the CMS is built over the digest.
  if (d.isEnvelopedSignature()) {
    std::vector<unsigned char> content;
    bool tooLarge = false;
    if (!helperio::ReadWholeFile(sourcePath, INT_MAX, content, stop, nullptr, &tooLarge))
      return MakeStatus(ErrorCode::SOURCE_NOT_READABLE,
                        tooLarge ? "too large for an enveloping signature" : sourcePath);
    rc = CmsBuilder::SignContent(session, content.data(), content.size(), options, stop, &der, &detail);
  } else {
    std::vector<unsigned char> digest;
    if (!ossl::DigestFile(sourcePath, HashAlgo::ToMd(options.hashAlgo), &digest, stop))
      return MakeStatus(ErrorCode::SOURCE_NOT_READABLE, sourcePath);
    rc = CmsBuilder::SignDigest(session, digest.data(), digest.size(), options, stop, &der, &detail);
  }
  if (rc != ErrorCode::OK) return MakeStatus(rc, detail);
  if (!helperio::WriteOutputFile(target, der.data(), der.size(), &detail))
    return MakeStatus(ErrorCode::TARGET_NOT_WRITABLE, detail);
  return MakeStatus(ErrorCode::OK, "");
}

// Signs a digest computed elsewhere: the source holds the raw digest bytes, not a document, and
// the target receives the signature as the session returns it, with no CMS around it.
CSignatureStatus CSignatureProvider::signDigest(const wxString& source, const OutputTarget& target,
                                                const CSignatureDescriptor& d,
                                                CSignSession* session) {
  if (d.isTimestampedSignature())
    LOG4CXX_WARN(Log(), "a digest signature carries no time stamp; the time-stamp bit is ignored");
  const EVP_MD* md = HashAlgo::ToMd(d.getSignatureHashAlgo());
  std::vector<unsigned char> digest;
  bool tooLarge = false;
  // EVP_MAX_MD_SIZE is the longest digest OpenSSL produces, so a longer file cannot be a digest
  // and is reported as a length error, not as unreadable.
  if (!helperio::ReadSmallFile(ossl::ToPath(source), EVP_MAX_MD_SIZE, digest, nullptr, &tooLarge)) {
    if (tooLarge)
      return MakeStatus(ErrorCode::DIGEST_LENGTH_MISMATCH, "the digest file is too long");
    return MakeStatus(ErrorCode::SOURCE_NOT_READABLE, ossl::ToPath(source));
  }
  // For SHA-256 the file must have exactly 32 bytes; the same digest written out as 64 hex digits
  // is refused.
  if (digest.size() != static_cast<size_t>(EVP_MD_get_size(md)))
    return MakeStatus(ErrorCode::DIGEST_LENGTH_MISMATCH,
                      std::to_string(digest.size()) + " bytes for " +
                          HashAlgo::Name(d.getSignatureHashAlgo()));
  std::vector<unsigned char> signature;
  std::string detail;
  int rc = session->impl()->signDigest(md, digest.data(), digest.size(), &signature, &detail);
  if (rc != ErrorCode::OK) return MakeStatus(rc, detail);
  if (!helperio::WriteOutputFile(target, signature.data(), signature.size(), &detail))
    return MakeStatus(ErrorCode::TARGET_NOT_WRITABLE, detail);
  return MakeStatus(ErrorCode::OK, "");
}

}  // namespace core
}  // namespace ostrelapi
