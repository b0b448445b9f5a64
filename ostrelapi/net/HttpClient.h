// A small HTTP client over libcurl for the library's outgoing requests
// (time-stamp services, OCSP responders, CRL downloads).
//
// Only http and https URLs are accepted and redirects are not followed.
// With activated proxy settings every request goes through that proxy;
// without, no proxy is used at all (proxy variables of the environment
// are ignored, so what the configuration says is what happens). TLS peers
// are verified against the system's trust store. Responses larger than
// the limit fail. A request ends within a second of the caller's stop
// (looked at while libcurl waits), as a failure. Each call uses its own
// connection, so one client may be used from several threads.
#ifndef OSTRELAPI_NET_HTTPCLIENT_H
#define OSTRELAPI_NET_HTTPCLIENT_H

#include <cstddef>
#include <string>
#include <vector>

#include "ostrelapi/core/CProxySettings.h"
#include "ostrelapi/core/StopToken.h"

namespace ostrelapi {
namespace net {

class HttpClient {
 public:
  struct Response {
    long status = 0;          // HTTP status code
    std::string contentType;  // as the server sent it; empty when none
    std::vector<unsigned char> body;
  };

  // Copies `proxy` (null: no proxy); `stop` is borrowed for the client's
  // life.
  HttpClient(const core::CProxySettings* proxy, const core::StopToken& stop);

  // Whole-request limit; default 30 seconds.
  void setTimeoutSeconds(int seconds) { timeoutSeconds_ = seconds; }
  // Default 16 MiB.
  void setMaxResponseBytes(size_t bytes) { maxResponseBytes_ = bytes; }

  // True when a response arrived (whatever its status); false with
  // `error` when the request could not be made or the answer was too big.
  bool post(const std::string& url, const std::string& contentType, const void* body,
            size_t length, Response* response, std::string* error) const;
  bool get(const std::string& url, Response* response, std::string* error) const;

 private:
  bool perform(const std::string& url, const std::string* contentType, const void* body,
               size_t length, Response* response, std::string* error) const;

  core::CProxySettings proxy_;
  const core::StopToken& stop_;
  int timeoutSeconds_ = 30;
  size_t maxResponseBytes_ = 16 * 1024 * 1024;
};

}  // namespace net
}  // namespace ostrelapi

#endif
