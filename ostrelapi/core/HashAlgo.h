// Hash algorithm identifiers of the document API (the configuration's
// DigestAlgo numbers) and their OpenSSL digests. Internal to the library.
#ifndef OSTRELAPI_CORE_HASHALGO_H
#define OSTRELAPI_CORE_HASHALGO_H

#include <openssl/evp.h>
#include <wx/string.h>

namespace ostrelapi {
namespace core {
namespace HashAlgo {

constexpr int SHA1 = 0;
constexpr int SHA256 = 1;
constexpr int SHA384 = 2;
constexpr int SHA512 = 3;
constexpr int RIPEMD160 = 4;

// The digest of `id`; null for an unknown identifier.
const EVP_MD* ToMd(int id);
// "SHA-1", "SHA-256", "SHA-384", "SHA-512", "RIPEMD-160"; null when unknown.
const char* Name(int id);
// The identifier of a name such as "SHA-256", "sha256" or "RIPEMD160"
// (case and the hyphen do not matter); -1 when unknown.
int FromName(const wxString& name);
// The library's own judgement, used while no suitability policy is
// attached: SHA-1 and RIPEMD-160 are not suitable for new signatures.
bool IsSuitableForNewSignatures(int id);
// The CFileHash id of `id` (1 SHA-1, 2 SHA-256, 3 SHA-384, 4 SHA-512,
// 6 RIPEMD-160); 0 when unknown. CAlgorithmSuitability maps it on.
int ToFileHashId(int id);

}  // namespace HashAlgo
}  // namespace core
}  // namespace ostrelapi

#endif
