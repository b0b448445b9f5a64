/*
 * Translates the API's hash identifiers into OpenSSL digests, display names and file hash ids, and
 * names back into identifiers; each function is a fixed mapping without state.
 */
#include "ostrelapi/core/HashAlgo.h"

namespace ostrelapi {
namespace core {
namespace HashAlgo {

const EVP_MD* ToMd(int id) {
  switch (id) {
    case SHA1:
      return EVP_sha1();
    case SHA256:
      return EVP_sha256();
    case SHA384:
      return EVP_sha384();
    case SHA512:
      return EVP_sha512();
    case RIPEMD160:
      return EVP_ripemd160();
    default:
      return nullptr;
  }
}

const char* Name(int id) {
  switch (id) {
    case SHA1:
      return "SHA-1";
    case SHA256:
      return "SHA-256";
    case SHA384:
      return "SHA-384";
    case SHA512:
      return "SHA-512";
    case RIPEMD160:
      return "RIPEMD-160";
    default:
      return nullptr;
  }
}

// Case, hyphens and outer blanks are evened out first: " sha-256 " becomes "SHA256" and gives 1. A
// blank inside, as in "SHA 256", stays and leads to -1. SHA1 is 0, so compare the result with -1
// instead of testing it for truth.
int FromName(const wxString& name) {
  wxString n = name.Upper();
  n.Replace("-", "");
  n.Trim(true).Trim(false);
  if (n == "SHA1") return SHA1;
  if (n == "SHA256") return SHA256;
  if (n == "SHA384") return SHA384;
  if (n == "SHA512") return SHA512;
  if (n == "RIPEMD160") return RIPEMD160;
  return -1;
}

bool IsSuitableForNewSignatures(int id) { return id == SHA256 || id == SHA384 || id == SHA512; }

int ToFileHashId(int id) {
  switch (id) {
    case SHA1:
      return 1;
    case SHA256:
      return 2;
    case SHA384:
      return 3;
    case SHA512:
      return 4;
    case RIPEMD160:
      return 6;
    default:
      return 0;
  }
}

}  // namespace HashAlgo
}  // namespace core
}  // namespace ostrelapi
