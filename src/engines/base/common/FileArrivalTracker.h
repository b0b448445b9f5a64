// Decides whether a file in a watched folder (a hot-folder document, a
// capture product's index file) is complete: last modified
// longer ago than the poll interval, or unchanged (same inode, size and
// modification time) since the pass before. A file that is still being
// written therefore waits until its writer has stopped for a whole pass.
//
// Remembers one record per path it has refused; records of paths not seen
// for two passes are dropped. Not thread-safe: one engine's worker thread
// uses it.
#ifndef TOL_ENGINES_COMMON_FILEARRIVALTRACKER_H
#define TOL_ENGINES_COMMON_FILEARRIVALTRACKER_H

#include <wx/string.h>

#include <cstdint>

#include "engines/base/common/PassRecords.h"
#include "util/FileIdentity.h"

class FileArrivalTracker {
 public:
  // Starts a new pass; forgets records not seen in the last two passes.
  void BeginPass() { m_records.BeginPass(); }
  // `now` in nanoseconds since the epoch (wall clock, as file times are).
  bool IsComplete(const wxString& path, const FileIdentity& file, int pollSeconds, int64_t now);
  // The wall clock in nanoseconds since the epoch.
  static int64_t Now();
  size_t Size() const { return m_records.Size(); }

 private:
  PassRecords<wxString> m_records;
};

#endif
