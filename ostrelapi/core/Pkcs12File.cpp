/*
 * Turns a password-protected file into a key, its certificate and the accompanying certificates.
 * The bytes pass through ConfiguredFile, are decoded, and are checked against the password before
 * anything is decrypted, which lets a wrong password be told from a damaged file. If decryption
 * then fails, it is tried once more with the legacy algorithms loaded.
 */
#include "ostrelapi/core/Pkcs12File.h"

#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/pkcs12.h>
#include <openssl/provider.h>

#include <cstddef>
#include <mutex>

#include "ostrelapi/core/ConfiguredFile.h"
#include "ostrelapi/core/ErrorCodes.h"
#include "ostrelapi/core/Limits.h"
#include "ostrelapi/core/OpenSslUtil.h"

namespace ostrelapi {
namespace core {

namespace {

// Files written by older tools use RC2 or 3DES, which OpenSSL 3 keeps in
// its legacy provider; loaded once when such a file shows up.
void LoadLegacyProvider() {
  static std::once_flag once;
  std::call_once(once, [] {
    // The last argument keeps OpenSSL's default provider available as fallback; without it,
    // loading a provider by hand would switch that off. A failed load is ignored, since the second
    // parse reports the problem.
    OSSL_PROVIDER_try_load(nullptr, "legacy", 1);
    ERR_clear_error();
  });
}

}  // namespace

int Pkcs12File::Load(const std::string& path, const std::string& password, EVP_PKEY** key,
                     X509** cert, STACK_OF(X509) * *others, std::string* detail) {
  *key = nullptr;
  *cert = nullptr;
  *others = nullptr;
  std::string bytes;
  std::string why;
  switch (ConfiguredFile::Read(path, static_cast<std::size_t>(ostrelapi::Limits::kMaxPkcs12FileBytes), &bytes,
                               &why)) {
    case ConfiguredFile::Result::Read:
      break;
    case ConfiguredFile::Result::Missing:
      *detail = "the PKCS#12 file does not exist";
      return ErrorCode::PKCS12_NOT_READABLE;
    case ConfiguredFile::Result::Refused:
      *detail = ConfiguredFile::NotUsed("the PKCS#12 file " + path, "it", why);
      return ErrorCode::PKCS12_NOT_READABLE;
    case ConfiguredFile::Result::TooLarge:
      *detail = "the PKCS#12 file is too large";
      return ErrorCode::PKCS12_NOT_READABLE;
    case ConfiguredFile::Result::Failed:
      *detail = "the PKCS#12 file cannot be read: " + why;
      return ErrorCode::PKCS12_NOT_READABLE;
  }
  ERR_clear_error();
  ossl::Ptr<BIO> bio(BIO_new_mem_buf(bytes.data(), static_cast<int>(bytes.size())));
  ossl::Ptr<PKCS12> p12(bio ? d2i_PKCS12_bio(bio.get(), nullptr) : nullptr);
  // The BIO reads straight from this buffer, so it may be wiped only after decoding.
  OPENSSL_cleanse(&bytes[0], bytes.size());
  if (!p12) {
    *detail = "not a PKCS#12 file: " + ossl::TakeErrors();
    return ErrorCode::PKCS12_NOT_READABLE;
  }
  const char* pass = password.c_str();
  // The length -1 means the password ends at its zero byte. A file without a MAC skips this test,
  // so a wrong password shows up there as a decoding failure.
  if (PKCS12_mac_present(p12.get()) && PKCS12_verify_mac(p12.get(), pass, -1) != 1) {
    // An empty password may have been encoded as absent.
    if (password.empty() && PKCS12_verify_mac(p12.get(), nullptr, 0) == 1) {
      // The parse must use the same form of the empty password that matched the MAC.
      pass = nullptr;
    } else {
      ERR_clear_error();
      *detail = "the password does not open the PKCS#12 file";
      return ErrorCode::PIN_INCORRECT;
    }
  }
  STACK_OF(X509)* ca = nullptr;
  if (PKCS12_parse(p12.get(), pass, key, cert, &ca) != 1) {
    ERR_clear_error();
    LoadLegacyProvider();
    if (PKCS12_parse(p12.get(), pass, key, cert, &ca) != 1) {
      *detail = "the PKCS#12 file cannot be decoded: " + ossl::TakeErrors();
      return ErrorCode::PKCS12_NOT_READABLE;
    }
  }
  // Parsing can succeed with either part absent. Whatever was returned is freed, so the caller
  // owns nothing after an error.
  if (*key == nullptr || *cert == nullptr) {
    EVP_PKEY_free(*key);
    X509_free(*cert);
    sk_X509_pop_free(ca, X509_free);
    *key = nullptr;
    *cert = nullptr;
    *detail = "the PKCS#12 file holds no key with its certificate";
    return ErrorCode::PKCS12_NOT_READABLE;
  }
  *others = ca != nullptr ? ca : sk_X509_new_null();
  ERR_clear_error();
  return ErrorCode::OK;
}

}  // namespace core
}  // namespace ostrelapi
