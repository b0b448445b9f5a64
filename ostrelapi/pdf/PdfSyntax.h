// Small helpers that write PDF syntax: numbers, strings, names, dates.
#ifndef OSTRELAPI_PDF_PDFSYNTAX_H
#define OSTRELAPI_PDF_PDFSYNTAX_H

#include <qpdf/QPDFObjectHandle.hh>

#include <ctime>
#include <map>
#include <string>

namespace ostrelapi {
namespace pdf {

// A real without exponent, at most four decimals, trailing zeros dropped.
std::string PdfNumber(double value);
// "(...)" with the bytes escaped as PDF literal string syntax requires.
std::string PdfLiteral(const std::string& bytes);
// A text string: PDFDocEncoding when the UTF-8 text fits it, else UTF-16BE.
std::string PdfText(const std::string& utf8);
std::string PdfRef(int id, int generation = 0);
// "(D:YYYYMMDDHHmmSSZ)" in UTC.
std::string PdfDate(std::time_t t);

// The serialised dictionary (direct copy of `dict`) with keys replaced or
// added; the values are PDF syntax.
std::string DictWithEntries(QPDFObjectHandle dict, const std::map<std::string, std::string>& changes);
// The serialised array with one item (PDF syntax) appended.
std::string ArrayWithItem(QPDFObjectHandle array, const std::string& item);

}  // namespace pdf
}  // namespace ostrelapi

#endif
