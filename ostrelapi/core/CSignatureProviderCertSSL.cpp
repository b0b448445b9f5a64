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
  X509* x = static_cast<X509*>(certificate);
  // The encoding is kept in the certificate's ex_data, so the pointer stays
  // valid exactly as long as the certificate and is freed with it.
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
