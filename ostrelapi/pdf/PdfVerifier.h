// Checks the embedded signatures of a PDF: byte-range coverage, digest,
// CMS signature value and the signer's certificate chain.
#ifndef OSTRELAPI_PDF_PDFVERIFIER_H
#define OSTRELAPI_PDF_PDFVERIFIER_H

#include <string>

#include "ostrelapi/pdf/PdfErrors.h"
#include "ostrelapi/pdf/SignTypes.h"

namespace ostrelapi {
namespace pdf {

class PdfVerifier {
 public:
  // Checks every signature of `path`, or the newest only. For each it
  // tests that the byte ranges start at 0, that their gap is exactly the
  // signature's /Contents, that the CMS's messageDigest equals the hash of
  // the ranges, that the signature value verifies and (options.checkChain)
  // that the signer's chain leads to a trusted root. The newest signature,
  // and one that certifies with DocMDP P=1 or locks with P=1, must be
  // followed by nothing but validation data (DSS); other later changes
  // mark it "changed after signing" and not valid.
  //
  // Returns kOk when every examined signature is valid, kErrVerifyFailed
  // when at least one is not (the report says which and why), and another
  // code when the check could not run (unreadable, encrypted or damaged
  // file, kErrNoSignature). `report` is filled in the first two cases.
  static Result Verify(const std::string& path, const VerifyOptions& options, VerifyReport* report);
};

}  // namespace pdf
}  // namespace ostrelapi

#endif
