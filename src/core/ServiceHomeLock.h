// One service instance per service home: an exclusive advisory lock
// (flock) on the file ".tollomard.lock" in the home, held for the life of
// the object. The file holds the holder's process id, for the operator.
//
// The lock belongs to the open file: it ends when the object is destroyed
// or the process ends, killed or not. Two objects on one home conflict
// even within one process. One thread at a time.
#ifndef TOL_CORE_SERVICEHOMELOCK_H
#define TOL_CORE_SERVICEHOMELOCK_H

#include <wx/string.h>

class ServiceHomeLock {
 public:
  static const char kFileName[];

  ServiceHomeLock() = default;
  ~ServiceHomeLock();
  ServiceHomeLock(const ServiceHomeLock&) = delete;
  ServiceHomeLock& operator=(const ServiceHomeLock&) = delete;

  enum Result { LOCKED, IN_USE, FAILED };
  // Takes the lock of `home` without waiting (the lock file is created
  // 0600 when missing; a link is not followed). IN_USE when another holder
  // has it; FAILED with `reason` when the file cannot be opened or locked.
  // A second call while held does nothing and gives LOCKED.
  Result Acquire(const wxString& home, wxString* reason);
  // The lock file's path (set by Acquire).
  wxString GetPath() const { return m_path; }

 private:
  int m_fd = -1;
  wxString m_path;
};

#endif
