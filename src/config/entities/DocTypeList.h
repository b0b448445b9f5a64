// The document-type list protocol shared by the four engine settings that
// hold document types (hot folder, Kodak, Kofax, Capture-XML). The list is a
// wxList of CDocTypeDscr* without automatic deletion; its holder owns the
// entries. Null entries (possible only when a caller appends one through the
// holder's list) are passed over everywhere.
#ifndef TOL_CONFIG_ENTITIES_DOCTYPELIST_H
#define TOL_CONFIG_ENTITIES_DOCTYPELIST_H

#include <wx/list.h>
#include <wx/string.h>

class CDocTypeDscr;

namespace DocTypeList {

// Appends `type` and hands it to the list's holder. Null, and a pointer the
// list already holds, are ignored.
void Add(wxList& list, CDocTypeDscr* type);

// The last entry whose extension equals `extension` ignoring case (no dot
// added or removed, nothing trimmed), or null.
CDocTypeDscr* Find(const wxList& list, const wxString& extension);

// Appends to `target` a new copy of every non-null entry of `source`, in order.
void CopyInto(const wxList& source, wxList& target);

// Deletes every non-null entry, first to last, then empties the list.
void Clear(wxList& list);

}  // namespace DocTypeList

#endif
