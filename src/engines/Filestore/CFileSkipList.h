// Files remembered by name with the time of their last skip and a skip
// count: a file is skipped for a time span after its last skip, and counts
// as an error file once skipped often enough. Names match ignoring case.
//
// Ownership: the list owns its items; GetFileList hands out a new list of
// borrowed pointers. Threads: none; one thread at a time.
#ifndef TOL_ENGINES_FILESTORE_CFILESKIPLIST_H
#define TOL_ENGINES_FILESTORE_CFILESKIPLIST_H

#include <wx/datetime.h>
#include <wx/list.h>
#include <wx/object.h>
#include <wx/string.h>

class CFileSkipItem;

class CFileSkipList : public wxObject {
 public:
  // Empty; span and maximum count as Limits.h gives them (kSkipSpanMillis,
  // kMaxFileSkips).
  CFileSkipList();
  ~CFileSkipList() override;
  CFileSkipList(const CFileSkipList&) = delete;
  CFileSkipList& operator=(const CFileSkipList&) = delete;

  // Position of the first item of that name (ignoring case), or -1.
  int FindFileSkipItem(wxString filename);
  // That item (still the list's), or null.
  CFileSkipItem* GetFileSkipItem(wxString filename);
  // False for an unknown name. True while the item is within the span;
  // once the span has run out the item is updated (now, count + 1) and the
  // answer is false.
  bool MustFileSkip(wxString filename);
  // Resets an existing item or appends a new one; true.
  bool AddSkipFile(wxString filename);
  // False for an unknown name; else the item is updated and the answer is
  // whether its count rose.
  bool UpdateSkipFile(wxString filename);
  // False for an unknown name; else the item is removed and deleted.
  bool RemoveSkipFile(wxString filename);
  void ClearList();
  // A new list (the caller's) of the same item pointers (the skip list's).
  wxList* GetFileList() const;

  void SetSkipTimeSpan(wxTimeSpan span) { m_skipTimeSpan = span; }
  wxTimeSpan GetSkipTimeSpan() const { return m_skipTimeSpan; }
  // Stored only.
  void SetMaxSkipCount(int count) { m_maxSkipCount = count; }
  int GetMaxSkipCount() const { return m_maxSkipCount; }

 private:
  wxList m_items;
  wxTimeSpan m_skipTimeSpan;
  int m_maxSkipCount;
};

#endif
