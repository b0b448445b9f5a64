#include "engines/base/common/FileArrivalTracker.h"

#include <time.h>

bool FileArrivalTracker::IsComplete(const wxString& path, const FileIdentity& file, int pollSeconds,
                                    int64_t now) {
  const int64_t quiet = static_cast<int64_t>(pollSeconds > 0 ? pollSeconds : 1) * 1000000000;
  // A file time in the future (clock set back, a remote file system) is
  // judged by the comparison with the previous pass alone.
  if (now - file.modified > quiet) {
    m_records.Forget(path);
    return true;
  }
  const FileIdentity* before = m_records.Find(path);
  if (before != nullptr && before->Same(file)) {
    m_records.Forget(path);
    return true;
  }
  m_records.Note(path, file);
  return false;
}

int64_t FileArrivalTracker::Now() {
  struct timespec now;
  clock_gettime(CLOCK_REALTIME, &now);
  return static_cast<int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}
