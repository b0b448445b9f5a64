// Checks the embedded signatures of a PDF: byte-range coverage, digest,
// CMS signature value and the signer's certificate chain.
#ifndef OSTRELAPI_PDF_PDFVERIFIER_H
#define OSTRELAPI_PDF_PDFVERIFIER_H

#include <cstdint>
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
  // `stop` is looked at before each chunk read: kErrStopped, with an
  // empty report (a check cut short tells nothing about a signature).
  static Result Verify(const std::string& path, const VerifyOptions& options, VerifyReport* report,
                       const core::StopToken& stop);

  // Whether the newest signature of `path` was made over exactly the file's
  // first `length` bytes with one appended revision: the revision its
  // signed bytes end with points back (/Prev) to the cross-reference
  // section those bytes end with, holds the signature dictionary, and its
  // first object starts right at `length` (after the one line end a writer
  // adds to a file that ends without one). Whether the bytes themselves
  // match and the signature verifies is the caller's to check. False for
  // anything else, a file that cannot be read or a stop included.
  static bool SignedAt(const std::string& path, std::uint64_t length, const core::StopToken& stop);
};

}  // namespace pdf
}  // namespace ostrelapi

#endif
