/*
 * Converts the proxy type to and from its settings word and copies settings from an optional
 * pointer.
 */
#include "ostrelapi/core/CProxySettings.h"

namespace ostrelapi {
namespace core {

CProxySettings::CProxySettings() = default;

CProxySettings::CProxySettings(const CProxySettings* other) {
  if (other != nullptr) *this = *other;
}

CProxySettings::~CProxySettings() = default;

wxString CProxySettings::getProxyTypeEncoded() const {
  switch (type_) {
    case PROXY_OPENSSL:
      return "OPENSSL";
    case PROXY_WINDOWS:
      return "WINDOWS";
    case PROXY_BOTH:
    // A number outside the enum reads as BOTH, just as an unknown word does in
    // setProxyTypeDecoded.
    default:
      return "BOTH";
  }
}

void CProxySettings::setProxyTypeDecoded(wxString word) {
  word.MakeUpper();
  if (word == "OPENSSL")
    type_ = PROXY_OPENSSL;
  else if (word == "WINDOWS")
    type_ = PROXY_WINDOWS;
  else
    type_ = PROXY_BOTH;
}

}  // namespace core
}  // namespace ostrelapi
