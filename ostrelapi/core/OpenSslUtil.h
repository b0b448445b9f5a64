// Small helpers around OpenSSL for the library's own code: owning pointers,
// the error queue as text, hex, times and text conversions. Internal.
#ifndef OSTRELAPI_CORE_OPENSSLUTIL_H
#define OSTRELAPI_CORE_OPENSSLUTIL_H

#include <openssl/bio.h>
#include <openssl/cms.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/pkcs12.h>
#include <openssl/ts.h>
#include <openssl/x509.h>
#include <sys/stat.h>
#include <wx/datetime.h>
#include <wx/string.h>

#include <memory>
#include <string>
#include <vector>

#include "ostrelapi/core/StopToken.h"

namespace ostrelapi {
namespace core {
namespace ossl {

struct Free {
  void operator()(X509* p) const { X509_free(p); }
  void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
  void operator()(EVP_MD_CTX* p) const { EVP_MD_CTX_free(p); }
  void operator()(BIO* p) const { BIO_free_all(p); }
  void operator()(CMS_ContentInfo* p) const { CMS_ContentInfo_free(p); }
  void operator()(PKCS12* p) const { PKCS12_free(p); }
  void operator()(X509_STORE* p) const { X509_STORE_free(p); }
  void operator()(X509_STORE_CTX* p) const { X509_STORE_CTX_free(p); }
  void operator()(TS_REQ* p) const { TS_REQ_free(p); }
  void operator()(TS_RESP* p) const { TS_RESP_free(p); }
  void operator()(TS_VERIFY_CTX* p) const { TS_VERIFY_CTX_free(p); }
  void operator()(PKCS7* p) const { PKCS7_free(p); }
  // ASN1_INTEGER and ASN1_TIME are both ASN1_STRING.
  void operator()(ASN1_STRING* p) const { ASN1_STRING_free(p); }
  void operator()(X509_ALGOR* p) const { X509_ALGOR_free(p); }
  void operator()(TS_MSG_IMPRINT* p) const { TS_MSG_IMPRINT_free(p); }
  void operator()(X509_ATTRIBUTE* p) const { X509_ATTRIBUTE_free(p); }
  void operator()(STACK_OF(X509) * p) const { sk_X509_pop_free(p, X509_free); }
};

template <typename T>
using Ptr = std::unique_ptr<T, Free>;
using CertStack = std::unique_ptr<STACK_OF(X509), Free>;

// A copy of a PIN or password, overwritten before its memory goes back.
struct SecretText {
  std::string text;
  ~SecretText() {
    if (!text.empty()) OPENSSL_cleanse(&text[0], text.size());
  }
};

// Every error on the thread's queue, oldest first, joined with "; ", and
// the queue emptied. Empty when there was none.
std::string TakeErrors();

// Upper-case hexadecimal without separators.
std::string Hex(const unsigned char* data, size_t length);
bool FromHex(const std::string& hex, std::vector<unsigned char>* out);

// An invalid wxDateTime for a null or unreadable time.
wxDateTime ToDateTime(const ASN1_TIME* time);

// UTF-8 bytes to wxString and back.
wxString FromUtf8(const std::string& text);
std::string ToUtf8(const wxString& text);
// The file-system form of a path.
std::string ToPath(const wxString& path);

// The digest of a file's bytes as long as it was when the digest began,
// read in blocks; false when it cannot be read or `stop` ends it (looked
// at before each block). A digest that this thread computed last
// (DigestFile or RememberDigest) over the same file, unchanged since
// (device, inode, size, modification and change times), is taken instead
// of reading the file again.
bool DigestFile(const std::string& path, const EVP_MD* md, std::vector<unsigned char>* out,
                const StopToken& stop);

// Remembers, for this thread, the digest (algorithm `nid`) of the open file
// `fd` as it was before (`before`, an fstat taken before it was read) and
// still is; nothing when it changed while it was read.
void RememberDigest(int fd, const struct stat& before, int nid, const unsigned char* digest, size_t length);

// A read-only BIO over the file `path` for OpenSSL's own loops over a
// document (CMS and time-stamp checks): it reads the file as long as it
// was when opened, looking at `stop` before each read; a read after the
// stop fails, which ends the loop. `stop` is borrowed for the BIO's life.
// Null when the file cannot be opened.
BIO* NewStoppableFileBio(const std::string& path, const StopToken& stop);

// DER of any object with an i2d function, e.g. Der<X509_CRL, i2d_X509_CRL>(crl);
// empty on failure.
template <typename T, int (*Encode)(const T*, unsigned char**)>
std::vector<unsigned char> Der(const T* object) {
  std::vector<unsigned char> out;
  int len = object != nullptr ? Encode(object, nullptr) : -1;
  if (len <= 0) return out;
  out.resize(static_cast<size_t>(len));
  unsigned char* p = out.data();
  Encode(object, &p);
  return out;
}

// The DER of the time-stamp token in a signer's id-aa-timeStampToken
// attribute; null without the attribute (*present false) or when its value
// is no SEQUENCE (*present true). `present` may be null.
const ASN1_STRING* TimestampTokenDer(CMS_SignerInfo* si, bool* present = nullptr);

// DER of a certificate; empty on failure.
std::vector<unsigned char> CertDer(X509* cert);

}  // namespace ossl
}  // namespace core
}  // namespace ostrelapi

#endif
