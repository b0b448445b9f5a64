/*
 * Reads the certificate files of a folder into an OpenSSL stack and builds a trust store or a
 * certificate chain from it. Load does the reading; LoadFolder hands out its stack, Refused its
 * flag, NewStore puts the certificates into a store, and BuildChain verifies against such a store.
 * No state is kept between calls, so each call reads the folder again.
 */
#include "ostrelapi/core/CaStore.h"

#include <dirent.h>
#include <openssl/err.h>
#include <openssl/pem.h>

#include <algorithm>
#include <cstddef>
#include <vector>

#include "ostrelapi/core/ConfiguredFile.h"
#include "ostrelapi/core/ErrorCodes.h"
#include "ostrelapi/core/Limits.h"
#include "ostrelapi/core/OpenSslUtil.h"

namespace ostrelapi {
namespace core {

namespace {

// Certificates of one file's bytes: PEM blocks, or one DER certificate.
void ReadCerts(const std::string& bytes, STACK_OF(X509) * out) {
  ossl::Ptr<BIO> bio(BIO_new_mem_buf(bytes.data(), static_cast<int>(bytes.size())));
  if (!bio) return;
  int before = sk_X509_num(out);
  X509* cert;
  // The loop ends when no further PEM block is found, which OpenSSL also queues as an error;
  // ERR_clear_error below drops it.
  while ((cert = PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr)) != nullptr)
    sk_X509_push(out, cert);
  // DER is tried when PEM gave no certificate. It needs a new BIO, because the PEM reader has
  // consumed the first one.
  if (sk_X509_num(out) == before) {
    bio.reset(BIO_new_mem_buf(bytes.data(), static_cast<int>(bytes.size())));
    if (bio && (cert = d2i_X509_bio(bio.get(), nullptr)) != nullptr) sk_X509_push(out, cert);
  }
  ERR_clear_error();
}

// The certificates of `folder` as LoadFolder gives them; `refused` tells
// whether a file others may change was the reason for none.
STACK_OF(X509) * Load(const std::string& folder, std::string* detail, bool* refused) {
  *refused = false;
  DIR* dir = opendir(folder.c_str());
  if (dir == nullptr) {
    *detail = "the CA folder cannot be read";
    return nullptr;
  }
  std::vector<std::string> names;
  while (dirent* e = readdir(dir)) {
    if (e->d_name[0] == '.') continue;
    names.push_back(e->d_name);
    if (static_cast<int>(names.size()) >= ostrelapi::Limits::kMaxCaFiles) break;
  }
  closedir(dir);
  // A stable order keeps chain building repeatable.
  std::sort(names.begin(), names.end());
  STACK_OF(X509)* certs = sk_X509_new_null();
  for (const std::string& name : names) {
    const std::string path = folder + "/" + name;
    std::string bytes;
    std::string why;
    const ConfiguredFile::Result read = ConfiguredFile::Read(
        path, static_cast<std::size_t>(ostrelapi::Limits::kMaxCaFileBytes), &bytes, &why);
    // One file others may change makes the whole folder untrusted: what it
    // would add is theirs.
    if (read == ConfiguredFile::Result::Refused) {
      sk_X509_pop_free(certs, X509_free);
      *detail = ConfiguredFile::NotUsed("the CA folder " + folder, path, why);
      *refused = true;
      return nullptr;
    }
    // A file that is missing, too large or unreadable, and a subfolder (Failed), adds nothing and
    // does not end the loop.
    if (read == ConfiguredFile::Result::Read) ReadCerts(bytes, certs);
  }
  if (sk_X509_num(certs) == 0) {
    sk_X509_free(certs);
    *detail = "the CA folder holds no certificate";
    return nullptr;
  }
  return certs;
}

}  // namespace

STACK_OF(X509) * CaStore::LoadFolder(const std::string& folder, std::string* detail) {
  bool refused = false;
  return Load(folder, detail, &refused);
}

bool CaStore::Refused(const std::string& folder, std::string* detail) {
  bool refused = false;
  // The stack is wanted just for its side effect on `refused` and is freed on return. An
  // unreadable or empty folder gives false too, although `detail` is then set.
  ossl::CertStack certs(Load(folder, detail, &refused));
  return refused;
}

X509_STORE* CaStore::NewStore(const std::string& folder, bool anyPurpose, std::string* detail) {
  ossl::CertStack certs(LoadFolder(folder, detail));
  if (!certs) return nullptr;
  X509_STORE* store = X509_STORE_new();
  // The store takes its own reference to each certificate, so the stack can be freed when the
  // method returns.
  for (int i = 0; i < sk_X509_num(certs.get()); ++i)
    X509_STORE_add_cert(store, sk_X509_value(certs.get(), i));
  // Signers of documents rarely carry emailProtection; the document
  // signature itself decides, not the S/MIME purpose.
  if (anyPurpose) X509_STORE_set_purpose(store, X509_PURPOSE_ANY);
  ERR_clear_error();
  return store;
}

int CaStore::BuildChain(X509* cert, const std::string& folder, STACK_OF(X509) * *chain,
                        std::string* detail) {
  *chain = nullptr;
  ossl::Ptr<X509_STORE> store(NewStore(folder, false, detail));
  if (!store) return ErrorCode::CHAIN_NOT_BUILT;
  ossl::Ptr<X509_STORE_CTX> ctx(X509_STORE_CTX_new());
  // The null passes no untrusted certificates: an intermediate has to be in the folder, or the
  // chain is not found.
  if (!ctx || X509_STORE_CTX_init(ctx.get(), store.get(), cert, nullptr) != 1) {
    *detail = "the chain cannot be checked";
    return ErrorCode::CHAIN_NOT_BUILT;
  }
  if (X509_verify_cert(ctx.get()) != 1) {
    *detail = X509_verify_cert_error_string(X509_STORE_CTX_get_error(ctx.get()));
    ERR_clear_error();
    return ErrorCode::CHAIN_NOT_BUILT;
  }
  STACK_OF(X509)* full = X509_STORE_CTX_get1_chain(ctx.get());
  // The verified chain starts with `cert` itself; its reference is dropped here. For signer,
  // intermediate, root the caller gets intermediate, root; for a self-signed trusted `cert` an
  // empty stack.
  if (full != nullptr && sk_X509_num(full) > 0) X509_free(sk_X509_shift(full));
  *chain = full;
  return ErrorCode::OK;
}

}  // namespace core
}  // namespace ostrelapi
