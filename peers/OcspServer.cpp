/*
 * Answers status requests about one test signer by running the openssl command line on files in a
 * work folder. The constructor issues the signer and writes the CA configuration, the index and
 * the first CRL; revokeSigner later rewrites the last two. reply runs on the HTTP server's thread,
 * so mutex_ guards the files it shares with the other methods, while modes and counters are
 * atomic.
 */
#include "peers/OcspServer.h"

#include <ctime>
#include <stdexcept>

namespace toltest {

namespace {

void Run(const std::string& command) {
  std::string output;
  if (RunCommand(command, &output) != 0)
    throw std::runtime_error("OcspServer: '" + command + "' failed: " + output);
}

// "YYMMDDHHMMSSZ" of a time.
std::string IndexTime(std::time_t t) {
  struct tm tmv;
  gmtime_r(&t, &tmv);
  char buf[32];
  strftime(buf, sizeof buf, "%y%m%d%H%M%SZ", &tmv);
  return buf;
}

}  // namespace

OcspServer::OcspServer(const TestPki& pki)
    : pki_(pki),
      work_("tol-ocsp"),
      http_([this](const LoopbackHttpServer::Request& request) { return reply(request); }) {
  char serial[16];
  // The port makes the serial: 40000 is 0x9C40 and gives 5A9C40. Padding to four digits keeps the
  // count of hex digits even, which openssl wants in its index.
  snprintf(serial, sizeof serial, "5A%04X", static_cast<unsigned>(http_.port()) & 0xffff);
  signer_ = pki_.issueSigner(work_.path(), "ocspsigner", "OCSP Checked Signer", serial, ocspUrl(), crlUrl());
  // The signer is valid for ten years from now; the index only needs a
  // plausible expiry.
  expiry_ = IndexTime(std::time(nullptr) + 3650L * 24 * 3600);
  const std::string d = work_.path();
  WriteFile(d + "/crlnumber", "01\n");
  WriteFile(d + "/ca.cnf", "[ ca ]\ndefault_ca = c\n[ c ]\ndatabase = " + d + "/index.txt\ncrlnumber = " + d +
                               "/crlnumber\ncertificate = " + pki_.ca().cert + "\nprivate_key = " +
                               pki_.ca().key + "\ndefault_md = sha256\ndefault_crl_days = 1\n");
  // The HTTP thread has been running since the initializer list, so the first index is written
  // under the lock too.
  std::lock_guard<std::mutex> lock(mutex_);
  writeIndex(false);
}

void OcspServer::revokeSigner() {
  std::lock_guard<std::mutex> lock(mutex_);
  writeIndex(true);
}

std::string OcspServer::crl() {
  std::lock_guard<std::mutex> lock(mutex_);
  return ReadFile(work_.path() + "/ca.crl");
}

void OcspServer::writeIndex(bool revoked) {
  // The index holds one line of tab-separated fields. The revocation time is empty for V but keeps
  // its tab; for R it lies 60 seconds back, so it is already past when the CRL is made.
  const std::string d = work_.path();
  WriteFile(d + "/index.txt", std::string(revoked ? "R" : "V") + "\t" + expiry_ + "\t" +
                                  (revoked ? IndexTime(std::time(nullptr) - 60) : "") + "\t" +
                                  signer_.serial +
                                  "\tunknown\t/C=DE/O=Tollomar Test/CN=OCSP Checked Signer\n");
  Run("cd " + ShellQuote(d) + " && openssl ca -gencrl -config ca.cnf -out crl.pem 2>/dev/null" +
      " && openssl crl -in crl.pem -outform DER -out ca.crl");
}

LoopbackHttpServer::Reply OcspServer::reply(const LoopbackHttpServer::Request& request) {
  LoopbackHttpServer::Reply r;
  const bool ocsp = request.path == "/ocsp";
  if (!ocsp && request.path != "/ca.crl") {
    r.status = 404;
    return r;
  }
  (ocsp ? ocspRequests_ : crlRequests_)++;
  // The request has been counted by now, so forced failures count as well, while unknown paths do
  // not.
  const Mode mode = ocsp ? ocspMode_.load() : crlMode_.load();
  if (mode == Mode::HttpError) {
    r.status = 500;
    r.body = "failure";
    return r;
  }
  if (mode == Mode::Garbage) {
    r.body = "neither OCSP nor CRL";
    return r;
  }
  // Held until the answer is read back: the request and response files have fixed names, and the
  // index must not change while openssl reads it.
  std::lock_guard<std::mutex> lock(mutex_);
  const std::string d = work_.path();
  if (!ocsp) {
    r.contentType = "application/pkix-crl";
    r.body = ReadFile(d + "/ca.crl");
    return r;
  }
  r.contentType = "application/ocsp-response";
  WriteFile(d + "/request.der", request.body);
  std::string output;
  if (RunCommand("cd " + ShellQuote(d) + " && openssl ocsp -index index.txt -CA " +
                     ShellQuote(pki_.ca().cert) + " -rsigner " + ShellQuote(pki_.ca().cert) + " -rkey " +
                     ShellQuote(pki_.ca().key) + " -reqin request.der -respout response.der -ndays 1",
                 &output) != 0) {
    r.status = 500;
    r.body = output;
    return r;
  }
  r.body = ReadFile(d + "/response.der");
  return r;
}

}  // namespace toltest
