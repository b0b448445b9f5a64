// Builds the revision that adds a signature to a PDF: signature dictionary
// with its /Contents gap, field and widget, appearance, page /Annots,
// AcroForm and, for a lock, DocMDP or a field lock.
#ifndef OSTRELAPI_PDF_SIGNATUREREVISION_H
#define OSTRELAPI_PDF_SIGNATUREREVISION_H

#include <cstdint>
#include <string>

#include "ostrelapi/pdf/PdfErrors.h"
#include "ostrelapi/pdf/PdfSigner.h"

namespace ostrelapi {
namespace pdf {

class PdfDocument;

struct SignatureRevision {
  std::string bytes;        // the revision; /ByteRange filled in, /Contents all zeros
  std::uint64_t base = 0;   // length of the original file (where bytes start)
  std::uint64_t gapStart = 0;   // absolute offset of the '<' of /Contents
  std::uint64_t gapLength = 0;  // '<', 2 x reserved hex digits, '>'

  std::uint64_t totalLength() const { return base + bytes.size(); }
  // The revision's bytes before and after the gap.
  std::size_t headLength() const { return static_cast<std::size_t>(gapStart - base); }
  std::size_t tailOffset() const { return static_cast<std::size_t>(gapStart + gapLength - base); }
  // Writes `cms` as hex into the gap (zero padded). False when it does not fit.
  bool Fill(const Bytes& cms);
};

// `signerName` replaces options.signerName when that is empty. The
// document must have been opened by PdfDocument::Open.
Result BuildSignatureRevision(PdfDocument& doc, const PdfSignOptions& options,
                              std::size_t reservedSize, const std::string& signerName,
                              SignatureRevision* out);

}  // namespace pdf
}  // namespace ostrelapi

#endif
