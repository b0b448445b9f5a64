/*
 * Computes message digests of files and memory buffers with OpenSSL and returns them as hex text
 * or raw bytes. Both kinds of input go through Start, EVP_DigestUpdate and Finish; getHashString
 * and getRawHash put their output form on top of HashFile. HashFile reads in pieces so that a stop
 * request takes effect between them, and hands its digest to RememberDigest for later use. Raw
 * results are arrays that belong to the caller.
 */
#include "ostrelapi/hash/CFileHash.h"

#include <errno.h>
#include <fcntl.h>
#include <log4cxx/logger.h>
#include <openssl/evp.h>
#include <openssl/provider.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "ostrelapi/core/HelperFileOps.h"
#include "ostrelapi/core/Limits.h"
#include "ostrelapi/core/OpenSslUtil.h"

namespace ostrelapi {
namespace hash {

namespace {

log4cxx::LoggerPtr Logger() {
  static log4cxx::LoggerPtr logger = log4cxx::Logger::getLogger("ostrelapi.CFileHash");
  return logger;
}

// Ties the class's algorithm number to the name OpenSSL fetches by and the name used in log
// messages.
struct Algo {
  int id;
  const char* openssl;
  const char* name;
};

const Algo kAlgos[] = {
    {CFileHash::HASH_SHA1, "SHA1", "SHA-1"},
    {CFileHash::HASH_SHA256, "SHA256", "SHA-256"},
    {CFileHash::HASH_SHA384, "SHA384", "SHA-384"},
    {CFileHash::HASH_SHA512, "SHA512", "SHA-512"},
    {CFileHash::HASH_RIPEMD160, "RIPEMD160", "RIPEMD-160"},
};

const Algo* Find(int id) {
  for (const Algo& a : kAlgos)
    if (a.id == id) return &a;
  return nullptr;
}

struct MdFree {
  void operator()(EVP_MD* md) const { EVP_MD_free(md); }
};
using MdPtr = std::unique_ptr<EVP_MD, MdFree>;
using CtxPtr = core::ossl::Ptr<EVP_MD_CTX>;

// OpenSSL before 3.0.7 has RIPEMD-160 only in the legacy provider. It is
// loaded into a library context of our own so that the process's default
// context stays as the application configured it.
OSSL_LIB_CTX* LegacyContext() {
  // Set up once, on first use, even when threads race for it. A failure is remembered as null and
  // not tried again; a context that loaded is kept until the process ends.
  static OSSL_LIB_CTX* ctx = [] {
    OSSL_LIB_CTX* c = OSSL_LIB_CTX_new();
    if (c != nullptr && OSSL_PROVIDER_load(c, "legacy") == nullptr) {
      OSSL_LIB_CTX_free(c);
      c = nullptr;
    }
    return c;
  }();
  return ctx;
}

MdPtr Fetch(const Algo& algo) {
  EVP_MD* md = EVP_MD_fetch(nullptr, algo.openssl, nullptr);
  // The default context goes first; only RIPEMD-160 falls back, so a missing SHA algorithm stays
  // unavailable.
  if (md == nullptr && algo.id == CFileHash::HASH_RIPEMD160 && LegacyContext() != nullptr)
    md = EVP_MD_fetch(LegacyContext(), algo.openssl, nullptr);
  return MdPtr(md);
}

CtxPtr Start(int algorithm) {
  const Algo* algo = Find(algorithm);
  if (algo == nullptr) {
    LOG4CXX_WARN(Logger(), "unknown hash algorithm " << algorithm);
    return nullptr;
  }
  MdPtr md = Fetch(*algo);
  CtxPtr ctx(EVP_MD_CTX_new());
  // The context takes its own reference to the fetched algorithm, so `md` may be released on
  // return.
  if (md == nullptr || ctx == nullptr || EVP_DigestInit_ex(ctx.get(), md.get(), nullptr) != 1) {
    LOG4CXX_WARN(Logger(), "hash algorithm " << algo->name << " is not available");
    return nullptr;
  }
  return ctx;
}

bool Finish(EVP_MD_CTX* ctx, std::string& out) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  if (EVP_DigestFinal_ex(ctx, digest, &n) != 1) return false;
  // Assigned with its length because a digest may contain zero bytes.
  out.assign(reinterpret_cast<char*>(digest), n);
  return true;
}

unsigned char* ToBuffer(const std::string& digest, int& length) {
  // Allocated with new[], so the caller must release it with delete[].
  unsigned char* buffer = new unsigned char[digest.size()];
  memcpy(buffer, digest.data(), digest.size());
  length = static_cast<int>(digest.size());
  return buffer;
}

}  // namespace

bool CFileHash::HashFile(const std::string& fsPath, int algorithm, std::string& out,
                         const core::StopToken& stop) {
  CtxPtr ctx = Start(algorithm);
  if (ctx == nullptr) return false;
  // O_CLOEXEC keeps the descriptor from leaking into programs the process starts meanwhile.
  int fd = open(fsPath.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    LOG4CXX_WARN(Logger(), "cannot open " << fsPath << " for hashing: " << strerror(errno));
    return false;
  }
  struct stat before;
  // Taken before the first read, so RememberDigest below gets the file's state from before
  // hashing, not after it.
  const bool stated = fstat(fd, &before) == 0;
  // A regular file is read as long as it was: one that keeps growing
  // never holds the hash up (it counts as changed afterwards).
  const bool bounded = stated && S_ISREG(before.st_mode);
  // Counts down only for a regular file. For a pipe or device it means nothing, and the loop runs
  // until read reports the end.
  off_t left = bounded ? before.st_size : 0;
  // No larger than the file: most documents are far smaller than a chunk.
  std::vector<unsigned char> buf(bounded ? static_cast<size_t>(std::min<off_t>(
                                               std::max<off_t>(left, 1), ostrelapi::Limits::kReadPieceBytes))
                                         : ostrelapi::Limits::kReadPieceBytes);
  bool ok = true;
  // An empty regular file skips the loop and gets the digest of empty input; its buffer still has
  // one byte.
  while (!bounded || left > 0) {
    if (stop.stopped()) {
      LOG4CXX_INFO(Logger(), "hashing of " << fsPath << " stopped");
      ok = false;
      break;
    }
    // The last piece is cut to what is left: with 10 bytes to go and a larger buffer, 10 are asked
    // for, so data appended meanwhile is not hashed.
    const size_t want =
        bounded ? static_cast<size_t>(std::min<off_t>(left, static_cast<off_t>(buf.size()))) : buf.size();
    ssize_t n = read(fd, buf.data(), want);
    // A signal interrupted the read before any data came; the retry passes the stop check again.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      LOG4CXX_WARN(Logger(), "cannot read " << fsPath << " for hashing: " << strerror(errno));
      ok = false;
      break;
    }
    // The normal end for a pipe or device. A regular file gets here only if it became shorter
    // while being read.
    if (n == 0) break;
    if (EVP_DigestUpdate(ctx.get(), buf.data(), static_cast<size_t>(n)) != 1) {
      ok = false;
      break;
    }
    left -= n;
  }
  const int nid = EVP_MD_get_type(EVP_MD_CTX_get0_md(ctx.get()));
  // After a stop or an error Finish is not called, so `out` keeps its old value.
  ok = ok && Finish(ctx.get(), out);
  // The signing road reads the same document next: it takes this digest.
  if (ok && stated)
    core::ossl::RememberDigest(fd, before, nid, reinterpret_cast<const unsigned char*>(out.data()), out.size());
  // Comes after RememberDigest, which needs the open descriptor.
  close(fd);
  return ok;
}

wxString CFileHash::getHashString(wxString path, int algorithm, const core::StopToken& stop) {
  std::string digest;
  if (!HashFile(core::helperio::FsPath(path), algorithm, digest, stop)) return wxString();
  return bin2Hex(reinterpret_cast<const unsigned char*>(digest.data()), static_cast<int>(digest.size()));
}

unsigned char* CFileHash::getRawHash(wxString path, int algorithm, int& length, const core::StopToken& stop) {
  // Zeroed first, so a null result is paired with length 0.
  length = 0;
  std::string digest;
  if (!HashFile(core::helperio::FsPath(path), algorithm, digest, stop)) return nullptr;
  return ToBuffer(digest, length);
}

unsigned char* CFileHash::getRawHashBuffer(const unsigned char* data, size_t size, int algorithm,
                                           int& length) {
  length = 0;
  // Null data is accepted with size 0 and gives the digest of empty input; the update is then
  // skipped.
  if (data == nullptr && size != 0) return nullptr;
  CtxPtr ctx = Start(algorithm);
  std::string digest;
  if (ctx == nullptr || (size > 0 && EVP_DigestUpdate(ctx.get(), data, size) != 1) ||
      !Finish(ctx.get(), digest))
    return nullptr;
  return ToBuffer(digest, length);
}

wxString CFileHash::bin2Hex(const unsigned char* bytes, int length) {
  static const char kHex[] = "0123456789abcdef";
  if (bytes == nullptr || length <= 0) return wxString();
  std::string text;
  text.reserve(static_cast<size_t>(length) * 2);
  for (int i = 0; i < length; ++i) {
    // High half first: byte 0x3f gives 3 and then 15, so "3f".
    text += kHex[bytes[i] >> 4];
    text += kHex[bytes[i] & 15];
  }
  return wxString::FromAscii(text.c_str());
}

}  // namespace hash
}  // namespace ostrelapi
