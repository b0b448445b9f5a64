/*
 * Maps hash codes to OpenSSL digests and computes digests piecewise. A caller starts a context
 * with NewDigest, feeds it through DigestFileRange as often as needed and closes it with
 * FinishDigest. The code lookups are delegated to core::HashAlgo, whose values the static_assert
 * below ties to this engine's constants.
 */
#include "ostrelapi/pdf/HashUtil.h"

#include <openssl/obj_mac.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <vector>

#include "ostrelapi/core/HashAlgo.h"
#include "ostrelapi/core/Limits.h"
#include "ostrelapi/core/OpenSslUtil.h"

namespace ostrelapi {
namespace pdf {

// The engine's codes are the library's hash identifiers.
static_assert(kHashSha1 == core::HashAlgo::SHA1 && kHashSha256 == core::HashAlgo::SHA256 &&
                  kHashSha384 == core::HashAlgo::SHA384 && kHashSha512 == core::HashAlgo::SHA512 &&
                  kHashRipemd160 == core::HashAlgo::RIPEMD160,
              "hash codes differ from core::HashAlgo");

const char* HashAlgoName(int hashAlgo) {
  const char* name = core::HashAlgo::Name(hashAlgo);
  return name != nullptr ? name : "unknown";
}

bool HashAlgoAllowedForSigning(int hashAlgo) {
  return core::HashAlgo::IsSuitableForNewSignatures(hashAlgo);
}

const EVP_MD* HashAlgoDigest(int hashAlgo) { return core::HashAlgo::ToMd(hashAlgo); }

int HashAlgoFromNid(int nid) {
  switch (nid) {
    case NID_sha1: return kHashSha1;
    case NID_sha256: return kHashSha256;
    case NID_sha384: return kHashSha384;
    case NID_sha512: return kHashSha512;
    case NID_ripemd160: return kHashRipemd160;
    default: return -1;
  }
}

MdCtxPtr NewDigest(int hashAlgo) {
  const EVP_MD* md = HashAlgoDigest(hashAlgo);
  // Null stands for an unknown code as well as for a failed OpenSSL setup, so callers must test
  // the result before using it.
  if (md == nullptr) return nullptr;
  MdCtxPtr ctx(EVP_MD_CTX_new());
  if (!ctx || EVP_DigestInit_ex(ctx.get(), md, nullptr) != 1) return nullptr;
  return ctx;
}

// After a false return ctx may already hold part of the range, so its digest must be discarded.
bool DigestFileRange(int fd, std::uint64_t offset, std::uint64_t length, EVP_MD_CTX* ctx,
                     const core::StopToken& stop, std::uint64_t zeroFrom, std::uint64_t zeroLength) {
  // No larger than the range: most documents are far smaller than a chunk.
  std::vector<unsigned char> buf(static_cast<std::size_t>(
      std::min<std::uint64_t>(std::max<std::uint64_t>(length, 1), ostrelapi::Limits::kReadPieceBytes)));
  std::uint64_t pos = offset;
  const std::uint64_t end = offset + length;
  const std::uint64_t zeroEnd = zeroFrom + zeroLength;
  while (pos < end) {
    if (stop.stopped()) return false;
    std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(buf.size(), end - pos));
    ssize_t n = pread(fd, buf.data(), want, static_cast<off_t>(pos));
    if (n < 0 && errno == EINTR) continue;
    // Zero bytes before end means the file is shorter than the range, which counts as a failure.
    if (n <= 0) return false;
    // Blank out the part of this chunk that lies in the zero region.
    if (zeroLength > 0) {
      // With a chunk of 50 bytes at 100 and a zero region of 20 bytes at 140, a is 140 and b is
      // 150, so buf[40] to buf[49] are cleared; the next chunk clears the other ten. Without
      // overlap a is not below b and the loop does nothing.
      std::uint64_t a = std::max(pos, zeroFrom);
      std::uint64_t b = std::min(pos + static_cast<std::uint64_t>(n), zeroEnd);
      for (std::uint64_t i = a; i < b; ++i) buf[static_cast<std::size_t>(i - pos)] = 0;
    }
    if (EVP_DigestUpdate(ctx, buf.data(), static_cast<std::size_t>(n)) != 1) return false;
    // Advances by what pread delivered, since a short read is normal and the rest follows in the
    // next round.
    pos += static_cast<std::uint64_t>(n);
  }
  return true;
}

// An empty result signals failure. The context is used up afterwards and needs a new init before
// more data.
Bytes FinishDigest(EVP_MD_CTX* ctx) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  if (EVP_DigestFinal_ex(ctx, md, &len) != 1) return Bytes();
  return Bytes(md, md + len);
}

std::string HexUpper(const unsigned char* data, std::size_t length) {
  return core::ossl::Hex(data, length);
}

}  // namespace pdf
}  // namespace ostrelapi
