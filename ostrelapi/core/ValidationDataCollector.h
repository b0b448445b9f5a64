// Gathers the validation data of a new PDF signature for its /DSS: the
// certificates of the signer's and the time-stamp signer's chains and, for
// each certificate below a root, an OCSP response from the responders its
// authority-information-access extension names or, failing that, a CRL
// from its CRL distribution points, fetched with net::HttpClient (http and
// https only) through the provider's proxy.
//
// Every fetched answer is checked before it is kept: an OCSP response must
// be successful, answer for the certificate (with the request's nonce when
// the responder echoes one) and be signed by the issuer or a responder the
// issuer authorised (found in the response or among the candidates); a CRL
// must be signed by the issuer, with a key allowed to sign CRLs; both must
// hold at the signature's time (its time stamp's, else now; within the
// allowed clock skew for their issue, ValidationDataCheck.h). A certificate the
// answer calls revoked stops the collection (CERTIFICATE_REVOKED); one
// that names revocation services of which none gives a usable answer stops
// it too (VALIDATION_DATA_UNAVAILABLE). A certificate without such services
// contributes only itself. Internal; one object per signature.
#ifndef OSTRELAPI_CORE_VALIDATIONDATACOLLECTOR_H
#define OSTRELAPI_CORE_VALIDATIONDATACOLLECTOR_H

#include <openssl/x509.h>

#include <ctime>
#include <string>
#include <vector>

#include "ostrelapi/core/CProxySettings.h"
#include "ostrelapi/core/OpenSslUtil.h"
#include "ostrelapi/pdf/SignTypes.h"

namespace ostrelapi {
namespace core {

class ValidationDataCollector {
 public:
  // `proxy` is copied (null: none); `timeoutSeconds` applies per request,
  // each of which ends within a second of `stop` (borrowed for the
  // collector's life).
  ValidationDataCollector(const CProxySettings* proxy, int timeoutSeconds, const StopToken& stop);

  // Certificates that may be issuers (CMS certificates, the CA path's);
  // the references are the collector's own.
  void addCandidates(STACK_OF(X509) * certificates);

  // Adds `leaf` with its chain as far as the candidates reach: the leaf and
  // its revocation data always; with `withCaCertificates` also the CA
  // certificates and the revocation data of the CAs below the root.
  // Returns 0, or CERTIFICATE_REVOKED / VALIDATION_DATA_UNAVAILABLE with
  // `detail`.
  int add(X509* leaf, bool withCaCertificates, std::string* detail);

  // The signer's (first signer's) certificate of a DER CMS SignedData, and
  // of the time-stamp token in its unsigned attributes, are added as by
  // add(), their revocation data judged at the signature's time
  // (SignatureTime); the CMS's and the token's certificates serve as
  // candidates.
  int addSignature(const pdf::Bytes& cmsDer, bool withCaCertificates, std::string* detail);

  const pdf::ValidationData& data() const { return data_; }
  // The certificates that may be issuers (the collector's own references).
  STACK_OF(X509) * candidates() const { return candidates_.get(); }

 private:
  X509* issuerOf(X509* cert) const;
  int revocation(X509* cert, X509* issuer, std::string* detail);
  int fetchOcsp(X509* cert, X509* issuer, const std::string& url, std::string* detail);
  int fetchCrl(X509* cert, X509* issuer, const std::string& url, std::string* detail);
  void keepCertificate(X509* cert);
  static void keep(std::vector<pdf::Bytes>* list, const pdf::Bytes& der);

  CProxySettings proxy_;
  const StopToken& stop_;
  int timeoutSeconds_;
  time_t at_;  // the time the revocation data must hold at
  ossl::CertStack candidates_;
  std::vector<pdf::Bytes> checked_;  // certificates whose revocation data is in
  pdf::ValidationData data_;
};

}  // namespace core
}  // namespace ostrelapi

#endif
