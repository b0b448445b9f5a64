#include "engines/Filestore/CFileSkipList.h"

#include "engines/Filestore/CFileSkipItem.h"
#include "util/Limits.h"

CFileSkipList::CFileSkipList()
    : m_skipTimeSpan(wxTimeSpan::Milliseconds(Tollomar::Limits::kSkipSpanMillis)),
      m_maxSkipCount(Tollomar::Limits::kMaxFileSkips) {}

CFileSkipList::~CFileSkipList() { ClearList(); }

int CFileSkipList::FindFileSkipItem(wxString filename) {
  int position = 0;
  for (wxList::compatibility_iterator node = m_items.GetFirst(); node; node = node->GetNext(), ++position) {
    const CFileSkipItem* item = static_cast<const CFileSkipItem*>(node->GetData());
    if (item->GetFilename().CmpNoCase(filename) == 0) return position;
  }
  return -1;
}

CFileSkipItem* CFileSkipList::GetFileSkipItem(wxString filename) {
  const int position = FindFileSkipItem(filename);
  if (position < 0) return nullptr;
  return static_cast<CFileSkipItem*>(m_items.Item(static_cast<size_t>(position))->GetData());
}

bool CFileSkipList::MustFileSkip(wxString filename) {
  CFileSkipItem* item = GetFileSkipItem(filename);
  if (item == nullptr) return false;
  if (item->IsSkipFile(m_skipTimeSpan)) return true;
  item->UpdateSkiping();
  return false;
}

bool CFileSkipList::AddSkipFile(wxString filename) {
  CFileSkipItem* item = GetFileSkipItem(filename);
  if (item != nullptr)
    item->ResetSkiping();
  else
    m_items.Append(new CFileSkipItem(filename));
  return GetFileSkipItem(filename) != nullptr;
}

bool CFileSkipList::UpdateSkipFile(wxString filename) {
  CFileSkipItem* item = GetFileSkipItem(filename);
  if (item == nullptr) return false;
  const int before = item->GetSkipCount();
  return item->UpdateSkiping() > before;
}

bool CFileSkipList::RemoveSkipFile(wxString filename) {
  const int position = FindFileSkipItem(filename);
  if (position < 0) return false;
  wxList::compatibility_iterator node = m_items.Item(static_cast<size_t>(position));
  CFileSkipItem* item = static_cast<CFileSkipItem*>(node->GetData());
  m_items.Erase(node);
  delete item;
  return true;
}

void CFileSkipList::ClearList() {
  for (wxList::compatibility_iterator node = m_items.GetFirst(); node; node = node->GetNext())
    delete static_cast<CFileSkipItem*>(node->GetData());
  m_items.Clear();
}

wxList* CFileSkipList::GetFileList() const {
  wxList* copy = new wxList();
  for (wxList::compatibility_iterator node = m_items.GetFirst(); node; node = node->GetNext())
    copy->Append(node->GetData());
  return copy;
}
