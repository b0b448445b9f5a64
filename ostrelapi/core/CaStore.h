// The configured CA folder ("CA path") as a trust store: every regular file
// directly in the folder that holds certificates (PEM, several per file, or
// one DER certificate) is read once through ConfiguredFile; other files are
// skipped. A file the configured-file opener refuses refuses the whole
// folder. Internal.
#ifndef OSTRELAPI_CORE_CASTORE_H
#define OSTRELAPI_CORE_CASTORE_H

#include <openssl/x509.h>

#include <string>

namespace ostrelapi {
namespace core {

class CaStore {
 public:
  // The certificates of `folder`; null with `detail` when the folder
  // cannot be read, holds a file others may change, or holds no
  // certificate. The caller frees the stack.
  static STACK_OF(X509) * LoadFolder(const std::string& folder, std::string* detail);

  // Whether a file of `folder` that others may change makes the whole
  // folder unused; `detail` then names the folder, the file and why.
  static bool Refused(const std::string& folder, std::string* detail);

  // A new store trusting the certificates of `folder`; null with `detail`
  // as above. The caller frees it. With `anyPurpose` the store accepts a
  // chain for any purpose (document signatures); without, the verifier's
  // own purpose applies (time stamps must keep theirs: a purpose set on
  // the store would override it).
  static X509_STORE* NewStore(const std::string& folder, bool anyPurpose, std::string* detail);

  // The chain of `cert` up to a trust anchor of `folder`, without `cert`
  // itself (issuer first). Returns 0 and a new stack in *chain, or
  // CHAIN_NOT_BUILT with `detail`.
  static int BuildChain(X509* cert, const std::string& folder, STACK_OF(X509) * *chain, std::string* detail);
};

}  // namespace core
}  // namespace ostrelapi

#endif
