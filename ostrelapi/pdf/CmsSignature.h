// Reading and checking a detached CMS SignedData as found in a PDF's
// /Contents or a TIFF's signature tag.
#ifndef OSTRELAPI_PDF_CMSSIGNATURE_H
#define OSTRELAPI_PDF_CMSSIGNATURE_H

#include <openssl/cms.h>
#include <openssl/x509.h>

#include <ctime>
#include <string>

#include "ostrelapi/pdf/PdfErrors.h"
#include "ostrelapi/pdf/SignTypes.h"

namespace ostrelapi {
namespace pdf {

class CmsSignature {
 public:
  CmsSignature() = default;
  ~CmsSignature();
  CmsSignature(const CmsSignature&) = delete;
  CmsSignature& operator=(const CmsSignature&) = delete;

  // Parses DER; bytes after the DER object (gap padding) are ignored.
  // kErrCmsInvalid unless it is a SignedData with exactly one signer.
  Result Parse(const unsigned char* der, std::size_t length);

  // The DER length of the parsed object (without padding).
  std::size_t derLength() const { return derLength_; }
  // HashAlgo code of the signer's digest algorithm; -1 when not ours.
  int hashAlgo() const;
  // The signed messageDigest attribute; false when missing.
  bool MessageDigest(Bytes* digest) const;
  // The signingTime attribute; 0 when missing.
  std::time_t SigningTime() const;
  // The signer's certificate among the CMS certificates; null when absent.
  // Owned by this object.
  X509* SignerCertificate() const;
  // True when `cert` is the certificate the signer identifier names.
  bool SignerIs(X509* cert) const;
  // Verifies the signature over the signed attributes with `cert`.
  Result VerifySignature(X509* cert) const;
  // Verifies `cert`'s chain (CMS certificates as intermediates).
  Result VerifyChain(X509* cert, const VerifyOptions& options) const;

  // Fills the signer fields of a report from `cert`.
  static void Describe(X509* cert, SignatureReport* report);

 private:
  CMS_ContentInfo* cms_ = nullptr;
  CMS_SignerInfo* signer_ = nullptr;
  std::size_t derLength_ = 0;
};

}  // namespace pdf
}  // namespace ostrelapi

#endif
