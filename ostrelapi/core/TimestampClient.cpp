/*
 * Obtains a time stamp for a digest the caller has already computed: it builds a request with a
 * fresh nonce, posts it over HTTP and checks the answer against that same request. The request
 * object stays alive to the end because the final check takes its expected imprint and nonce from
 * it. Each stage has its own error code, and the outputs are written only after all checks have
 * passed.
 */
#include "ostrelapi/core/TimestampClient.h"

#include <log4cxx/logger.h>
#include <openssl/err.h>
#include <openssl/rand.h>
#include <openssl/ts.h>

#include "ostrelapi/core/ErrorCodes.h"
#include "ostrelapi/core/OpenSslUtil.h"
#include "ostrelapi/core/TimestampVerifier.h"
#include "ostrelapi/net/HttpClient.h"

namespace ostrelapi {
namespace core {

namespace {

log4cxx::LoggerPtr Log() { return log4cxx::Logger::getLogger("ostrelapi.TimestampClient"); }

// A URL may carry "user:password@"; that part never reaches a log.
std::string WithoutCredentials(const std::string& url) {
  size_t scheme = url.find("://");
  size_t start = scheme == std::string::npos ? 0 : scheme + 3;
  size_t at = url.find('@', start);
  size_t slash = url.find('/', start);
  // An "@" counts as the end of credentials only before the first slash of the rest: "u:p@host/ts"
  // becomes "***@host/ts", while "host/a@b" is returned unchanged.
  if (at == std::string::npos || (slash != std::string::npos && at > slash)) return url;
  return url.substr(0, start) + "***@" + url.substr(at + 1);
}

}  // namespace

TimestampClient::TimestampClient(const wxString& url, const CProxySettings* proxy, const StopToken& stop)
    : url_(url), proxy_(proxy), stop_(stop) {}

int TimestampClient::request(const EVP_MD* md, const unsigned char* imprint, size_t length,
                             std::vector<unsigned char>* response,
                             std::vector<unsigned char>* token, std::string* detail) const {
  if (url_.empty()) return ErrorCode::TSA_URL_MISSING;
  ERR_clear_error();

  ossl::Ptr<TS_REQ> req(TS_REQ_new());
  ossl::Ptr<TS_MSG_IMPRINT> messageImprint(TS_MSG_IMPRINT_new());
  ossl::Ptr<X509_ALGOR> algorithm(X509_ALGOR_new());
  unsigned char nonceBytes[8];
  BIGNUM* nonceBn = nullptr;
  ossl::Ptr<ASN1_INTEGER> nonce;
  // The nonce ties the answer to this request, so an old response cannot be taken for a new one.
  // If random bytes or a conversion fail, nonce stays null and the test below stops the request.
  if (RAND_bytes(nonceBytes, sizeof nonceBytes) == 1 &&
      (nonceBn = BN_bin2bn(nonceBytes, sizeof nonceBytes, nullptr)) != nullptr)
    nonce.reset(BN_to_ASN1_INTEGER(nonceBn, nullptr));
  BN_free(nonceBn);
  if (algorithm) X509_ALGOR_set_md(algorithm.get(), md);
  // The setters store copies, so the smart pointers keep their own objects. Setting cert_req to 1
  // asks the authority to include its certificate, which the signature check later needs.
  if (!req || !messageImprint || !algorithm || !nonce || TS_REQ_set_version(req.get(), 1) != 1 ||
      TS_MSG_IMPRINT_set_algo(messageImprint.get(), algorithm.get()) != 1 ||
      TS_MSG_IMPRINT_set_msg(messageImprint.get(), const_cast<unsigned char*>(imprint),
                             static_cast<int>(length)) != 1 ||
      TS_REQ_set_msg_imprint(req.get(), messageImprint.get()) != 1 ||
      TS_REQ_set_nonce(req.get(), nonce.get()) != 1 || TS_REQ_set_cert_req(req.get(), 1) != 1) {
    *detail = "the request cannot be built: " + ossl::TakeErrors();
    return ErrorCode::TSA_RESPONSE_INVALID;
  }
  std::vector<unsigned char> query = ossl::Der<TS_REQ, i2d_TS_REQ>(req.get());

  net::HttpClient http(&proxy_, stop_);
  http.setTimeoutSeconds(timeoutSeconds_);
  http.setMaxResponseBytes(1024 * 1024);
  net::HttpClient::Response answer;
  std::string error;
  const std::string url = ossl::ToUtf8(url_);
  LOG4CXX_DEBUG(Log(), "requesting a time stamp from " << WithoutCredentials(url));
  if (!http.post(url, "application/timestamp-query", query.data(), query.size(), &answer,
                 &error)) {
    *detail = error;
    return ErrorCode::TSA_NOT_REACHABLE;
  }
  if (answer.status != 200) {
    *detail = "HTTP status " + std::to_string(answer.status);
    return ErrorCode::TSA_HTTP_ERROR;
  }

  const unsigned char* p = answer.body.data();
  ossl::Ptr<TS_RESP> resp(d2i_TS_RESP(nullptr, &p, static_cast<long>(answer.body.size())));
  // The decoder moves p past what it consumed. If 2990 bytes of a 3000-byte body form the
  // response, the 10 left over make it invalid.
  if (!resp || p != answer.body.data() + answer.body.size()) {
    *detail = "the answer is not a time-stamp response";
    ERR_clear_error();
    return ErrorCode::TSA_RESPONSE_INVALID;
  }
  TS_STATUS_INFO* status = TS_RESP_get_status_info(resp.get());
  long granted = ASN1_INTEGER_get(TS_STATUS_INFO_get0_status(status));
  // In the time-stamp protocol 0 means granted and 1 granted with changes; other values carry no
  // usable token. The token is tested too because the format makes it optional.
  if ((granted != 0 && granted != 1) || TS_RESP_get_token(resp.get()) == nullptr) {
    *detail = "status " + std::to_string(granted);
    return ErrorCode::TSA_REJECTED;
  }

  // The nonce and imprint must be ours, and the token signed by a
  // certificate meant for time stamping.
  TS_VERIFY_CTX* ctx = TS_REQ_to_TS_VERIFY_CTX(req.get(), nullptr);
  int rc = ErrorCode::OK;
  if (ctx == nullptr) {
    rc = ErrorCode::TSA_RESPONSE_MISMATCH;
  } else {
    // A context made from a request covers version, imprint and nonce but not the signature, so
    // that check is added here.
    TS_VERIFY_CTX_add_flags(ctx, TS_VFY_SIGNATURE);
    // The context takes over the store and frees it with itself. The store is made from the token
    // alone, not from any setting of this client.
    TS_VERIFY_CTX_set_store(ctx, TimestampVerifier::OwnCertificates(TS_RESP_get_token(resp.get())));
    if (TS_RESP_verify_response(ctx, resp.get()) != 1) rc = ErrorCode::TSA_RESPONSE_MISMATCH;
    TS_VERIFY_CTX_free(ctx);
  }
  if (rc != ErrorCode::OK) {
    *detail = ossl::TakeErrors();
    return rc;
  }
  // Either output may be null when the caller does not want it. The response is kept byte for
  // byte, while the token is encoded again from the parsed structure.
  if (response != nullptr) *response = answer.body;
  if (token != nullptr) *token = ossl::Der<PKCS7, i2d_PKCS7>(TS_RESP_get_token(resp.get()));
  return ErrorCode::OK;
}

}  // namespace core
}  // namespace ostrelapi
