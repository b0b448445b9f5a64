// Reading and checking a detached CMS SignedData as found in a PDF's
// /Contents or a TIFF's signature tag.
#ifndef OSTRELAPI_PDF_CMSSIGNATURE_H
#define OSTRELAPI_PDF_CMSSIGNATURE_H

#include <openssl/cms.h>
#include <openssl/x509.h>

#include <ctime>
#include <functional>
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
  // kErrCmsInvalid unless it is a detached SignedData with at least one
  // signer. The first signer is selected.
  Result Parse(const unsigned char* der, std::size_t length);

  // The DER length of the parsed object (without padding).
  std::size_t derLength() const { return derLength_; }
  // Number of SignerInfos; the signer operations below use the selected
  // one.
  std::size_t signerCount() const;
  // REQUIRES: index < signerCount().
  void SelectSigner(std::size_t index);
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

  // The digest of the signed bytes under a HashAlgo code; false when it
  // cannot be computed.
  using DigestFunction = std::function<bool(int hashAlgo, Bytes* digest)>;
  // Checks every signer in turn: its certificate is in the CMS, its
  // messageDigest equals `digestOf` for its digest algorithm and its
  // signature value verifies. Stops at the first failure, whose reason
  // names the signer when there are several; a digest that differs gives
  // "digest mismatch: <changed>" and sets *mismatch. Afterwards the first
  // signer is selected again.
  Result VerifySigners(const DigestFunction& digestOf, const std::string& changed, bool* mismatch);
  // VerifyChain for every signer's certificate.
  Result VerifySignerChains(const VerifyOptions& options);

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
