// What a capture worker remembers of the index files it cannot take, so
// that each is told once until it changes (a file: its identity); records
// of files no pass sees for two passes are dropped. One per worker; its
// thread alone.
#ifndef TOL_ENGINES_CAPTURE_INDEXNOTICES_H
#define TOL_ENGINES_CAPTURE_INDEXNOTICES_H

#include <wx/string.h>

#include "engines/base/common/PassRecords.h"
#include "util/FileIdentity.h"

class IndexNotices {
 public:
  void BeginPass() { m_records.BeginPass(); }
  // True the first time `path` is found in its condition as `file`.
  bool FirstTime(const wxString& path, const FileIdentity& file) {
    const FileIdentity* before = m_records.Find(path);
    const bool known = before != nullptr && before->Same(file);
    m_records.Note(path, file);
    return !known;
  }
  // The file is taken (or the condition gone): the next one is told anew.
  void Forget(const wxString& path) { m_records.Forget(path); }

 private:
  PassRecords<wxString> m_records;
};

#endif
