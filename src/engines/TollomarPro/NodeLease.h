// The hold of one node of the node database by this service instance, so
// that no second instance works off the same node's tasks, taken where
// every instance of the node meets and no client writes:
//
// - on PostgreSQL a session advisory lock on the engine's session (it ends
//   with the session and is taken again when the session is reopened);
// - on other databases an exclusive lock (F_OFD_SETLK) on the file
//   "tolpro-<database>-node<id>.lock" in the claims folder the service
//   users share (TOLLOMAR_CLAIMS_DIR, by default /var/lib/tollomar/claims;
//   see InputRootLock), or, where that folder does not exist, in the
//   service user's own (~/.tollomar/claims: instances of that user meet).
//   <database> is the SQLite database file's device and inode, so that
//   data sources of other names for the same file meet; for another
//   database the data source's name. The lock is held while the lease
//   lives; a lease given up removes its file (while still holding it: a
//   lock counts only on the file the name still leads to, when it is
//   taken and at every check).
//
// The engine fences its writes of the node's rows with StillHeld, asked
// inside each write's transaction after its statements (on PostgreSQL on
// the write's own session, which holds the lock), and a new holder waits
// for the write of a former holder in progress before it reads a task
// (TolProEngine).
//
// Threads: not safe for concurrent use. The engine takes, checks and
// gives up its lease only under its session's lock (TaskDatabase::Locked),
// from the controlling thread (Initialize, Pause, Resume, Stop) and the
// worker thread (after reopening the session, before each task).
#ifndef TOL_ENGINES_TOLLOMARPRO_NODELEASE_H
#define TOL_ENGINES_TOLLOMARPRO_NODELEASE_H

#include <wx/string.h>

#include <string>

#include "util/UniqueFd.h"

namespace TaskQueue {
class TaskDatabase;
}

class NodeLease {
 public:
  enum class Result {
    Held,
    // Another instance holds the node.
    Busy,
    // No lease can be had here (why()).
    Failed
  };

  NodeLease() = default;
  NodeLease(const NodeLease&) = delete;
  NodeLease& operator=(const NodeLease&) = delete;

  // Takes the lease for `nodeId` of the data source `dsn` on the open
  // session. Database errors throw.
  Result Acquire(TaskQueue::TaskDatabase& database, int nodeId, const wxString& dsn);
  // Whether the lease taken is still held: on PostgreSQL the advisory lock
  // on the session (throws when the session is gone), else the lock on the
  // file that the name still leads to. Inside a transaction of the
  // session's owner too (the session's lock is recursive).
  bool StillHeld(TaskQueue::TaskDatabase& database, int nodeId);
  void Release();
  ~NodeLease() { Release(); }
  // Why the last Acquire failed.
  const std::string& why() const { return m_why; }
  // The lock file of the lease taken last ("" on PostgreSQL), also once
  // it was lost, until the next Acquire.
  const std::string& path() const { return m_path; }

 private:
  // The lock file's name for the node on a database that cannot lock.
  static std::string LockName(TaskQueue::TaskDatabase& database, int nodeId, const wxString& dsn);
  // Whether a lock file is held and its name still leads to it.
  bool NamesLock() const;

  // The lock file while held, its folder and name.
  Tollomar::UniqueFd m_lock;
  Tollomar::UniqueFd m_folder;
  std::string m_name;
  std::string m_path;
  std::string m_why;
};

#endif
