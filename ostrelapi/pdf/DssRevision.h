// Builds the revision that adds validation data (a /DSS dictionary with
// certificates, OCSP responses and CRLs, and a VRI entry for the newest
// signature) to a signed PDF.
#ifndef OSTRELAPI_PDF_DSSREVISION_H
#define OSTRELAPI_PDF_DSSREVISION_H

#include <string>

#include "ostrelapi/pdf/OutputFile.h"
#include "ostrelapi/pdf/PdfErrors.h"
#include "ostrelapi/pdf/SignTypes.h"

namespace ostrelapi {
namespace pdf {

class PdfDocument;

// The VRI key of a signature: upper-case hex SHA-1 of its whole /Contents
// string as stored (the CMS with the gap's zero padding).
std::string VriKey(const Bytes& contents);

// `*bytes` receives the revision to append to `doc`'s file.
Result BuildDssRevision(PdfDocument& doc, const ValidationData& data, std::string* bytes);

// Appends the DSS revision for what `out` holds so far (read back from its
// temporary file) to `out`: one rewrite carries the signature and its
// validation data. qpdf's reads of it look at `stop` first.
Result AppendDssRevision(OutputFile& out, const ValidationData& data, const core::StopToken& stop);

}  // namespace pdf
}  // namespace ostrelapi

#endif
