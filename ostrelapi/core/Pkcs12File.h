// Reads a PKCS#12 file: the private key, its certificate and the other
// certificates in the file. Internal; thread-safe.
#ifndef OSTRELAPI_CORE_PKCS12FILE_H
#define OSTRELAPI_CORE_PKCS12FILE_H

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <string>

namespace ostrelapi {
namespace core {

class Pkcs12File {
 public:
  // Returns 0 with new objects in *key, *cert (the key's certificate) and
  // *others (may be empty; never null on success), or PKCS12_NOT_READABLE
  // (missing, unreadable, refused by the configured-file opener, not
  // PKCS#12, no key) or PIN_INCORRECT (wrong password) with `detail`. The
  // file is read once through ConfiguredFile. Older files with legacy
  // ciphers are read too.
  static int Load(const std::string& path, const std::string& password, EVP_PKEY** key, X509** cert,
                  STACK_OF(X509) * *others, std::string* detail);
};

}  // namespace core
}  // namespace ostrelapi

#endif
