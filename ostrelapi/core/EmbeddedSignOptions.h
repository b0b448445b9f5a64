// How the provider's descriptors and verification settings become the
// PDF/TIFF engine's options. Internal.
#ifndef OSTRELAPI_CORE_EMBEDDEDSIGNOPTIONS_H
#define OSTRELAPI_CORE_EMBEDDEDSIGNOPTIONS_H

#include <wx/string.h>

#include <string>

#include "ostrelapi/core/CSignatureDescriptor.h"
#include "ostrelapi/core/CVerificationDescriptor.h"
#include "ostrelapi/pdf/PdfSigner.h"

namespace ostrelapi {
namespace core {

// Reason, location, lock after signing, hash algorithm and, for a visible
// signature (properties bit 2), the field's page and place and its
// appearance from the form field: the "signature" element's size is the
// appearance box, the "bgimage" element's content the background image,
// every other element a text. No validation data.
pdf::PdfSignOptions PdfSignOptionsFor(const CSignatureDescriptor& descriptor);

// A text element's date format as strftime text. The form fields carry
// date patterns such as "dd.MM.yyyy HH:mm" (letters: yyyy yy year, MMMM
// MMM MM M month, dd d day, HH H hour 0-23, hh h hour 1-12, mm m minute,
// ss s second, a or tt AM/PM, z Z zone offset; text in single quotes
// stays as it is, '' is a quote). A format that already holds a '%' is
// taken as strftime text. Other characters stand for themselves.
std::string DatePatternToStrftime(const wxString& pattern);

// Verification settings of the engine: only-last from `how`; the chain is
// checked against the certificates of `caPath` when one is set, and not at
// all without one (as for separate signatures).
pdf::VerifyOptions VerifyOptionsFor(const CVerificationDescriptor& how, const std::string& caPath);

}  // namespace core
}  // namespace ostrelapi

#endif
