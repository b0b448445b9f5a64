// An OCSP responder and CRL distribution point of the test PKI's CA, for
// tests: a loopback HTTP responder (LoopbackHttpServer) that answers each
// POST to /ocsp with `openssl ocsp -index ... -reqin ... -respout ...`
// (signed by the CA) and each GET of /ca.crl with the CA's current CRL
// (DER). On construction it issues a signer whose certificate names this
// server in its authority information access and CRL distribution points;
// the index lists that signer as good until revokeSigner().
#ifndef TOL_TESTS_SUPPORT_OCSPSERVER_H
#define TOL_TESTS_SUPPORT_OCSPSERVER_H

#include <atomic>
#include <mutex>
#include <string>

#include "peers/LoopbackHttpServer.h"
#include "peers/TestPki.h"

namespace toltest {

class OcspServer {
 public:
  enum class Mode {
    Normal,     // the proper answer
    HttpError,  // HTTP 500
    Garbage     // 200 with bytes that are neither OCSP response nor CRL
  };

  explicit OcspServer(const TestPki& pki);
  OcspServer(const OcspServer&) = delete;
  OcspServer& operator=(const OcspServer&) = delete;

  std::string ocspUrl() const { return http_.base() + "/ocsp"; }
  std::string crlUrl() const { return http_.base() + "/ca.crl"; }

  // The signer issued for this server (serial unique to it) and its
  // PKCS#12 file (password: the test PKI's p12Password()).
  const TestPki::Identity& signer() const { return signer_; }
  std::string signerP12() const { return work_.file("ocspsigner.p12"); }

  // The signer is revoked from now on: OCSP answers "revoked" and the CRL
  // lists it.
  void revokeSigner();

  // The CA's current CRL (DER).
  std::string crl();

  void setOcspMode(Mode mode) { ocspMode_ = mode; }
  void setCrlMode(Mode mode) { crlMode_ = mode; }
  int ocspRequests() const { return ocspRequests_; }
  int crlRequests() const { return crlRequests_; }

 private:
  LoopbackHttpServer::Reply reply(const LoopbackHttpServer::Request& request);
  void writeIndex(bool revoked);

  const TestPki& pki_;
  TempDir work_;
  TestPki::Identity signer_;
  std::string expiry_;  // the signer's notAfter as the index wants it
  std::mutex mutex_;    // the index and the CRL against the server's use
  std::atomic<Mode> ocspMode_{Mode::Normal};
  std::atomic<Mode> crlMode_{Mode::Normal};
  std::atomic<int> ocspRequests_{0};
  std::atomic<int> crlRequests_{0};
  // Last: its thread uses the members above and stops first.
  LoopbackHttpServer http_;
};

}  // namespace toltest

#endif
