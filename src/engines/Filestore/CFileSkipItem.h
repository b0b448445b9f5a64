// One entry of a file skip list: a file name, when it was last skipped
// (local time, to the second) and how often.
//
// Threads: none; an item belongs to its list.
#ifndef TOL_ENGINES_FILESTORE_CFILESKIPITEM_H
#define TOL_ENGINES_FILESTORE_CFILESKIPITEM_H

#include <wx/datetime.h>
#include <wx/object.h>
#include <wx/string.h>

class CFileSkipItem : public wxObject {
 public:
  // Skipped now, count 1.
  explicit CFileSkipItem(wxString filename);
  ~CFileSkipItem() override;

  wxString GetFilename() const { return m_filename; }
  wxDateTime GetLastSkipTime() const { return m_lastSkipTime; }
  int GetSkipCount() const { return m_skipCount; }
  void SetLastSkipTime(wxDateTime time) { m_lastSkipTime = time; }
  void SetSkipCount(int count) { m_skipCount = count; }

  // Skipped now, count + 1; the new count.
  int UpdateSkiping();
  // Skipped now, count 1.
  void ResetSkiping();
  // Less than |span| has passed between now and the last skip (either way).
  bool IsSkipFile(wxTimeSpan span) const;
  // The count has reached `maxCount`.
  bool IsErrorFile(int maxCount) const;

 private:
  static wxDateTime NowToSecond();

  wxString m_filename;
  wxDateTime m_lastSkipTime;
  int m_skipCount;
};

#endif
