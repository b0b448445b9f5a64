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
  // message written into its row. Task id (%d).
  INTERRUPTED,
  // A task names a file the service refuses. Task id (%d), column (%s).
  PATH_REFUSED,
  // Another instance holds the node. Node id (%d).
  NODE_TAKEN,
  // A task id beyond the range the service handles. The id (%s).
  ID_OUT_OF_RANGE,
  // A node task without a file name or a queue. Task id (%d).
  TASK_INCOMPLETE
};

wxString Text(Id id);

}  // namespace TaskQueueMessages

#endif
