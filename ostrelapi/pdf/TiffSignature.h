// Signatures embedded in TIFF images.
//
// The signature is a detached CMS SignedData (DER, zero padded) kept as the
// value of the private tag kTiffSignatureTag (type UNDEFINED) in the first
// IFD. It covers the whole signed file, with the bytes of that tag's value
// counted as zeros. Signing keeps every original byte: it appends the
// space for the CMS and a copy of the first IFD with the tag added (an
// earlier signature tag is dropped from the copy), and points the header
// at that copy.
#ifndef OSTRELAPI_PDF_TIFFSIGNATURE_H
#define OSTRELAPI_PDF_TIFFSIGNATURE_H

#include <cstddef>
#include <string>

#include "ostrelapi/core/OutputTarget.h"
#include "ostrelapi/pdf/PdfErrors.h"
#include "ostrelapi/pdf/SignTypes.h"

namespace ostrelapi {
namespace pdf {

class TiffSignature {
 public:
  static const int kTiffSignatureTag = 65189;

  // Signs `source` into `target` (they may be the same path), written under
  // a temporary name and renamed into place. `reservedSize` 0 takes 16384
  // bytes; a larger CMS makes the signer sign once more with room for it.
  // `hashApproved`: the caller judged hashAlgo suitable by its policy
  // (otherwise only SHA-256, SHA-384 and SHA-512 are accepted). `stop` is
  // looked at before each chunk read (kErrStopped, no target).
  static Result Sign(const std::string& source, const core::OutputTarget& target, int hashAlgo,
                     const CmsSignFunction& signer, const core::StopToken& stop, std::size_t reservedSize = 0,
                     bool hashApproved = false);

  // Verifies the signature of `path` (digest, signature value, chain).
  // Returns kOk when valid, kErrVerifyFailed when not (a changed image
  // shows as a digest mismatch with changedAfterSigning set), another code
  // when no check was possible (kErrNoSignature for a TIFF without tag),
  // kErrStopped with an empty report when `stop` cut it short.
  static Result Verify(const std::string& path, const VerifyOptions& options, VerifyReport* report,
                       const core::StopToken& stop);
};

}  // namespace pdf
}  // namespace ostrelapi

#endif
