#include "engines/Filestore/FileArrivalTracker.h"

#include <time.h>

void FileArrivalTracker::BeginPass() {
  ++m_pass;
  for (auto it = m_records.begin(); it != m_records.end();) {
    if (it->second.pass + 2 < m_pass)
      it = m_records.erase(it);
    else
      ++it;
  }
}

bool FileArrivalTracker::IsComplete(const wxString& path, const FileIdentity& file, int pollSeconds,
                                    int64_t now) {
  const int64_t quiet = static_cast<int64_t>(pollSeconds > 0 ? pollSeconds : 1) * 1000000000;
  auto it = m_records.find(path);
  // A file time in the future (clock set back, a remote file system) is
  // judged by the comparison with the previous pass alone.
  if (now - file.modified > quiet) {
    if (it != m_records.end()) m_records.erase(it);
    return true;
  }
  if (it != m_records.end() && it->second.file.Same(file)) {
    m_records.erase(it);
    return true;
  }
  Record& record = m_records[path];
  record.file = file;
  record.pass = m_pass;
  return false;
}

int64_t FileArrivalTracker::Now() {
  struct timespec now;
  clock_gettime(CLOCK_REALTIME, &now);
  return static_cast<int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}
