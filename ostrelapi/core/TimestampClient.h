// Asks an RFC 3161 time-stamp service for a time stamp over a digest, by
// HTTP POST (application/timestamp-query) through net::HttpClient, and
// checks the answer before handing it out: status granted, the imprint
// and nonce of the request, and the token's signature by a certificate
// inside it with the time-stamping purpose. Internal; one object per
// request or thread.
#ifndef OSTRELAPI_CORE_TIMESTAMPCLIENT_H
#define OSTRELAPI_CORE_TIMESTAMPCLIENT_H

#include <openssl/evp.h>
#include <wx/string.h>

#include <string>
#include <vector>

#include "ostrelapi/core/CProxySettings.h"
#include "ostrelapi/core/StopToken.h"

namespace ostrelapi {
namespace core {

class TimestampClient {
 public:
  // `proxy` is copied; null means none. The request ends within a second
  // of `stop` (borrowed for the client's life), as TSA_NOT_REACHABLE.
  TimestampClient(const wxString& url, const CProxySettings* proxy, const StopToken& stop);

  void setTimeoutSeconds(int seconds) { timeoutSeconds_ = seconds; }

  // A time stamp over `imprint` (a digest made with `md`). Returns 0 with
  // the whole TimeStampResp in `response` and its token (a CMS
  // ContentInfo) in `token` (either may be null), or TSA_URL_MISSING,
  // TSA_NOT_REACHABLE, TSA_HTTP_ERROR, TSA_RESPONSE_INVALID, TSA_REJECTED
  // or TSA_RESPONSE_MISMATCH with `detail`.
  int request(const EVP_MD* md, const unsigned char* imprint, size_t length,
              std::vector<unsigned char>* response, std::vector<unsigned char>* token,
              std::string* detail) const;

 private:
  wxString url_;
  CProxySettings proxy_;
  const StopToken& stop_;
  int timeoutSeconds_ = 30;
};

}  // namespace core
}  // namespace ostrelapi

#endif
