// Whether an operator's viewer may open a document put to review, shared
// by the engines that sample documents for review.
//
// Stateless; any thread.
#ifndef TOL_ENGINES_COMMON_REVIEWOPENFLAGS_H
#define TOL_ENGINES_COMMON_REVIEWOPENFLAGS_H

#include <wx/string.h>

class CDocTypeDscr;

namespace Tollomar {

// The extension of the file name of `path` (no dot; empty without one and
// for a hidden name).
wxString FileNameExtension(const wxString& path);

// `type` is the configured document type of the document's extension (or
// null). The viewer may open only a document whose type is configured to
// open and whose extension is a viewable document's (an allow-list: never
// a program, a script or an archive); it is opened at once when
// `openDocuments` is on as well.
void ReviewOpenFlags(const CDocTypeDscr* type, bool openDocuments, const wxString& document, bool* mayOpen,
                     bool* openNow);

}  // namespace Tollomar

#endif
