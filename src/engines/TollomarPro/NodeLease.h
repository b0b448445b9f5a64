// The hold of one node of the node database by this service instance, so
// that no second instance works off the same node's tasks: on PostgreSQL a
// session advisory lock on the engine's session (it ends with the session
// and is taken again when the session is reopened); on other databases an
// exclusive lock on the file "<folder>/.tolpro-<data source>-node<id>.lock",
// held while the lease lives.
//
// Threads: the engine's controlling thread takes the lease at Initialize,
// the worker thread again after reopening the session; never both at once.
#ifndef TOL_ENGINES_TOLLOMARPRO_NODELEASE_H
#define TOL_ENGINES_TOLLOMARPRO_NODELEASE_H

#include <wx/string.h>

namespace TaskQueue {
class TaskDatabase;
}

class NodeLease {
 public:
  NodeLease() = default;
  // Releases the file lock.
  ~NodeLease();
  NodeLease(const NodeLease&) = delete;
  NodeLease& operator=(const NodeLease&) = delete;

  // Takes the lease for `nodeId` of the data source `dsn` on the open
  // session; `lockFolder` holds the lock file where one is used. False
  // when another instance holds it or it cannot be had; database errors
  // throw.
  bool Acquire(TaskQueue::TaskDatabase& database, int nodeId, const wxString& dsn,
               const wxString& lockFolder);
  void Release();

 private:
  int m_fd = -1;
};

#endif
