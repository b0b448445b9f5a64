/*
 * Converts errors, hex, times and text between OpenSSL, wxWidgets and plain C++ forms, and reads
 * files under a stop token. DigestFile and RememberDigest share one remembered digest per thread,
 * so a file hashed a moment ago need not be read twice while its fstat data stays the same. The
 * stoppable BIO offers OpenSSL's own loops the same bounded reading: NewStoppableFileBio opens the
 * file and attaches its state, which the read, control and destroy callbacks use until the BIO is
 * freed.
 */
#include "ostrelapi/core/OpenSslUtil.h"

#include <errno.h>
#include <fcntl.h>
#include <openssl/err.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <ctime>

#include "ostrelapi/core/Limits.h"

namespace ostrelapi {
namespace core {
namespace ossl {

std::string TakeErrors() {
  std::string out;
  unsigned long e;
  char buf[256];
  // ERR_get_error removes the entry it returns, so the loop empties the queue; a text longer than
  // the buffer is cut.
  while ((e = ERR_get_error()) != 0) {
    ERR_error_string_n(e, buf, sizeof buf);
    if (!out.empty()) out += "; ";
    out += buf;
  }
  return out;
}

std::string Hex(const unsigned char* data, size_t length) {
  static const char kDigits[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(length * 2);
  for (size_t i = 0; i < length; ++i) {
    out += kDigits[data[i] >> 4];
    out += kDigits[data[i] & 0x0f];
  }
  return out;
}

// Two digits make one byte: "0aFF" gives 0x0A and 0xFF. An empty string succeeds with no bytes.
// After a bad digit `out` still holds the pairs decoded before it.
bool FromHex(const std::string& hex, std::vector<unsigned char>* out) {
  out->clear();
  if (hex.size() % 2 != 0) return false;
  auto nibble = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  for (size_t i = 0; i < hex.size(); i += 2) {
    int hi = nibble(hex[i]), lo = nibble(hex[i + 1]);
    if (hi < 0 || lo < 0) return false;
    out->push_back(static_cast<unsigned char>(hi << 4 | lo));
  }
  return true;
}

wxDateTime ToDateTime(const ASN1_TIME* time) {
  struct tm tm {};
  // ASN1_TIME_to_tm takes null as the current time, so null is caught first.
  if (time == nullptr || ASN1_TIME_to_tm(time, &tm) != 1) return wxDateTime();
  // The fields are in UTC; mktime would shift them by the local zone.
  return wxDateTime(static_cast<time_t>(timegm(&tm)));
}

wxString FromUtf8(const std::string& text) { return wxString::FromUTF8(text.data(), text.size()); }

std::string ToUtf8(const wxString& text) {
  wxScopedCharBuffer buf = text.utf8_str();
  return std::string(buf.data(), buf.length());
}

std::string ToPath(const wxString& path) {
  wxScopedCharBuffer buf = path.fn_str();
  return buf.data() != nullptr ? std::string(buf.data(), buf.length()) : std::string();
}

namespace {

struct RememberedDigest {
  struct stat file {};
  int nid = NID_undef;
  std::vector<unsigned char> digest;
};

// One slot per thread needs no lock. An empty `digest` marks it as unused.
RememberedDigest& LastDigest() {
  thread_local RememberedDigest last;
  return last;
}

// The change time also catches a rewrite of equal size whose modification time was set back.
bool SameFile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_size == b.st_size &&
         a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec &&
         a.st_ctim.tv_sec == b.st_ctim.tv_sec && a.st_ctim.tv_nsec == b.st_ctim.tv_nsec;
}

}  // namespace

void RememberDigest(int fd, const struct stat& before, int nid, const unsigned char* digest, size_t length) {
  RememberedDigest& last = LastDigest();
  // Emptied before the checks, so a failed check leaves no digest rather than an older one.
  last.digest.clear();
  struct stat after;
  if (fstat(fd, &after) != 0 || !S_ISREG(after.st_mode) || !SameFile(before, after)) return;
  last.file = after;
  last.nid = nid;
  last.digest.assign(digest, digest + length);
}

bool DigestFile(const std::string& path, const EVP_MD* md, std::vector<unsigned char>* out,
                const StopToken& stop) {
  out->clear();
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat before;
  const bool stated = fstat(fd, &before) == 0;
  const RememberedDigest& last = LastDigest();
  // The path is opened and examined even for a remembered digest, since the match rests on the
  // file itself, not on its name. The algorithm must match too.
  if (stated && !last.digest.empty() && last.nid == EVP_MD_get_type(md) && SameFile(before, last.file)) {
    close(fd);
    *out = last.digest;
    return true;
  }
  Ptr<EVP_MD_CTX> ctx(EVP_MD_CTX_new());
  bool ok = ctx && EVP_DigestInit_ex(ctx.get(), md, nullptr) == 1;
  // Bytes a regular file gains meanwhile are not read.
  const bool bounded = stated && S_ISREG(before.st_mode);
  // A 10-byte file gets a 10-byte buffer, a 3 MiB file one of 1 MiB, and an empty file one byte,
  // so the buffer is never empty.
  off_t left = bounded ? before.st_size : 0;
  // No larger than the file: most documents are far smaller than a chunk.
  std::vector<unsigned char> buf(bounded ? static_cast<size_t>(std::min<off_t>(
                                               std::max<off_t>(left, 1), ostrelapi::Limits::kReadPieceBytes))
                                         : ostrelapi::Limits::kReadPieceBytes);
  // A regular file ends when `left` reaches 0; anything else has no known size and ends when read
  // returns 0.
  while (ok && (!bounded || left > 0)) {
    if (stop.stopped()) {
      ok = false;
      break;
    }
    const size_t want =
        bounded ? static_cast<size_t>(std::min<off_t>(left, static_cast<off_t>(buf.size()))) : buf.size();
    const ssize_t n = read(fd, buf.data(), want);
    // An interrupted read goes round again, past the stop check.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) ok = false;
    if (n <= 0) break;
    ok = EVP_DigestUpdate(ctx.get(), buf.data(), static_cast<size_t>(n)) == 1;
    left -= n;
  }
  unsigned char md_value[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  ok = ok && EVP_DigestFinal_ex(ctx.get(), md_value, &len) == 1;
  // `before` was taken ahead of the first read, so a file altered during the loop is not
  // remembered.
  if (ok && stated) RememberDigest(fd, before, EVP_MD_get_type(md), md_value, len);
  close(fd);
  if (!ok) return false;
  out->assign(md_value, md_value + len);
  return true;
}

namespace {

struct StoppableFile {
  int fd = -1;
  off_t left = 0;
  const StopToken* stop = nullptr;
};

// Returns -1 for a stop or a read error and 0 at the end. With the retry flags cleared, OpenSSL
// takes -1 as final and does not ask again.
int StoppableRead(BIO* bio, char* out, int length) {
  auto* file = static_cast<StoppableFile*>(BIO_get_data(bio));
  BIO_clear_retry_flags(bio);
  if (file == nullptr || out == nullptr || length <= 0) return 0;
  if (file->stop->stopped()) return -1;
  if (file->left <= 0) return 0;
  const size_t want = static_cast<size_t>(std::min<off_t>(file->left, length));
  ssize_t n;
  do {
    n = read(file->fd, out, want);
  } while (n < 0 && errno == EINTR);
  if (n < 0) return -1;
  file->left -= n;
  return static_cast<int>(n);
}

// End of file is judged by the bytes left from the size at opening. Flush reports success because
// nothing is buffered; other commands are answered with 0.
long StoppableCtrl(BIO* bio, int command, long, void*) {
  auto* file = static_cast<StoppableFile*>(BIO_get_data(bio));
  switch (command) {
    case BIO_CTRL_EOF:
      return file == nullptr || file->left <= 0 ? 1 : 0;
    case BIO_CTRL_FLUSH:
      return 1;
    default:
      return 0;
  }
}

// Runs when the BIO is freed and closes the descriptor along with its state. The state is null if
// none was attached.
int StoppableFree(BIO* bio) {
  auto* file = static_cast<StoppableFile*>(BIO_get_data(bio));
  if (file != nullptr) {
    if (file->fd >= 0) close(file->fd);
    delete file;
  }
  BIO_set_data(bio, nullptr);
  return 1;
}

const BIO_METHOD* StoppableMethod() {
  // Built once, on first use, and kept for the life of the process; a failed creation stays null
  // for later calls.
  static BIO_METHOD* method = [] {
    BIO_METHOD* m = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "stoppable file");
    if (m != nullptr) {
      BIO_meth_set_read(m, StoppableRead);
      BIO_meth_set_ctrl(m, StoppableCtrl);
      BIO_meth_set_destroy(m, StoppableFree);
    }
    return m;
  }();
  return method;
}

}  // namespace

BIO* NewStoppableFileBio(const std::string& path, const StopToken& stop) {
  if (StoppableMethod() == nullptr) return nullptr;
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  struct stat st;
  if (fd < 0) return nullptr;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    return nullptr;
  }
  BIO* bio = BIO_new(StoppableMethod());
  if (bio == nullptr) {
    close(fd);
    return nullptr;
  }
  // From here the BIO owns the descriptor through this state, and freeing the BIO closes it.
  auto* file = new StoppableFile;
  file->fd = fd;
  file->left = st.st_size;
  file->stop = &stop;
  BIO_set_data(bio, file);
  // OpenSSL refuses to read from a BIO that is not marked as initialised.
  BIO_set_init(bio, 1);
  return bio;
}

const ASN1_STRING* TimestampTokenDer(CMS_SignerInfo* si, bool* present) {
  int pos = CMS_unsigned_get_attr_by_NID(si, NID_id_smime_aa_timeStampToken, -1);
  if (present != nullptr) *present = pos >= 0;
  if (pos < 0) return nullptr;
  const ASN1_TYPE* value = X509_ATTRIBUTE_get0_type(CMS_unsigned_get_attr(si, pos), 0);
  // For a SEQUENCE, OpenSSL keeps the whole encoding, tag and length included, so the string is
  // usable as DER. It still belongs to `si` and must not be freed.
  return value != nullptr && value->type == V_ASN1_SEQUENCE ? value->value.sequence : nullptr;
}

std::vector<unsigned char> CertDer(X509* cert) { return Der<X509, i2d_X509>(cert); }

}  // namespace ossl
}  // namespace core
}  // namespace ostrelapi
