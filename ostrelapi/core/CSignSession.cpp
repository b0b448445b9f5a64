/*
 * Holds a session's key and signs with it, either over a whole message or over a digest computed
 * elsewhere. Both signing paths require an open session, use PKCS#1 v1.5 padding for RSA keys and
 * send OpenSSL errors through failure(), which turns them into an error code and a detail text.
 * The stored error counts only while the session is not open.
 */
#include "ostrelapi/core/CSignSession.h"

#include <openssl/err.h>
#include <openssl/rsa.h>

#include "ostrelapi/core/ErrorCodes.h"
#include "ostrelapi/core/SignSessionImpl.h"

namespace ostrelapi {
namespace core {

CSignSession::Impl::Impl()
    : errorCode(ErrorCode::SESSION_NOT_OPEN),
      errorDescription(DefaultErrorText(ErrorCode::SESSION_NOT_OPEN)) {}

CSignSession::Impl::~Impl() { close(); }

void CSignSession::Impl::close() {
  // The key goes back to its module before the pointer is cleared; a second close then finds null
  // and releases nothing twice.
  if (tokenKey != nullptr && module) module->releaseKey(slot, tokenKey);
  tokenKey = nullptr;
  key.reset();
  // A session that never opened keeps the reason it failed with; only one that was open changes to
  // SESSION_NOT_OPEN.
  if (open) {
    errorCode = ErrorCode::SESSION_NOT_OPEN;
    errorDescription = DefaultErrorText(ErrorCode::SESSION_NOT_OPEN);
  }
  open = false;
}

int CSignSession::Impl::failure(const char* what, std::string* detail) {
  unsigned long ckr = 0;
  std::string errors = Pkcs11Module::TakeErrors(&ckr);
  *detail = std::string(what) + (errors.empty() ? std::string() : ": " + errors);
  if (onToken() && module) {
    // A nonzero code from the module names the failure more precisely than SIGNING_FAILED, which
    // is the fallback.
    int lost = module->classifyFailure(slot, ckr);
    if (lost != 0) return lost;
  }
  return ErrorCode::SIGNING_FAILED;
}

int CSignSession::Impl::signMessage(const EVP_MD* md, const unsigned char* data, size_t length,
                                    std::vector<unsigned char>* signature, std::string* detail) {
  if (!open || signingKey() == nullptr) return ErrorCode::SESSION_NOT_OPEN;
  // Old entries in the thread's error queue would otherwise end up in the detail text of a later
  // failure.
  ERR_clear_error();
  ossl::Ptr<EVP_MD_CTX> ctx(EVP_MD_CTX_new());
  // Belongs to ctx once set, so it must not be freed separately.
  EVP_PKEY_CTX* pctx = nullptr;
  size_t len = 0;
  if (!ctx || EVP_DigestSignInit(ctx.get(), &pctx, md, nullptr, signingKey()) != 1)
    return failure("signing could not start", detail);
  if (EVP_PKEY_get_base_id(signingKey()) == EVP_PKEY_RSA &&
      EVP_PKEY_CTX_set_rsa_padding(pctx, RSA_PKCS1_PADDING) != 1)
    return failure("PKCS#1 v1.5 padding refused", detail);
  // With a null buffer this yields only the maximum size. An ECDSA P-256 signature may need up to
  // 72 bytes yet come out at 70, so the vector is cut to the real length after signing.
  if (EVP_DigestSign(ctx.get(), nullptr, &len, data, length) != 1)
    return failure("signature size unknown", detail);
  signature->resize(len);
  if (EVP_DigestSign(ctx.get(), signature->data(), &len, data, length) != 1)
    return failure("signing failed", detail);
  signature->resize(len);
  return ErrorCode::OK;
}

int CSignSession::Impl::signDigest(const EVP_MD* md, const unsigned char* digest, size_t length,
                                   std::vector<unsigned char>* signature, std::string* detail) {
  if (!open || signingKey() == nullptr) return ErrorCode::SESSION_NOT_OPEN;
  // A SHA-256 md accepts exactly 32 bytes; a 20-byte digest is refused before the key is used.
  if (length != static_cast<size_t>(EVP_MD_get_size(md))) return ErrorCode::DIGEST_LENGTH_MISMATCH;
  ERR_clear_error();
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(signingKey(), nullptr);
  size_t len = 0;
  int rc = ErrorCode::OK;
  if (ctx == nullptr || EVP_PKEY_sign_init(ctx) != 1 ||
      EVP_PKEY_CTX_set_signature_md(ctx, md) != 1) {
    rc = failure("signing could not start", detail);
  } else if (EVP_PKEY_get_base_id(signingKey()) == EVP_PKEY_RSA &&
             EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_PADDING) != 1) {
    rc = failure("PKCS#1 v1.5 padding refused", detail);
  } else if (EVP_PKEY_sign(ctx, nullptr, &len, digest, length) != 1) {
    rc = failure("signature size unknown", detail);
  } else {
    signature->resize(len);
    if (EVP_PKEY_sign(ctx, signature->data(), &len, digest, length) != 1)
      rc = failure("signing failed", detail);
    else
      signature->resize(len);
  }
  // Every branch above sets rc rather than returning, so the context is freed on success and
  // failure alike; null is allowed here.
  EVP_PKEY_CTX_free(ctx);
  return rc;
}

CSignSession::CSignSession() : impl_(std::make_unique<Impl>()) {}

CSignSession::~CSignSession() = default;

bool CSignSession::isSessionOpen() const { return impl_->open; }

bool CSignSession::isKeyOnDevice() const { return impl_->onToken(); }

void CSignSession::closeSession() { impl_->close(); }

wxDateTime CSignSession::getStartedAt() const { return impl_->startedAt; }

int CSignSession::getCertificateChainListSize() const {
  return impl_->chain ? sk_X509_num(impl_->chain.get()) : 0;
}

bool CSignSession::hasErrorOnBuildCertificateChain() const { return impl_->chainError; }

int CSignSession::getErrorCode() const { return impl_->open ? 0 : impl_->errorCode; }

wxString CSignSession::getErrorDescription() const {
  return impl_->open ? wxString() : impl_->errorDescription;
}

wxString CSignSession::getErrorDetail() const { return impl_->open ? wxString() : impl_->errorDetail; }

int CSignSession::getSignHashAlgo() const { return impl_->hashAlgo; }

const CCertRaw* CSignSession::getCertificate() const {
  // Points into the session's own state, so it must not be used after the session is deleted.
  return impl_->certificate.isEmpty() ? nullptr : &impl_->certificate;
}

}  // namespace core
}  // namespace ostrelapi
