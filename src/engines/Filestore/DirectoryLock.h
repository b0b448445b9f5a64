// The record of one hot-folder folder found blocked by a transfer
// semaphore: its path as the scanner gave it and the local time, to the
// second, at which the block was first seen.
//
// Ownership: the engine's lock list owns the records; the time stamp is the
// record's own. Threads: the hot folder's worker thread only.
#ifndef TOL_ENGINES_FILESTORE_DIRECTORYLOCK_H
#define TOL_ENGINES_FILESTORE_DIRECTORYLOCK_H

#include <wx/datetime.h>
#include <wx/object.h>
#include <wx/string.h>

class DirectoryLock : public wxObject {
 public:
  // Now, to the second.
  explicit DirectoryLock(wxString directory);
  ~DirectoryLock() override;
  DirectoryLock(const DirectoryLock&) = delete;
  DirectoryLock& operator=(const DirectoryLock&) = delete;

  wxString GetDirectory() const { return m_directory; }
  // The record's own time; neither kept nor deleted by the caller.
  wxDateTime* GetLockTimestamp() { return m_lockTimestamp; }

 private:
  wxString m_directory;
  wxDateTime* m_lockTimestamp;
};

#endif
