// The trust service behind the fake gateway: a signer certificate of the
// test PKI issued for an OCSP responder (OcspServer), with an OCSP
// response and the CA's CRL fetched once per process, and CMS signatures
// over given digests made with CmsBuilder::SignDigest on a PKCS#12
// session. A second, unrelated signer serves forged signatures.
//
// sign may be called from any thread (one signature at a time).
#ifndef TOL_TESTS_SUPPORT_GATEWAYSIGNER_H
#define TOL_TESTS_SUPPORT_GATEWAYSIGNER_H

#include <climits>
#include <memory>
#include <mutex>
#include <string>

namespace toltest {

class TsaServer;

class GatewaySigner {
 public:
  enum class Cms {
    Good,         // over the digest, by the signer
    OtherDigest,  // over another digest
    OtherSigner,  // by a signer the certificate does not name
    TooBig,       // good, with a large unsigned attribute
    Timestamped   // good, with a signature time stamp (a TsaServer of its own)
  };

  // Opens the two sessions (throws when they cannot be opened).
  GatewaySigner();
  ~GatewaySigner();
  GatewaySigner(const GatewaySigner&) = delete;
  GatewaySigner& operator=(const GatewaySigner&) = delete;

  // A detached CMS (DER) for the message digest `digest` (SHA-256, -384 or
  // -512 by its length); empty when it cannot be made.
  std::string sign(const std::string& digest, Cms kind);

  // The signer's certificate, an OCSP response for it and the CA's CRL
  // (DER), and its names as the gateway reports them.
  static const std::string& certificate();
  static const std::string& ocspResponse();
  static const std::string& crl();
  // The CA's certificate (DER), which signs the OCSP responses.
  static const std::string& caCertificate();

  // The signer's revocation data made now and signed by the CA (DER; empty
  // when it cannot be made): a CRL that does not list the signer, and an
  // OCSP response that calls it good, carrying the CA's certificate only
  // `withCa`; with `revoked` both name the signer revoked (key
  // compromise). Issued `thisUpdate` seconds from now, the next issue due
  // `nextUpdate` seconds from now (kNoNextUpdate: none announced).
  static constexpr long kNoNextUpdate = LONG_MIN;
  static std::string crlAt(long thisUpdate, long nextUpdate, bool revoked = false);
  static std::string ocspResponseAt(long thisUpdate, long nextUpdate, bool withCa, bool revoked = false);

  // Validation data that does not belong to the signer (DER): another
  // certificate of the CA, an OCSP response of the CA about that other
  // certificate, one about the signer signed by an unrelated CA, and that
  // unrelated CA's CRL. Made on first use.
  static const std::string& otherCertificate();
  static const std::string& ocspResponseOfOther();
  static const std::string& ocspResponseForged();
  static const std::string& foreignCrl();
  static std::string subject();
  static std::string issuer();
  static std::string serial();

 private:
  struct Material;
  struct Forgeries;
  struct Session;
  static const Material& material();
  static const Forgeries& forgeries();

  std::mutex mutex_;
  std::unique_ptr<Session> own_;
  std::unique_ptr<Session> other_;
  // Started for the first time-stamped signature.
  std::unique_ptr<TsaServer> tsa_;
};

}  // namespace toltest

#endif
