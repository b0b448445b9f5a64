#include "ostrelapi/net/HttpClient.h"

#include <curl/curl.h>

#include <mutex>

#include "ostrelapi/core/OpenSslUtil.h"

namespace ostrelapi {
namespace net {

namespace {

void GlobalInit() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct Sink {
  std::vector<unsigned char>* body;
  size_t limit;
  bool overflow = false;
};

size_t Write(char* data, size_t size, size_t count, void* user) {
  Sink* sink = static_cast<Sink*>(user);
  size_t n = size * count;
  if (sink->body->size() + n > sink->limit) {
    sink->overflow = true;
    return 0;  // makes libcurl stop with a write error
  }
  sink->body->insert(sink->body->end(), data, data + n);
  return n;
}

// libcurl asks at least once a second while it waits; non-zero ends the
// transfer.
int Progress(void* stop, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  return static_cast<const core::StopToken*>(stop)->stopped() ? 1 : 0;
}

std::string Utf8(const wxString& s) {
  wxScopedCharBuffer b = s.utf8_str();
  return std::string(b.data(), b.length());
}

}  // namespace

HttpClient::HttpClient(const core::CProxySettings* proxy, const core::StopToken& stop)
    : proxy_(proxy), stop_(stop) {}

bool HttpClient::post(const std::string& url, const std::string& contentType, const void* body,
                      size_t length, Response* response, std::string* error) const {
  return perform(url, &contentType, body, length, response, error);
}

bool HttpClient::get(const std::string& url, Response* response, std::string* error) const {
  return perform(url, nullptr, nullptr, 0, response, error);
}

bool HttpClient::perform(const std::string& url, const std::string* contentType, const void* body,
                         size_t length, Response* response, std::string* error) const {
  GlobalInit();
  *response = Response();
  CURL* curl = curl_easy_init();
  if (curl == nullptr) {
    *error = "no HTTP handle";
    return false;
  }
  char curlError[CURL_ERROR_SIZE] = {0};
  Sink sink{&response->body, maxResponseBytes_};
  curl_slist* headers = nullptr;
  const std::string proxyHost = Utf8(proxy_.getHost());
  const std::string proxyUser = Utf8(proxy_.getUsername());
  core::ossl::SecretText proxyPassword{Utf8(proxy_.getPassword())};
  const std::string userAgent = Utf8(proxy_.getUseragent());

  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT, static_cast<long>(timeoutSeconds_));
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, static_cast<long>(timeoutSeconds_));
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, curlError);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, Write);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &sink);
  curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, Progress);
  curl_easy_setopt(curl, CURLOPT_XFERINFODATA, const_cast<core::StopToken*>(&stop_));
  if (!userAgent.empty()) curl_easy_setopt(curl, CURLOPT_USERAGENT, userAgent.c_str());
  if (proxy_.isActivated() && !proxyHost.empty()) {
    curl_easy_setopt(curl, CURLOPT_PROXY, proxyHost.c_str());
    if (proxy_.getPort() > 0)
      curl_easy_setopt(curl, CURLOPT_PROXYPORT, static_cast<long>(proxy_.getPort()));
    if (!proxyUser.empty()) {
      curl_easy_setopt(curl, CURLOPT_PROXYUSERNAME, proxyUser.c_str());
      curl_easy_setopt(curl, CURLOPT_PROXYPASSWORD, proxyPassword.text.c_str());
    }
  } else {
    curl_easy_setopt(curl, CURLOPT_PROXY, "");
  }
  if (contentType != nullptr) {
    headers = curl_slist_append(headers, ("Content-Type: " + *contentType).c_str());
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(curl, CURLOPT_POST, 1L);
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body);
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(length));
  }

  CURLcode rc = curl_easy_perform(curl);
  bool ok = rc == CURLE_OK;
  if (ok) {
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &response->status);
    char* type = nullptr;
    if (curl_easy_getinfo(curl, CURLINFO_CONTENT_TYPE, &type) == CURLE_OK && type != nullptr)
      response->contentType = type;
  } else if (sink.overflow) {
    *error = "the response is larger than allowed";
  } else if (rc == CURLE_ABORTED_BY_CALLBACK) {
    *error = "stopped";
  } else {
    *error = curlError[0] != '\0' ? curlError : curl_easy_strerror(rc);
  }
  curl_slist_free_all(headers);
  curl_easy_cleanup(curl);
  return ok;
}

}  // namespace net
}  // namespace ostrelapi
