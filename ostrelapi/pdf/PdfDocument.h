// A PDF opened for signing or checking: qpdf's reading of it plus the facts
// about the file itself that qpdf does not expose (length, last startxref,
// kind of cross-reference section), and the refusals every writer shares.
#ifndef OSTRELAPI_PDF_PDFDOCUMENT_H
#define OSTRELAPI_PDF_PDFDOCUMENT_H

#include <cstdint>
#include <memory>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <string>
#include <vector>

#include "ostrelapi/core/StopToken.h"
#include "ostrelapi/pdf/PdfErrors.h"

namespace ostrelapi {
namespace pdf {

// One filled signature field.
struct PdfSignatureField {
  QPDFObjectHandle field;  // the field (merged with its widget or not)
  QPDFObjectHandle value;  // its /V signature dictionary
  std::string fullName;    // partial names joined by "."
  std::int64_t byteRange[4] = {0, 0, 0, 0};
  bool byteRangeValid = false;  // four non-negative integers
};

class PdfDocument {
 public:
  PdfDocument();
  ~PdfDocument();
  PdfDocument(const PdfDocument&) = delete;
  PdfDocument& operator=(const PdfDocument&) = delete;

  // Opens `path` and refuses what no writer may touch: a header not at
  // byte 0, a file qpdf cannot read or only reads with repairs (warnings),
  // an encrypted file. `length` > 0 reads only the first `length` bytes.
  // Every later read of qpdf's looks at `stop` first (kErrStopped when it
  // ends Open); `stop` is borrowed for the object's life.
  Result Open(const std::string& path, const core::StopToken& stop, std::uint64_t length = 0);

  QPDF& qpdf() { return *qpdf_; }
  const std::string& path() const { return path_; }
  int fd() const { return fd_; }
  std::uint64_t fileLength() const { return length_; }
  std::uint64_t startXref() const { return startxref_; }
  bool xrefStream() const { return xrefStream_; }
  bool endsWithEol() const { return endsWithEol_; }
  // The first object id free for a new object: max(/Size, highest id + 1).
  int nextObjectId() const { return nextId_; }

  // kErrDamaged when qpdf has warned since Open (qpdf reads lazily, so
  // objects touched later can still turn out damaged), except about a
  // wrong object count or an odd but readable cross-reference layout.
  Result CheckWarnings() const;
  // kErrCertified when a DocMDP signature with P=1 or a signed field with a
  // /Lock of P=1 forbids changes; `validationDataOnly` permits them for an
  // update that adds validation data only.
  Result CheckChangesPermitted(bool validationDataOnly);

  int PageCount();
  // The page by choice (PageChoice) and 1-based number; kErrFieldPlacement
  // when there is no such page.
  Result FindPage(int choice, int number, QPDFObjectHandle* page);

  // Every signature field with a signature dictionary, ordered by the end
  // of its signed byte range (oldest first; invalid ranges first).
  std::vector<PdfSignatureField> SignatureFields();
  // Every top-level field name (for choosing a new unique name).
  std::vector<std::string> TopLevelFieldNames();

  // An attribute of a page, looked up through /Parent when inherited.
  static QPDFObjectHandle InheritedPageAttribute(QPDFObjectHandle page, const std::string& key);

 private:
  std::string path_;
  int fd_ = -1;
  std::uint64_t length_ = 0;
  std::uint64_t startxref_ = 0;
  bool xrefStream_ = false;
  bool endsWithEol_ = true;
  int nextId_ = 1;
  std::unique_ptr<QPDF> qpdf_;
};

// The result for an exception thrown while qpdf read `path`: damaged
// files (qpdf does not repair them here) give kErrDamaged.
Result QpdfFailure(const std::exception& e, const std::string& path);

// Safe readers of qpdf objects: no qpdf type warning for a wrong type.
bool ObjInt(QPDFObjectHandle o, long long* value);
bool ObjNumber(QPDFObjectHandle o, double* value);
bool ObjIsName(QPDFObjectHandle o, const std::string& name);
// Reads four numbers of a rectangle; false when it is not one.
bool ObjRect(QPDFObjectHandle o, double r[4]);

}  // namespace pdf
}  // namespace ostrelapi

#endif
