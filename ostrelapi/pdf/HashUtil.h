// Hash algorithms by code, and streaming digests over files.
#ifndef OSTRELAPI_PDF_HASHUTIL_H
#define OSTRELAPI_PDF_HASHUTIL_H

#include <openssl/evp.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "ostrelapi/core/OpenSslUtil.h"
#include "ostrelapi/core/StopToken.h"
#include "ostrelapi/pdf/SignTypes.h"

namespace ostrelapi {
namespace pdf {

// The OpenSSL digest of a HashAlgo code; null for unknown codes.
const EVP_MD* HashAlgoDigest(int hashAlgo);
// The HashAlgo code of an OpenSSL digest NID; -1 when not one of ours.
int HashAlgoFromNid(int nid);

using MdCtxPtr = core::ossl::Ptr<EVP_MD_CTX>;

// A started digest context; null when the algorithm is unknown.
MdCtxPtr NewDigest(int hashAlgo);
// Adds bytes [offset, offset + length) of the open file `fd` to `ctx`,
// reading in chunks, each after a look at `stop`; `zeroFrom`/`zeroLength`
// name a region counted as zero bytes (length 0: none). False on a read
// error, a short file or a stop.
bool DigestFileRange(int fd, std::uint64_t offset, std::uint64_t length, EVP_MD_CTX* ctx,
                     const core::StopToken& stop, std::uint64_t zeroFrom = 0, std::uint64_t zeroLength = 0);
Bytes FinishDigest(EVP_MD_CTX* ctx);
// Adds a chunk to `ctx` (for AtomicOutput::CopyFrom's observer).
inline std::function<bool(const char*, std::size_t)> DigestChunks(EVP_MD_CTX* ctx) {
  return [ctx](const char* data, std::size_t length) {
    return EVP_DigestUpdate(ctx, data, length) == 1;
  };
}

std::string HexUpper(const unsigned char* data, std::size_t length);
inline std::string HexUpper(const Bytes& b) { return HexUpper(b.data(), b.size()); }

}  // namespace pdf
}  // namespace ostrelapi

#endif
