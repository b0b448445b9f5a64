/*
 * Walks the nodes of a wxList and casts their untyped data back to CDocTypeDscr*, so a list passed
 * in must hold nothing else.
 */
#include "config/entities/DocTypeList.h"

#include "config/entities/CDocTypeDscr.h"

namespace DocTypeList {

void Add(wxList& list, CDocTypeDscr* type) {
  if (type == nullptr || list.Find(type) != nullptr) return;
  list.Append(type);
}

CDocTypeDscr* Find(const wxList& list, const wxString& extension) {
  // The walk goes on after a match: of entries "pdf" and then "PDF", the second is returned.
  CDocTypeDscr* found = nullptr;
  for (wxList::compatibility_iterator node = list.GetFirst(); node; node = node->GetNext()) {
    auto* type = static_cast<CDocTypeDscr*>(node->GetData());
    if (type != nullptr && type->GetExtension().CmpNoCase(extension) == 0) found = type;
  }
  return found;
}

// The lists must be distinct: appending to the list being walked would keep the walk from ending.
void CopyInto(const wxList& source, wxList& target) {
  for (wxList::compatibility_iterator node = source.GetFirst(); node; node = node->GetNext()) {
    auto* type = static_cast<CDocTypeDscr*>(node->GetData());
    if (type != nullptr) target.Append(new CDocTypeDscr(type));
  }
}

void Clear(wxList& list) {
  for (wxList::compatibility_iterator node = list.GetFirst(); node; node = node->GetNext())
    delete static_cast<CDocTypeDscr*>(node->GetData());
  list.Clear();
}

}  // namespace DocTypeList
