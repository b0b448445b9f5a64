// Event texts of the database task-queue engines that the message
// catalogue does not hold, in the catalogue's current language (English
// for language 0, German otherwise), usable as printf-style formats.
// Threads: any.
#ifndef TOL_ENGINES_TASKQUEUE_TASKQUEUEMESSAGES_H
#define TOL_ENGINES_TASKQUEUE_TASKQUEUEMESSAGES_H

#include <wx/string.h>

namespace TaskQueueMessages {

enum Id {
  // A task whose signature was under way when the service ended; also the
  // message written into its row. Task id (TaskId, %s).
  INTERRUPTED,
  // A task names a file the service refuses. Task id (TaskId, %s), column
  // (%s).
  PATH_REFUSED,
  // Another instance holds the node. Node id (%d).
  NODE_TAKEN,
  // A task id beyond the range the service handles. The id (%s).
  ID_OUT_OF_RANGE,
  // A node task without a file name or a queue. Task id (TaskId, %s).
  TASK_INCOMPLETE,
  // The spool directory of the engines row lies outside the task folders.
  // The folder (%s).
  SPOOL_OUTSIDE,
  // A task row without an ID is ended as failed. Its local file (%s).
  NO_ID_FAILED,
  // ... and cannot be ended: it stays. Its local file (%s).
  NO_ID_KEPT
};

wxString Text(Id id);

// A task id as the texts above take it.
wxString TaskId(long long id);
// A catalogue format whose "%d" arguments are given 64-bit ("%lld").
wxString WithWideIds(const wxString& format);

}  // namespace TaskQueueMessages

#endif
