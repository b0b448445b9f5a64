// Verifies RFC 3161 time stamps: a whole response (.tsr) against a
// document, or a token against the bytes it stamps (a signature value).
// The token's signature and the time-stamping purpose of its signer are
// always checked. With a trust store the signer's chain must lead to it;
// without one the certificates inside the token are taken as they are
// (integrity only). Internal; stateless.
#ifndef OSTRELAPI_CORE_TIMESTAMPVERIFIER_H
#define OSTRELAPI_CORE_TIMESTAMPVERIFIER_H

#include <openssl/cms.h>
#include <openssl/pkcs7.h>
#include <openssl/ts.h>
#include <openssl/x509.h>
#include <wx/datetime.h>

#include <string>

#include "ostrelapi/core/StopToken.h"

namespace ostrelapi {
namespace core {

class TimestampVerifier {
 public:
  struct Outcome {
    wxDateTime time;     // genTime of the token
    X509* signer = nullptr;  // new reference to the TSA certificate, or null
  };

  // `response` granted and its token covering the file at `documentPath`.
  // `store` is borrowed (null: no trust anchor). Returns 0, or
  // VERIFY_TIMESTAMP_INVALID / VERIFY_SIGNATURE_INVALID /
  // VERIFY_CERTIFICATE_INVALID / VERIFY_INPUT_NOT_READABLE with `detail`.
  // The document is read as long as it was, each read after a look at
  // `stop`; a stopped read fails the check.
  static int VerifyResponse(TS_RESP* response, const std::string& documentPath, X509_STORE* store,
                            const StopToken& stop, Outcome* outcome, std::string* detail);

  // `token` covering `data` (hashed with the token's own algorithm).
  static int VerifyToken(PKCS7* token, const unsigned char* data, size_t length,
                         X509_STORE* store, Outcome* outcome, std::string* detail);

  // The signature time stamp of a CMS signer (id-aa-timeStampToken over its
  // signature value). Without one: 0 and *present false. Otherwise *present
  // is true and the result is VerifyToken's (VERIFY_TIMESTAMP_INVALID, with
  // `detail` untouched, for an attribute that holds no token); *time is the
  // token's time when it verifies.
  static int VerifySignerTimestamp(CMS_SignerInfo* si, X509_STORE* store, bool* present,
                                   wxDateTime* time, std::string* detail);

  // A store that trusts the certificates carried in `token`.
  static X509_STORE* OwnCertificates(PKCS7* token);
};

}  // namespace core
}  // namespace ostrelapi

#endif
