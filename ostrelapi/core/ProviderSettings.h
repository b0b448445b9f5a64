// A snapshot of one provider's settings, taken under its lock so that a
// long operation works with consistent values. Internal.
#ifndef OSTRELAPI_CORE_PROVIDERSETTINGS_H
#define OSTRELAPI_CORE_PROVIDERSETTINGS_H

#include <openssl/crypto.h>

#include <string>

#include "ostrelapi/core/CProxySettings.h"
#include "ostrelapi/core/CSignatureProvider.h"

namespace ostrelapi {
namespace core {

struct CSignatureProvider::Settings {
  int cspMode = 0;
  int readerId = 0;
  int slotId = 0;
  int certId = 0;
  std::string p12File;
  std::string p12Password;
  int hashAlgo = 1;
  bool addChain = false;
  std::string caPath;
  std::string issuerPath;
  CProxySettings proxy;
  int networkTimeout = 30;
  std::string cardModule;
  std::string storeModule;

  ~Settings() {
    if (!p12Password.empty()) OPENSSL_cleanse(&p12Password[0], p12Password.size());
  }
  // The module of the current device mode (0 or 1).
  const std::string& module() const { return cspMode == CSP_SMARTCARD ? cardModule : storeModule; }
};

}  // namespace core
}  // namespace ostrelapi

#endif
