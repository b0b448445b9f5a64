/*
 * Converts passwords between clear text and the text kept in stored XML elements. EncodePassword
 * and DecodePassword branch on the coding; the appkey branch first calls LoadKey, which resolves
 * the path, opens and parses the key file and keeps the key in key_, and then hands that key to
 * Encrypt or Decrypt, with Base64 as the outer layer. The class-wide settings are globals under
 * g_mutex, and LoadKey holds the same mutex while it opens, creates and reads the key file.
 * GetKeyFilePath takes that non-recursive mutex too, so LoadKey has to call it before locking.
 */
#include "ostrelapi/core/CXMLPasswordCoder.h"

#include <errno.h>
#include <fcntl.h>
#include <log4cxx/logger.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <mutex>
#include <vector>

#include "ostrelapi/core/Base64Coder.h"
#include "ostrelapi/core/HelperFileOps.h"
#include "ostrelapi/core/OpenSslUtil.h"

namespace ostrelapi {
namespace core {

namespace {

log4cxx::LoggerPtr Logger() {
  static log4cxx::LoggerPtr logger = log4cxx::Logger::getLogger("ostrelapi.CXMLPasswordCoder");
  return logger;
}

const char kKeyPrefix[] = "TOLLOMAR-APPKEY-1 ";
// Not stored in the blob, but covered by the GCM tag: Encrypt and Decrypt must use the same text,
// and changing it makes existing appkey values fail to decode.
const char kAad[] = "tollomar-appkey-v1";
const unsigned char kVersion = 1;
const size_t kKeySize = 32;
const size_t kNonceSize = 12;
const size_t kTagSize = 16;

std::mutex g_mutex;  // class-wide settings and key-file creation
wxString g_serviceHome;
wxString g_keyFileSetting;
// Called by LoadKey with g_mutex held, so an opener that calls GetServiceHome or one of the
// setters would deadlock.
CXMLPasswordCoder::KeyFileOpener g_keyFileOpener;

struct CipherCtxFree {
  void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};
using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree>;

using Secret = ossl::SecretText;

std::string ToStd(const wxString& s) { return std::string(s.utf8_str()); }

// Accepts the prefix followed by Base64 of exactly 32 bytes. `key` is replaced only after both
// checks pass, so a bad file leaves it as it was. A file holding just the prefix loses its last
// blank to the trimming and then fails the comparison.
bool ParseKeyFile(const std::string& content, std::string& key) {
  std::string text = content;
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) text.pop_back();
  size_t prefix = strlen(kKeyPrefix);
  if (text.compare(0, prefix, kKeyPrefix) != 0) return false;
  std::string decoded;
  if (!Base64Coder::Decode(text.substr(prefix), decoded) || decoded.size() != kKeySize) return false;
  key.swap(decoded);
  OPENSSL_cleanse(&text[0], text.size());
  return true;
}

// Creates the key file with a fresh key. The complete file is linked into
// place, so a reader never sees half a key and a second creator loses the
// race cleanly (EEXIST) and reads the winner's key.
enum class Create { kCreated, kExists, kFailed };
Create CreateKeyFile(const std::string& path, std::string& error) {
  Secret key;
  key.text.resize(kKeySize);
  if (RAND_priv_bytes(reinterpret_cast<unsigned char*>(&key.text[0]), kKeySize) != 1) {
    error = "no random bytes";
    return Create::kFailed;
  }
  Secret content;
  content.text = kKeyPrefix + Base64Coder::Encode(key.text.data(), key.text.size()) + "\n";
  size_t slash = path.rfind('/');
  // The temporary file must be in the target's own directory because link() cannot cross file
  // systems. For "/srv/app/k" dir is "/srv/app"; for "/k" it is "/", and the template starts with
  // "/"; for "k" dir is "." and the template has no directory part.
  std::string dir = slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
  std::string templ =
      (slash == std::string::npos ? std::string() : path.substr(0, slash + 1)) + ".tollomar-key.tmp-XXXXXX";
  std::vector<char> name(templ.begin(), templ.end());
  name.push_back('\0');
  int fd = mkostemp(name.data(), O_CLOEXEC);
  if (fd < 0) {
    error = std::string("create: ") + strerror(errno);
    return Create::kFailed;
  }
  // Mode and content must be complete before link(), since the file is visible to other processes
  // under its final name from that moment.
  bool ok = fchmod(fd, 0600) == 0 && helperio::WriteAllAndSync(fd, content.text, &error);
  close(fd);
  Create result = Create::kFailed;
  if (ok) {
    // link() fails when the target exists, where rename() would silently replace it and lose the
    // key that other passwords were already encrypted with.
    if (link(name.data(), path.c_str()) == 0) {
      result = Create::kCreated;
    } else if (errno == EEXIST) {
      result = Create::kExists;
    } else {
      error = std::string("link: ") + strerror(errno);
    }
  }
  // Removes just the temporary name; after a successful link the same file lives on under `path`.
  unlink(name.data());
  if (result == Create::kCreated) {
    // Syncs the directory so that the new entry itself survives a crash. This is best effort: the
    // key file is already in place, so a failure here does not change the result.
    int dfd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd >= 0) {
      fsync(dfd);
      close(dfd);
    }
  }
  return result;
}

// Builds version, nonce, ciphertext and tag in that order; a 10-byte password gives 1 + 12 + 10 +
// 16 = 39 bytes. `key` must hold 32 bytes, because OpenSSL reads that many without being told the
// length; EncodePassword ensures this by calling LoadKey first.
bool Encrypt(const std::string& key, const std::string& plain, std::string& blob) {
  unsigned char nonce[kNonceSize];
  // A fresh nonce for each call is essential: GCM loses its protection when a nonce repeats under
  // one key. It also makes equal passwords give different stored texts.
  if (RAND_bytes(nonce, sizeof nonce) != 1) return false;
  CipherCtx ctx(EVP_CIPHER_CTX_new());
  if (ctx == nullptr) return false;
  const unsigned char* k = reinterpret_cast<const unsigned char*>(key.data());
  std::vector<unsigned char> cipher(plain.size() + 16);
  unsigned char tag[kTagSize];
  int len = 0, total = 0;
  // The cipher is chosen first without key and nonce so that the nonce length can be set before
  // the nonce is read. The update with a null output buffer feeds the additional data.
  if (EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, kNonceSize, nullptr) != 1 ||
      EVP_EncryptInit_ex(ctx.get(), nullptr, nullptr, k, nonce) != 1 ||
      EVP_EncryptUpdate(ctx.get(), nullptr, &len, reinterpret_cast<const unsigned char*>(kAad),
                        static_cast<int>(strlen(kAad))) != 1)
    return false;
  if (!plain.empty()) {
    if (EVP_EncryptUpdate(ctx.get(), cipher.data(), &len,
                          reinterpret_cast<const unsigned char*>(plain.data()),
                          static_cast<int>(plain.size())) != 1)
      return false;
    total = len;
  }
  if (EVP_EncryptFinal_ex(ctx.get(), cipher.data() + total, &len) != 1) return false;
  total += len;
  if (EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, kTagSize, tag) != 1) return false;
  blob.assign(1, static_cast<char>(kVersion));
  blob.append(reinterpret_cast<char*>(nonce), kNonceSize);
  blob.append(reinterpret_cast<char*>(cipher.data()), static_cast<size_t>(total));
  blob.append(reinterpret_cast<char*>(tag), kTagSize);
  return true;
}

// Reverses Encrypt. The smallest blob accepted is 29 bytes (1 + 12 + 16), which keeps the
// cipherSize subtraction from wrapping; a 39-byte blob leaves 10 bytes of ciphertext. On false,
// `plain` may hold unauthenticated bytes and must be ignored.
bool Decrypt(const std::string& key, const std::string& blob, Secret& plain) {
  if (blob.size() < 1 + kNonceSize + kTagSize || static_cast<unsigned char>(blob[0]) != kVersion)
    return false;
  const unsigned char* nonce = reinterpret_cast<const unsigned char*>(blob.data()) + 1;
  const unsigned char* cipher = nonce + kNonceSize;
  size_t cipherSize = blob.size() - 1 - kNonceSize - kTagSize;
  unsigned char tag[kTagSize];
  // The tag is copied because EVP_CIPHER_CTX_ctrl takes a non-const pointer.
  memcpy(tag, cipher + cipherSize, kTagSize);
  CipherCtx ctx(EVP_CIPHER_CTX_new());
  if (ctx == nullptr) return false;
  const unsigned char* k = reinterpret_cast<const unsigned char*>(key.data());
  plain.text.assign(cipherSize + 16, '\0');
  unsigned char* out = reinterpret_cast<unsigned char*>(&plain.text[0]);
  int len = 0, total = 0;
  if (EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, kNonceSize, nullptr) != 1 ||
      EVP_DecryptInit_ex(ctx.get(), nullptr, nullptr, k, nonce) != 1 ||
      EVP_DecryptUpdate(ctx.get(), nullptr, &len, reinterpret_cast<const unsigned char*>(kAad),
                        static_cast<int>(strlen(kAad))) != 1)
    return false;
  if (cipherSize > 0) {
    if (EVP_DecryptUpdate(ctx.get(), out, &len, cipher, static_cast<int>(cipherSize)) != 1) return false;
    total = len;
  }
  // The tag must be set before the final call, which is where it is compared. A wrong key, a
  // changed byte or different additional data shows up here and not in the updates above.
  if (EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, kTagSize, tag) != 1 ||
      EVP_DecryptFinal_ex(ctx.get(), out + total, &len) != 1)
    return false;
  total += len;
  plain.text.resize(static_cast<size_t>(total));
  return true;
}

}  // namespace

CXMLPasswordCoder::CXMLPasswordCoder(wxString keyFile) : keyFile_(keyFile) {}

// Freeing a string does not clear its memory, so the key is overwritten first.
CXMLPasswordCoder::~CXMLPasswordCoder() {
  if (!key_.empty()) OPENSSL_cleanse(&key_[0], key_.size());
}

// The -1 for an unknown word can be passed on as it is: DecodePassword reports it as an unknown
// coding.
int CXMLPasswordCoder::decodePasswordEncoding(wxString word) {
  word.Trim(true).Trim(false);
  word.MakeLower();
  if (word.empty() || word == "none" || word == "0") return CODING_NONE;
  if (word == "base64" || word == "1") return CODING_BASE64;
  if (word == "appkey" || word == "2") return CODING_APPKEY;
  return -1;
}

wxString CXMLPasswordCoder::encodePasswordEncoding(int coding) {
  switch (coding) {
    case CODING_NONE:
      return "none";
    case CODING_BASE64:
      return "base64";
    default:
      return "appkey";
  }
}

void CXMLPasswordCoder::SetServiceHome(wxString home) {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_serviceHome = home;
}

wxString CXMLPasswordCoder::GetServiceHome() {
  std::lock_guard<std::mutex> lock(g_mutex);
  return g_serviceHome;
}

// Affects coders that have not loaded their key yet; one that has keeps using key_ and does not
// look at the path again.
void CXMLPasswordCoder::SetKeyFilePath(wxString path) {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_keyFileSetting = path;
}

void CXMLPasswordCoder::SetKeyFileOpener(KeyFileOpener opener) {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_keyFileOpener = std::move(opener);
}

// Copies the globals under the lock and works on the copies. The result is empty when no path is
// configured and neither a service home nor HOME is known.
wxString CXMLPasswordCoder::GetKeyFilePath() const {
  wxString home, setting;
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    home = g_serviceHome;
    setting = g_keyFileSetting;
  }
  wxString path = keyFile_;
  if (path.empty()) path = setting;
  if (path.empty()) {
    const char* env = getenv("TOLLOMAR_KEYFILE");
    if (env != nullptr) path = wxString::FromUTF8(env);
  }
  if (path.empty()) {
    wxString base = home;
    if (base.empty()) {
      const char* h = getenv("HOME");
      if (h != nullptr) base = wxString::FromUTF8(h);
    }
    if (base.empty()) return wxString();
    if (!base.EndsWith("/")) base += "/";
    return base + ".tollomar.key";
  }
  // With home "/srv/app" the setting "keys/a.key" becomes "/srv/app/keys/a.key". Without a service
  // home it stays relative to the working directory; HOME is not used here.
  if (!path.StartsWith("/") && !home.empty()) path = (home.EndsWith("/") ? home : home + "/") + path;
  return path;
}

// Fills key_ once per coder, and later calls return at the size check. A failure leaves key_
// unset, so the next call tries again.
bool CXMLPasswordCoder::LoadKey(bool create) {
  if (key_.size() == kKeySize) return true;
  wxString where = GetKeyFilePath();
  if (where.empty()) {
    LOG4CXX_ERROR(Logger(),
                  "no key file for stored passwords: neither a key-file setting nor a home is known");
    problem_ = "no key file is known (neither a key-file setting nor a service home)";
    return false;
  }
  std::string path = helperio::FsPath(where);
  std::lock_guard<std::mutex> lock(g_mutex);
  // Two rounds: the first may find no file and create it, the second reads it. Reading back even a
  // key just created gives the winner and the loser of a creation race the same key.
  for (int attempt = 0; attempt < 2; ++attempt) {
    std::string refusal;
    // Cleared so that an old ENOENT cannot pass for a missing file if the opener returns -1
    // without setting errno. The value is saved right after the call because later calls may
    // change it.
    errno = 0;
    const int fd = g_keyFileOpener ? g_keyFileOpener(path, &refusal) : open(path.c_str(), O_RDONLY | O_CLOEXEC);
    const int openError = errno;
    // Checked before ENOENT, so a refused file does not lead to the creation of a new one.
    if (fd < 0 && !refusal.empty()) {
      const std::string why =
          "the key file " + path + " is not used: users other than the service user may change it (" + refusal + ")";
      LOG4CXX_ERROR(Logger(), why);
      problem_ = wxString::FromUTF8(why);
      return false;
    }
    if (fd < 0 && openError == ENOENT) {
      if (!create) {
        LOG4CXX_WARN(Logger(), "key file " << path << " for stored passwords does not exist");
        problem_ = wxString::FromUTF8("the key file " + path + " does not exist");
        return false;
      }
      std::string error;
      Create made = CreateKeyFile(path, error);
      if (made == Create::kFailed) {
        LOG4CXX_ERROR(Logger(),
                      "key file " << path << " for stored passwords could not be created: " << error);
        problem_ = wxString::FromUTF8("the key file " + path + " could not be created: " + error);
        return false;
      }
      if (made == Create::kCreated)
        LOG4CXX_INFO(Logger(), "created the key file " << path << " for stored passwords");
      continue;  // read what is there now
    }
    Secret content;
    std::string error = fd < 0 ? std::string("open: ") + strerror(openError) : std::string();
    const bool read = fd >= 0 && helperio::ReadSmallFd(fd, 4096, content.text, &error);
    if (fd >= 0) close(fd);
    if (!read) {
      LOG4CXX_WARN(Logger(), "key file " << path << " for stored passwords cannot be read: " << error);
      problem_ = wxString::FromUTF8("the key file " + path + " cannot be read: " + error);
      return false;
    }
    if (!ParseKeyFile(content.text, key_)) {
      LOG4CXX_WARN(Logger(), "key file " << path << " holds no valid key for stored passwords");
      problem_ = wxString::FromUTF8("the key file " + path + " holds no valid key");
      return false;
    }
    return true;
  }
  // Reached when the file is missing again in the second round. problem_ is not set on this path,
  // so DecodePassword supplies a general reason.
  return false;
}

wxString CXMLPasswordCoder::DecodePassword(wxString text, int coding) {
  problem_.clear();
  switch (coding) {
    case CODING_NONE:
      return text;
    case CODING_BASE64: {
      Secret bytes;
      if (!Base64Coder::Decode(ToStd(text), bytes.text)) {
        LOG4CXX_WARN(Logger(), "stored password is not valid base64");
        problem_ = "it is not valid base64";
        return wxString();
      }
      // FromUTF8 gives an empty string for invalid input, so an empty result from non-empty bytes
      // means that the bytes were not UTF-8.
      wxString clear = wxString::FromUTF8(bytes.text.data(), bytes.text.size());
      if (clear.empty() && !bytes.text.empty()) {
        LOG4CXX_WARN(Logger(), "stored password is not UTF-8 text");
        problem_ = "it is not UTF-8 text";
      }
      return clear;
    }
    case CODING_APPKEY: {
      // The counterpart of EncodePassword, which stores an empty password as empty text; neither
      // direction needs a key file for it.
      if (text.empty()) return wxString();
      // Does not create a key: a new random one could not decrypt a value that already exists.
      if (!LoadKey(false)) {
        LOG4CXX_WARN(Logger(), "stored password cannot be decoded without its key");
        if (problem_.empty()) problem_ = "its key cannot be read";
        return wxString();
      }
      std::string blob;
      Secret plain;
      if (!Base64Coder::Decode(ToStd(text), blob) || !Decrypt(key_, blob, plain)) {
        LOG4CXX_WARN(Logger(), "stored password does not decode with the key file "
                                   << helperio::FsPath(GetKeyFilePath())
                                   << " (wrong key file or damaged value)");
        problem_ = wxString::FromUTF8("it does not decode with the key file " +
                                      helperio::FsPath(GetKeyFilePath()) + " (wrong key file or damaged value)");
        return wxString();
      }
      wxString clear = wxString::FromUTF8(plain.text.data(), plain.text.size());
      if (clear.empty() && !plain.text.empty()) {
        LOG4CXX_WARN(Logger(), "stored password is not UTF-8 text");
        problem_ = "it is not UTF-8 text";
      }
      return clear;
    }
    default:
      LOG4CXX_WARN(Logger(), "stored password has the unknown coding " << coding);
      problem_ = wxString::Format("it has the unknown coding %d", coding);
      return wxString();
  }
}

bool CXMLPasswordCoder::EncodePassword(const wxString& clear, int coding, wxString& coded) {
  coded.clear();
  switch (coding) {
    case CODING_NONE:
      coded = clear;
      return true;
    case CODING_BASE64:
      coded = Base64Coder::encodeBase64(clear);
      return true;
    case CODING_APPKEY: {
      if (clear.empty()) return true;
      // May create the key file. This comes before the clear text is copied, so no copy is made
      // when there is no key.
      if (!LoadKey(true)) return false;
      Secret plain;
      plain.text = ToStd(clear);
      std::string blob;
      if (!Encrypt(key_, plain.text, blob)) {
        LOG4CXX_ERROR(Logger(), "password could not be encrypted");
        return false;
      }
      coded = wxString::FromAscii(Base64Coder::Encode(blob.data(), blob.size()).c_str());
      return true;
    }
    default:
      LOG4CXX_ERROR(Logger(), "password coding " << coding << " is unknown");
      return false;
  }
}

}  // namespace core
}  // namespace ostrelapi
