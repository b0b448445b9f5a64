// The inner state of a CSignSession and the two signing primitives every
// signature of the library goes through. Internal.
#ifndef OSTRELAPI_CORE_SIGNSESSIONIMPL_H
#define OSTRELAPI_CORE_SIGNSESSIONIMPL_H

#include <memory>
#include <string>
#include <vector>

#include "ostrelapi/core/CCertRaw.h"
#include "ostrelapi/core/CSignSession.h"
#include "ostrelapi/core/OpenSslUtil.h"
#include "ostrelapi/core/Pkcs11Module.h"

namespace ostrelapi {
namespace core {

struct CSignSession::Impl {
  bool open = false;
  int errorCode;
  wxString errorDescription;
  wxString errorDetail;
  wxDateTime startedAt;
  int hashAlgo = 1;
  bool chainError = false;
  int cspMode = 2;
  CCertRaw certificate;
  ossl::Ptr<X509> cert;           // the signer's certificate
  ossl::Ptr<EVP_PKEY> key;        // PKCS#12 key, or null for a token key
  EVP_PKEY* tokenKey = nullptr;   // from module->acquireKey
  ossl::CertStack chain;          // CA certificates to add; may be null
  // The key store's other certificates (the PKCS#12 file's, the token's):
  // issuers for the validation data, never added to a signature.
  ossl::CertStack storeCertificates;
  std::shared_ptr<Pkcs11Module> module;
  CK_SLOT_ID slot = 0;

  Impl();
  ~Impl();

  EVP_PKEY* signingKey() const { return tokenKey != nullptr ? tokenKey : key.get(); }
  bool onToken() const { return tokenKey != nullptr; }
  void close();

  // Signs `data` (hashed here with `md`): the form CMS signed attributes
  // are signed in. Returns 0 or an error code with `detail`; a card that
  // went away gives CARD_COMMUNICATION_LOST.
  int signMessage(const EVP_MD* md, const unsigned char* data, size_t length,
                  std::vector<unsigned char>* signature, std::string* detail);
  // Signs a digest computed elsewhere (PKCS#1 v1.5 with the DigestInfo of
  // `md` for RSA; ECDSA for EC keys).
  int signDigest(const EVP_MD* md, const unsigned char* digest, size_t length,
                 std::vector<unsigned char>* signature, std::string* detail);

 private:
  int failure(const char* what, std::string* detail);
};

}  // namespace core
}  // namespace ostrelapi

#endif
