#include "engines/Filestore/CFileSkipItem.h"

CFileSkipItem::CFileSkipItem(wxString filename)
    : m_filename(filename), m_lastSkipTime(NowToSecond()), m_skipCount(1) {}

CFileSkipItem::~CFileSkipItem() = default;

wxDateTime CFileSkipItem::NowToSecond() {
  wxDateTime now = wxDateTime::Now();
  now.SetMillisecond(0);
  return now;
}

int CFileSkipItem::UpdateSkiping() {
  m_lastSkipTime = NowToSecond();
  return ++m_skipCount;
}

void CFileSkipItem::ResetSkiping() {
  m_lastSkipTime = NowToSecond();
  m_skipCount = 1;
}

bool CFileSkipItem::IsSkipFile(wxTimeSpan span) const {
  const wxLongLong distance = (wxDateTime::Now() - m_lastSkipTime).GetMilliseconds().Abs();
  return distance < span.GetMilliseconds().Abs();
}

bool CFileSkipItem::IsErrorFile(int maxCount) const { return m_skipCount >= maxCount; }
