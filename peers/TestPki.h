// A small test PKI made with the openssl tool on first use and kept for the
// life of the test program (one temporary folder per process): a CA, a
// plain signer, a signer with EU qualified statements, a signer with the
// emailProtection purpose, a qualified seal (EC key), a time-stamp
// authority with the critical timeStamping purpose, a PKCS#12 file of the
// e-mail signer and a second, unrelated CA. Nothing of it is committed.
#ifndef TOL_TESTS_SUPPORT_TESTPKI_H
#define TOL_TESTS_SUPPORT_TESTPKI_H

#include <memory>
#include <string>

#include "peers/PeerSupport.h"

namespace toltest {

class TestPki {
 public:
  struct Identity {
    std::string cert;  // PEM
    std::string key;   // PEM, unencrypted PKCS#8
    std::string der;   // DER file of the certificate
    std::string serial;  // as set, upper-case hexadecimal
  };

  // The PKI of this process; made on the first call (throws when the
  // openssl tool fails).
  static const TestPki& Get();

  const std::string& dir() const { return dir_->path(); }
  const Identity& ca() const { return ca_; }
  // A folder holding only the CA certificate: a CA path.
  std::string caDir() const { return dir() + "/cadir"; }
  // A folder holding only an unrelated CA: chains cannot be built from it.
  std::string otherCaDir() const { return dir() + "/othercadir"; }
  const Identity& signer() const { return signer_; }
  const Identity& qcSigner() const { return qcSigner_; }
  const Identity& emailSigner() const { return emailSigner_; }
  const Identity& qcSeal() const { return qcSeal_; }
  const Identity& tsa() const { return tsa_; }
  // PKCS#12 of the e-mail signer with the CA certificate.
  std::string p12() const { return dir() + "/signer.p12"; }
  std::string p12Password() const { return P12Password(); }
  static std::string P12Password() { return "test-p12-password"; }
  // Names the cached key material; changes whenever it is made anew.
  static std::string CacheKey();
  // The configuration for `openssl ts -reply`.
  std::string tsaConfig() const { return dir() + "/tsa.cnf"; }

  // Issues a further RSA signer under the CA into `folder`: <name>.pem,
  // .key, .der and <name>.p12 (with the CA, password p12Password()), with
  // emailProtection and, when given, an OCSP responder URL (authority
  // information access) and a CRL distribution point. Throws on failure.
  Identity issueSigner(const std::string& folder, const std::string& name,
                       const std::string& commonName, const std::string& serialHex,
                       const std::string& ocspUrl, const std::string& crlUrl) const;

  // The bytes of a file.
  static std::string Bytes(const std::string& path) { return ReadFile(path); }

 private:
  TestPki();
  void make();

  std::unique_ptr<TempDir> dir_;
  Identity ca_, signer_, qcSigner_, emailSigner_, qcSeal_, tsa_;
};

}  // namespace toltest

#endif
