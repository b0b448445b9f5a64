// Proxy settings for the library's outgoing HTTP requests (time-stamp
// service, OCSP responders, CRL downloads).
#ifndef OSTRELAPI_CORE_CPROXYSETTINGS_H
#define OSTRELAPI_CORE_CPROXYSETTINGS_H

#include <wx/string.h>

namespace ostrelapi {
namespace core {

class CProxySettings {
 public:
  // Which requests the proxy applies to. The type words are "BOTH",
  // "OPENSSL" and "WINDOWS"; all three mean the same on this platform: every
  // request of the library goes through the proxy.
  enum ProxyType { PROXY_BOTH = 0, PROXY_OPENSSL = 1, PROXY_WINDOWS = 2 };

  // Not activated, type BOTH, no host, port 0, no credentials, no user agent.
  CProxySettings();
  // A copy of *other; a null pointer gives the defaults.
  explicit CProxySettings(const CProxySettings* other);
  virtual ~CProxySettings();

  bool isActivated() const { return activated_; }
  void setActivated(bool activated) { activated_ = activated; }

  ProxyType getProxyType() const { return type_; }
  void setProxyType(ProxyType type) { type_ = type; }
  // The type word ("BOTH", "OPENSSL", "WINDOWS").
  wxString getProxyTypeEncoded() const;
  // Takes a type word, case-insensitively; an unknown word gives BOTH.
  void setProxyTypeDecoded(wxString word);

  wxString getHost() const { return host_; }
  void setHost(wxString host) { host_ = host; }
  int getPort() const { return port_; }
  void setPort(int port) { port_ = port; }
  wxString getUsername() const { return username_; }
  void setUsername(wxString username) { username_ = username; }
  // Clear text; never log it.
  wxString getPassword() const { return password_; }
  void setPassword(wxString password) { password_ = password; }
  wxString getUseragent() const { return useragent_; }
  void setUseragent(wxString useragent) { useragent_ = useragent; }

  // Whether this platform's proxy support takes credentials and a user
  // agent (it does: libcurl passes both).
  static bool supportsUsernamePassword() { return true; }
  static bool supportsUserAgent() { return true; }

 private:
  bool activated_ = false;
  ProxyType type_ = PROXY_BOTH;
  wxString host_;
  int port_ = 0;
  wxString username_;
  wxString password_;
  wxString useragent_;
};

}  // namespace core
}  // namespace ostrelapi

#endif
