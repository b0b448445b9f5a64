/*
 * Collects a signature's certificates with the OCSP responses or CRLs that vouch for them.
 * addSignature decodes the CMS, sets the time the data must hold at and hands the signer, then the
 * time stamp's signer, to add, which climbs the chain through issuerOf. For each certificate,
 * revocation tries the OCSP addresses and then the CRL addresses, and an answer enters data_ only
 * after its check returned OK. Candidates and at_ are read during that climb, so both must be in
 * place before add runs. A call that fails leaves in data_ what was gathered until then.
 */
#include "ostrelapi/core/ValidationDataCollector.h"

#include <log4cxx/logger.h>
#include <openssl/cms.h>
#include <openssl/err.h>
#include <openssl/ocsp.h>
#include <openssl/x509v3.h>

#include <algorithm>

#include "ostrelapi/core/ErrorCodes.h"
#include "ostrelapi/core/Limits.h"
#include "ostrelapi/core/ValidationDataCheck.h"
#include "ostrelapi/net/HttpClient.h"

namespace ostrelapi {
namespace core {

namespace {

using pdf::Bytes;

log4cxx::LoggerPtr Log() { return log4cxx::Logger::getLogger("ostrelapi.ValidationDataCollector"); }

// One deleter for three OpenSSL types, chosen by the pointer's type. The address list needs
// X509_email_free, which releases the strings as well as the stack.
struct OcspFree {
  void operator()(OCSP_REQUEST* p) const { OCSP_REQUEST_free(p); }
  void operator()(STACK_OF(OPENSSL_STRING) * p) const { X509_email_free(p); }
  void operator()(STACK_OF(DIST_POINT) * p) const { CRL_DIST_POINTS_free(p); }
};
template <typename T>
using Own = std::unique_ptr<T, OcspFree>;

std::vector<std::string> OcspUrls(X509* cert) {
  std::vector<std::string> urls;
  Own<STACK_OF(OPENSSL_STRING)> list(X509_get1_ocsp(cert));
  // The list is null when the certificate names no responder. The strings are copied because the
  // list is freed on return.
  for (int i = 0; list && i < sk_OPENSSL_STRING_num(list.get()); ++i)
    urls.push_back(sk_OPENSSL_STRING_value(list.get(), i));
  return urls;
}

std::vector<std::string> CrlUrls(X509* cert) {
  std::vector<std::string> urls;
  Own<STACK_OF(DIST_POINT)> points(static_cast<STACK_OF(DIST_POINT)*>(
      X509_get_ext_d2i(cert, NID_crl_distribution_points, nullptr, nullptr)));
  for (int i = 0; points && i < sk_DIST_POINT_num(points.get()); ++i) {
    DIST_POINT* dp = sk_DIST_POINT_value(points.get(), i);
    // Type 0 is a full name; a name relative to the CRL issuer (type 1) holds no address to fetch
    // from.
    if (dp->distpoint == nullptr || dp->distpoint->type != 0) continue;
    GENERAL_NAMES* names = dp->distpoint->name.fullname;
    for (int k = 0; k < sk_GENERAL_NAME_num(names); ++k) {
      GENERAL_NAME* name = sk_GENERAL_NAME_value(names, k);
      if (name->type != GEN_URI) continue;
      const ASN1_IA5STRING* uri = name->d.uniformResourceIdentifier;
      // The length is passed along since an ASN.1 string need not end with a zero byte.
      urls.emplace_back(reinterpret_cast<const char*>(uri->data), static_cast<size_t>(uri->length));
    }
  }
  return urls;
}

// The signer's certificate of a SignedData among `certs`.
X509* SignerOf(CMS_ContentInfo* cms, STACK_OF(X509) * certs) {
  // Only the first signer is looked at. The result is borrowed from `certs` and must not outlive
  // that stack.
  STACK_OF(CMS_SignerInfo)* infos = CMS_get0_SignerInfos(cms);
  if (infos == nullptr || sk_CMS_SignerInfo_num(infos) < 1) return nullptr;
  CMS_SignerInfo* si = sk_CMS_SignerInfo_value(infos, 0);
  for (int i = 0; certs != nullptr && i < sk_X509_num(certs); ++i)
    if (CMS_SignerInfo_cert_cmp(si, sk_X509_value(certs, i)) == 0) return sk_X509_value(certs, i);
  return nullptr;
}

}  // namespace

// The time starts as now, which holds for a direct add; addSignature replaces it.
ValidationDataCollector::ValidationDataCollector(const CProxySettings* proxy, int timeoutSeconds,
                                                 const StopToken& stop)
    : proxy_(proxy),
      stop_(stop),
      timeoutSeconds_(timeoutSeconds),
      at_(std::time(nullptr)),
      candidates_(sk_X509_new_null()) {}

void ValidationDataCollector::addCandidates(STACK_OF(X509) * certificates) {
  AppendCertificates(candidates_.get(), certificates);
}

X509* ValidationDataCollector::issuerOf(X509* cert) const { return IssuerAmong(candidates_.get(), cert); }

// Compares whole encodings, so a CA shared by the signer's and the time stamp's chains is stored
// once. An empty encoding is not stored.
void ValidationDataCollector::keep(std::vector<Bytes>* list, const Bytes& der) {
  if (!der.empty() && std::find(list->begin(), list->end(), der) == list->end()) list->push_back(der);
}

void ValidationDataCollector::keepCertificate(X509* cert) { keep(&data_.certificates, ossl::CertDer(cert)); }

int ValidationDataCollector::add(X509* leaf, bool withCaCertificates, std::string* detail) {
  X509* cert = leaf;
  for (int depth = 0; cert != nullptr && depth < ostrelapi::Limits::kMaxChainLinks; ++depth) {
    keepCertificate(cert);
    if (IsSelfIssued(cert)) break;
    X509* issuer = issuerOf(cert);
    int rc = revocation(cert, issuer, detail);
    // An unknown issuer ends the climb without an error only when the certificate names no
    // revocation service; otherwise the error comes from here.
    if (rc != ErrorCode::OK) return rc;
    if (!withCaCertificates) break;
    cert = issuer;
  }
  return ErrorCode::OK;
}

int ValidationDataCollector::addSignature(const Bytes& cmsDer, bool withCaCertificates, std::string* detail) {
  const unsigned char* p = cmsDer.data();
  // Decoding moves the pointer it is given, hence the separate `p`.
  ossl::Ptr<CMS_ContentInfo> cms(d2i_CMS_ContentInfo(nullptr, &p, static_cast<long>(cmsDer.size())));
  if (!cms) {
    *detail = "the signature cannot be read: " + ossl::TakeErrors();
    return ErrorCode::SIGNING_FAILED;
  }
  ossl::CertStack certs(CMS_get1_certs(cms.get()));
  // Must come before add, which finds issuers only among the candidates.
  addCandidates(certs.get());
  X509* signer = SignerOf(cms.get(), certs.get());
  if (signer == nullptr) {
    *detail = "the signature does not carry its signer's certificate";
    return ErrorCode::SIGNING_FAILED;
  }
  CMS_SignerInfo* si = sk_CMS_SignerInfo_value(CMS_get0_SignerInfos(cms.get()), 0);
  // Set before add, since fetchOcsp and fetchCrl judge their answers at this time. It also applies
  // to the time stamp's signer below.
  at_ = SignatureTime(si);
  int rc = add(signer, withCaCertificates, detail);
  if (rc != ErrorCode::OK) return rc;

  // The signature time stamp's signer, when there is one.
  const ASN1_STRING* der = ossl::TimestampTokenDer(si);
  if (der == nullptr) return ErrorCode::OK;
  const unsigned char* t = der->data;
  ossl::Ptr<CMS_ContentInfo> token(d2i_CMS_ContentInfo(nullptr, &t, der->length));
  if (!token) {
    // An unreadable token counts as no time stamp. Its errors are cleared so that they do not turn
    // up in the message of a later, unrelated failure.
    ERR_clear_error();
    return ErrorCode::OK;
  }
  ossl::CertStack tokenCerts(CMS_get1_certs(token.get()));
  addCandidates(tokenCerts.get());
  X509* tsa = SignerOf(token.get(), tokenCerts.get());
  return tsa != nullptr ? add(tsa, withCaCertificates, detail) : ErrorCode::OK;
}

int ValidationDataCollector::revocation(X509* cert, X509* issuer, std::string* detail) {
  const Bytes der = ossl::CertDer(cert);
  // Only certificates with a usable answer are listed here, so one met again in the second chain
  // costs no further request.
  if (std::find(checked_.begin(), checked_.end(), der) != checked_.end()) return ErrorCode::OK;
  const std::vector<std::string> ocsp = OcspUrls(cert);
  const std::vector<std::string> crl = CrlUrls(cert);
  // Tested before the issuer, so a certificate without services passes even when its issuer is
  // unknown.
  if (ocsp.empty() && crl.empty()) return ErrorCode::OK;
  if (issuer == nullptr) {
    *detail = "the issuer of " + SubjectLine(cert) + " is not known";
    return ErrorCode::VALIDATION_DATA_UNAVAILABLE;
  }
  // Gathers the reasons of both rounds, so the final message names every address tried, as in
  // "url1: why1; url2: why2".
  std::string failures;
  auto tryEach = [&](const std::vector<std::string>& urls, bool isOcsp) {
    for (const std::string& url : urls) {
      std::string why;
      int rc = isOcsp ? fetchOcsp(cert, issuer, url, &why) : fetchCrl(cert, issuer, url, &why);
      // Revoked is as final as good: no further address is asked, so a later source cannot
      // override it.
      if (rc == ErrorCode::OK || rc == ErrorCode::CERTIFICATE_REVOKED) {
        if (rc != ErrorCode::OK) *detail = why;
        return rc;
      }
      LOG4CXX_INFO(Log(), "no validation data from " << url << ": " << why);
      failures += (failures.empty() ? "" : "; ") + url + ": " + why;
    }
    return static_cast<int>(ErrorCode::VALIDATION_DATA_UNAVAILABLE);
  };
  int rc = tryEach(ocsp, true);
  // Also reached when there is no OCSP address, as tryEach then returns this code for the empty
  // list.
  if (rc == ErrorCode::VALIDATION_DATA_UNAVAILABLE) rc = tryEach(crl, false);
  if (rc == ErrorCode::OK) checked_.push_back(der);
  if (rc == ErrorCode::VALIDATION_DATA_UNAVAILABLE) *detail = SubjectLine(cert) + ": " + failures;
  return rc;
}

int ValidationDataCollector::fetchOcsp(X509* cert, X509* issuer, const std::string& url,
                                       std::string* detail) {
  Own<OCSP_REQUEST> request(OCSP_REQUEST_new());
  // The null digest selects SHA-1 for the hashes that identify the certificate in the request.
  OCSP_CERTID* id = OCSP_cert_to_id(nullptr, cert, issuer);
  // On success the request owns `id`; on failure it is still ours and must be freed here.
  if (!request || id == nullptr || OCSP_request_add0_id(request.get(), id) == nullptr) {
    if (id != nullptr) OCSP_CERTID_free(id);
    *detail = "the OCSP request cannot be built: " + ossl::TakeErrors();
    return ErrorCode::VALIDATION_DATA_UNAVAILABLE;
  }
  // A null value with length -1 asks for a random nonce of default length. CheckOcspResponse gets
  // the request to compare it with the one in the answer.
  OCSP_request_add1_nonce(request.get(), nullptr, -1);
  unsigned char* der = nullptr;
  // With `der` null, OpenSSL allocates the output buffer, which then has to be released with
  // OPENSSL_free.
  int derLength = i2d_OCSP_REQUEST(request.get(), &der);
  if (derLength <= 0) {
    *detail = "the OCSP request cannot be encoded";
    return ErrorCode::VALIDATION_DATA_UNAVAILABLE;
  }
  net::HttpClient http(&proxy_, stop_);
  http.setTimeoutSeconds(timeoutSeconds_);
  http.setMaxResponseBytes(1024 * 1024);
  net::HttpClient::Response response;
  bool sent =
      http.post(url, "application/ocsp-request", der, static_cast<size_t>(derLength), &response, detail);
  // Freed before the result is looked at, so that no return below leaks it.
  OPENSSL_free(der);
  if (!sent) return ErrorCode::VALIDATION_DATA_UNAVAILABLE;
  if (response.status != 200) {
    *detail = "HTTP status " + std::to_string(response.status);
    return ErrorCode::VALIDATION_DATA_UNAVAILABLE;
  }
  const int rc = CheckOcspResponse(response.body, cert, issuer, candidates_.get(), request.get(), at_, detail);
  if (rc != ErrorCode::OK) return rc;
  // Reached for the status good only; a revoked answer stops the collection and is not stored.
  keep(&data_.ocspResponses, response.body);
  return ErrorCode::OK;
}

int ValidationDataCollector::fetchCrl(X509* cert, X509* issuer, const std::string& url, std::string* detail) {
  net::HttpClient http(&proxy_, stop_);
  http.setTimeoutSeconds(timeoutSeconds_);
  net::HttpClient::Response response;
  if (!http.get(url, &response, detail)) return ErrorCode::VALIDATION_DATA_UNAVAILABLE;
  if (response.status != 200) {
    *detail = "HTTP status " + std::to_string(response.status);
    return ErrorCode::VALIDATION_DATA_UNAVAILABLE;
  }
  Bytes crl;
  const int rc = CheckCrl(response.body, cert, issuer, at_, &crl, detail);
  if (rc != ErrorCode::OK) return rc;
  // Stores the DER that CheckCrl hands back, not the body received, which may be PEM.
  keep(&data_.crls, crl);
  return ErrorCode::OK;
}

}  // namespace core
}  // namespace ostrelapi
