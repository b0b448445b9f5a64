#include <openssl/x509.h>

#include "ostrelapi/core/CSignatureProvider.h"

namespace ostrelapi {
namespace core {

int CSignatureProvider::getCertSSLRawLength(void* certificate) {
  if (certificate == nullptr) return 0;
  int len = i2d_X509(static_cast<X509*>(certificate), nullptr);
  return len < 0 ? 0 : len;
}

const unsigned char* CSignatureProvider::getCertSSLRaw(void* certificate) {
  if (certificate == nullptr) return nullptr;
  // The cached encoding lives as long as the certificate.
  X509* x = static_cast<X509*>(certificate);
  int len = i2d_X509(x, nullptr);
  if (len <= 0) return nullptr;
  // i2d_re_X509_tbs is not what we want; X509 keeps its DER when read from
  // DER, but a built certificate may not. Keep one encoding per certificate
  // in its ex_data so the pointer stays valid while the certificate lives.
  static int index = X509_get_ex_new_index(
      0, nullptr, nullptr, nullptr,
      [](void*, void* ptr, CRYPTO_EX_DATA*, int, long, void*) { OPENSSL_free(ptr); });
  auto* cached = static_cast<unsigned char*>(X509_get_ex_data(x, index));
  if (cached == nullptr) {
    unsigned char* der = nullptr;
    if (i2d_X509(x, &der) <= 0) return nullptr;
    X509_set_ex_data(x, index, der);
    cached = der;
  }
  return cached;
}

}  // namespace core
}  // namespace ostrelapi
