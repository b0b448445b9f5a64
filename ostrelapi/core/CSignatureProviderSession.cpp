/*
 * Opens signing sessions: finds the private key that belongs to a given certificate, in a PKCS#12
 * file or on a PKCS#11 token, and gathers the certificates stored beside it. The steps run from
 * cheap to costly, with the optional chain built before the key is asked for. Ordinary failures
 * still yield a session, closed and holding the error code and texts, so a caller has to look at
 * the session's state as well as test for null.
 */
#include <log4cxx/logger.h>
#include <openssl/crypto.h>
#include <openssl/err.h>

#include <algorithm>

#include "ostrelapi/core/CSignatureProvider.h"
#include "ostrelapi/core/CaStore.h"
#include "ostrelapi/core/ErrorCodes.h"
#include "ostrelapi/core/OpenSslUtil.h"
#include "ostrelapi/core/Pkcs12File.h"
#include "ostrelapi/core/ProviderSettings.h"
#include "ostrelapi/core/SignSessionImpl.h"

namespace ostrelapi {
namespace core {

namespace {

log4cxx::LoggerPtr Log() { return log4cxx::Logger::getLogger("ostrelapi.CSignSession"); }

// The slot whose token holds `cert`: where it was listed when that token
// is still there (slot ids move when tokens come and go), else the first
// token (of the configured reader, for a card) that has the certificate.
bool FindSlot(Pkcs11Module& module, const CSignatureProvider::Settings& s, const CCertRaw& cert,
              CK_SLOT_ID* slot) {
  const CCertRaw::Origin& origin = cert.getOrigin();
  std::vector<Pkcs11Module::Slot> slots = module.listSlots();
  // The serial must match too, as the same slot id may by now hold another card. A certificate
  // listed in slot 3 whose card now sits in slot 5 fails here and is found by the search below.
  for (const auto& candidate : slots)
    if (origin.slotKnown && candidate.id == origin.slotId && candidate.tokenPresent &&
        candidate.serial == origin.tokenSerial) {
      *slot = candidate.id;
      return true;
    }
  const unsigned char* der = cert.getCertblob();
  const size_t length = static_cast<size_t>(cert.getCertsize());
  for (size_t i = 0; i < slots.size(); ++i) {
    // readerId is a position in the slot list, not a slot id, so it is compared with i.
    if (s.cspMode == CSignatureProvider::CSP_SMARTCARD && static_cast<int>(i) != s.readerId)
      continue;
    if (!slots[i].tokenPresent) continue;
    std::vector<Pkcs11Module::Certificate> certs;
    // A token that cannot be listed is passed over, so that one faulty card does not end the
    // search.
    if (module.listCertificates(slots[i].id, false, &certs) != ErrorCode::OK) continue;
    for (const auto& c : certs)
      if (c.der.size() == length && std::equal(c.der.begin(), c.der.end(), der)) {
        *slot = slots[i].id;
        return true;
      }
  }
  return false;
}

// The certificates on the token in `slot` other than `signerDer`; an
// empty stack when they cannot be listed.
STACK_OF(X509) * TokenCertificates(Pkcs11Module& module, CK_SLOT_ID slot,
                                   const std::vector<unsigned char>& signerDer) {
  STACK_OF(X509)* out = sk_X509_new_null();
  std::vector<Pkcs11Module::Certificate> certs;
  if (out == nullptr || module.listCertificates(slot, false, &certs) != ErrorCode::OK) return out;
  for (const Pkcs11Module::Certificate& c : certs) {
    if (c.der == signerDer) continue;
    const unsigned char* p = c.der.data();
    X509* x = d2i_X509(nullptr, &p, static_cast<long>(c.der.size()));
    // A successful push hands the certificate to the stack; after a failed one it is still ours to
    // free. Blobs that do not parse are skipped, and the errors they leave in OpenSSL's queue are
    // cleared after the loop.
    if (x != nullptr && sk_X509_push(out, x) <= 0) X509_free(x);
  }
  ERR_clear_error();
  return out;
}

}  // namespace

// Null means a null certificate or an exception; other failures are recorded in the returned
// session.
CSignSession* CSignatureProvider::OpenSignSession(CCertRaw* certificate) {
  try {
    return openSession(certificate, nullptr);
  } catch (...) {
    return nullptr;
  }
}

// The PIN is passed by address, so an empty one still counts as given for a token, whereas for a
// PKCS#12 file it falls back to the configured password.
CSignSession* CSignatureProvider::OpenSignSessionSilent(CCertRaw* certificate,
                                                        const wxString& pin) {
  try {
    return openSession(certificate, &pin);
  } catch (...) {
    return nullptr;
  }
}

CSignSession* CSignatureProvider::openSession(CCertRaw* certificate, const wxString* pin) {
  LOG4CXX_DEBUG(Log(), "entering CSignatureProvider::OpenSignSession");
  if (certificate == nullptr) return nullptr;
  Settings s = snapshot();
  CSignSession* session = new CSignSession();
  CSignSession::Impl* im = session->impl();
  im->hashAlgo = s.hashAlgo;
  im->cspMode = s.cspMode;
  im->certificate = *certificate;

  // Closes what has been acquired so far, then records the error. It returns the session, so each
  // failing step can simply return its result.
  auto fail = [&](int code, const std::string& detail) {
    im->close();
    im->errorCode = code;
    im->errorDescription = MakeStatus(code, detail).getErrorDescription();
    im->errorDetail = ossl::FromUtf8(detail);
    return session;
  };

  if (certificate->isEmpty()) return fail(ErrorCode::NO_CERTIFICATE, "");
  // im->cert releases its reference when it is reset or destroyed, so it needs one of its own
  // beside the one held by the caller's certificate.
  X509_up_ref(certificate->getX509());
  im->cert.reset(certificate->getX509());

  // The chain first: a configuration error must not cost a PIN entry.
  if (s.addChain) {
    STACK_OF(X509)* chain = nullptr;
    std::string detail = "no CA path configured";
    int rc = s.caPath.empty() ? ErrorCode::CHAIN_NOT_BUILT
                              : CaStore::BuildChain(im->cert.get(), s.caPath, &chain, &detail);
    if (rc != ErrorCode::OK) {
      im->chainError = true;
      return fail(ErrorCode::CHAIN_NOT_BUILT, detail);
    }
    im->chain.reset(chain);
  }

  ossl::SecretText secret;
  if (pin != nullptr) secret.text = ossl::ToUtf8(*pin);
  std::string detail;
  if (s.cspMode == CSP_PKCS12) {
    EVP_PKEY* key = nullptr;
    X509* keyCert = nullptr;
    STACK_OF(X509)* others = nullptr;
    const std::string& password = !secret.text.empty() ? secret.text : s.p12Password;
    int rc = Pkcs12File::Load(s.p12File, password, &key, &keyCert, &others, &detail);
    if (rc != ErrorCode::OK) return fail(rc, detail);
    // Key and certificates go into the session before the comparison, so a mismatch leaves them to
    // the session's clean-up. keyCert is needed only for the comparison and is freed right after
    // it.
    im->key.reset(key);
    bool same = X509_cmp(keyCert, im->cert.get()) == 0;
    X509_free(keyCert);
    im->storeCertificates.reset(others);
    if (!same)
      return fail(ErrorCode::KEY_NOT_FOUND, "the PKCS#12 file's key belongs to another certificate");
  } else {
    std::shared_ptr<Pkcs11Module> module = Pkcs11Module::Get(s.module(), &detail);
    if (!module) return fail(ErrorCode::MODULE_NOT_LOADED, detail);
    CK_SLOT_ID slot = 0;
    if (!FindSlot(*module, s, *certificate, &slot))
      return fail(ErrorCode::TOKEN_NOT_FOUND, "no token holds the certificate");
    // The certificate's DER tells acquireKey which key is meant, and later keeps the signer out of
    // storeCertificates.
    std::vector<unsigned char> der(certificate->getCertblob(),
                                   certificate->getCertblob() + certificate->getCertsize());
    EVP_PKEY* key = nullptr;
    int rc = module->acquireKey(slot, der, pin != nullptr ? &secret.text : nullptr, &key, &detail);
    if (rc != ErrorCode::OK) return fail(rc, detail);
    // The session shares ownership of the module, which keeps it alive as long as the session
    // holds a key from it.
    im->module = module;
    im->slot = slot;
    im->tokenKey = key;
    im->storeCertificates.reset(TokenCertificates(*module, slot, der));
  }

  // Set only once the key is in place; every failure path returns before this.
  im->open = true;
  im->errorCode = ErrorCode::OK;
  im->errorDescription.clear();
  im->errorDetail.clear();
  im->startedAt = wxDateTime::Now();
  LOG4CXX_INFO(Log(), "signing session opened for "
                          << ossl::ToUtf8(certificate->getSignerCN()) << " (device mode "
                          << s.cspMode << ", chain of "
                          << session->getCertificateChainListSize() << ")");
  return session;
}

}  // namespace core
}  // namespace ostrelapi
