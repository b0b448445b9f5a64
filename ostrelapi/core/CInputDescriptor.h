// What a verification examines: a signed file alone (a PDF or TIFF with
// embedded signatures), or a document with its separate signature file
// (.p7s, .p7m or .tsr).
#ifndef OSTRELAPI_CORE_CINPUTDESCRIPTOR_H
#define OSTRELAPI_CORE_CINPUTDESCRIPTOR_H

#include <wx/string.h>

namespace ostrelapi {
namespace core {

class CInputDescriptor {
 public:
  CInputDescriptor() = default;
  // A file with embedded signatures.
  explicit CInputDescriptor(const wxString& signedFile) : signatureFile_(signedFile) {}
  // A document and its separate signature or time-stamp file.
  CInputDescriptor(const wxString& document, const wxString& signatureFile)
      : document_(document), signatureFile_(signatureFile) {}
  virtual ~CInputDescriptor() = default;

  // The document; empty for a file with embedded signatures.
  wxString getDocument() const { return document_; }
  // The signature file, or the file with embedded signatures.
  wxString getSignatureFile() const { return signatureFile_; }

 private:
  wxString document_;
  wxString signatureFile_;
};

}  // namespace core
}  // namespace ostrelapi

#endif
