// What a capture worker remembers of the index files it cannot take, so
// that each is told once until it changes (a file: its identity), however
// many passes end before reaching it; records go with the files
// (ToldOnce). One per worker; its thread alone.
#ifndef TOL_ENGINES_CAPTURE_INDEXNOTICES_H
#define TOL_ENGINES_CAPTURE_INDEXNOTICES_H

#include <wx/string.h>

#include "engines/base/common/ToldOnce.h"
#include "util/FileIdentity.h"

class IndexNotices {
 public:
  // Drops the records of files that are gone.
  void BeginPass() {
    if (!m_told.Empty()) m_told.DropGone([](const wxString& path) { return PathGone(path); });
  }
  // True the first time `path` is found in its condition as `file`.
  bool FirstTime(const wxString& path, const FileIdentity& file) { return m_told.FirstTime(path, file); }
  // The file is taken (or the condition gone): the next one is told anew.
  void Forget(const wxString& path) { m_told.Forget(path); }

 private:
  ToldOnce<wxString> m_told;
};

#endif
