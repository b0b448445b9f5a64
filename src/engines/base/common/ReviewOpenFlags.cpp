/*
 * Decides from the document type's open mode and the file name's extension whether a document may
 * be opened, then derives the open-now flag from that answer, so the second is never true without
 * the first.
 */
#include "engines/base/common/ReviewOpenFlags.h"

#include "config/entities/CDocTypeDscr.h"

namespace Tollomar {

namespace {

bool IsViewableExtension(const wxString& extension) {
  static const char* const kViewable[] = {"pdf", "txt", "xml", "tif", "tiff", "jpg", "jpeg", "png"};
  for (const char* known : kViewable)
    if (extension.CmpNoCase(known) == 0) return true;
  return false;
}

}  // namespace

wxString FileNameExtension(const wxString& path) {
  const wxString name = path.AfterLast('/');
  // The last dot counts: "a/b.pdf.exe" gives "exe", "b." gives an empty text.
  const int dot = name.Find('.', true);
  if (dot == wxNOT_FOUND || dot == 0) return wxString();
  return name.Mid(static_cast<size_t>(dot) + 1);
}

void ReviewOpenFlags(const CDocTypeDscr* type, bool openDocuments, const wxString& document, bool* mayOpen,
                     bool* openNow) {
  *mayOpen = type != nullptr && type->GetOpenMode() == CDocTypeDscr::kOpen &&
             IsViewableExtension(FileNameExtension(document));
  *openNow = *mayOpen && openDocuments;
}

}  // namespace Tollomar
