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
  // A node task without a file name or a queue. Task id (TaskId, %s).
  TASK_INCOMPLETE,
  // The spool directory of the engines row lies outside the task folders.
  // The folder (%s).
  SPOOL_OUTSIDE,
  // A task row without an ID is ended as failed. Its local file (%s).
  NO_ID_FAILED,
  // ... and cannot be ended: it stays. Its local file (%s).
  NO_ID_KEPT,
  // A task row whose ID cannot be taken is ended as failed. The ID as
  // read (%s), its file (%s), why (ID_NOT_EXACT or ID_NOT_UNIQUE, %s).
  ODD_ID_FAILED,
  // ... and cannot be ended: it stays. The same arguments.
  ODD_ID_KEPT,
  ID_NOT_EXACT,
  ID_NOT_UNIQUE,
  // The spool directory of the engines row is a folder of the service's
  // own or lies in one. The folder (%s).
  SPOOL_OWN,
  // The lease on a node cannot be had for another reason than another
  // instance. Node id (%d), why (%s).
  NODE_LEASE_FAILED,
  // The task database cannot be reached (told once per outage), and how
  // long the engine goes on trying before it stops, at most (every failed
  // cycle waiting out its call's bound, then its back-off and poll wait).
  // The driver's message (%s), minutes (%d).
  DATABASE_UNREACHABLE,
  // ... and can be reached again.
  DATABASE_BACK,
  // The lease on the node was lost with its database session. Node id (%d).
  NODE_LEASE_LOST,
  // A name of the engines row holds a NUL byte (the driver cuts it). The
  // name as read (%s), its column (%s).
  ENGINE_NAME_CUT,
  // The task database cannot be reached in the last cycle before the
  // engine stops. The driver's message (%s).
  DATABASE_UNREACHABLE_LAST,
  // The engine stopped for good after its failed cycles: how to resume.
  // Failed cycles (%d), the last one's error (%s).
  ENGINE_STOPPED,
  // The lease on the node is held again after it was lost. Node id (%d).
  NODE_LEASE_BACK,
  // A task names one of the service's own files or a file in one of its
  // folders. Task id (TaskId, %s), column (%s).
  OWN_FILE_REFUSED,
  // The row of a task was deleted or replaced while the task was signed,
  // after its result was placed: the outcome is written to no row. Task
  // id (TaskId, %s).
  ROW_GONE,
  // ... before the result was placed: the signature is discarded. Task id
  // (TaskId, %s).
  ROW_GONE_BEFORE_PLACING,
  // The lease on the node was lost: its lock file was removed or replaced.
  // Node id (%d), the file (%s).
  NODE_LEASE_FILE_LOST,
  // Why an ID is not taken (after ID_NOT_EXACT, ID_NOT_UNIQUE): a text
  // that reads as a whole number, not in the form the table writes one.
  ID_TEXT_FORM,
  // Why a row without an ID is not taken, as its row keeps it.
  ID_MISSING,
  // A task's outcome is not written: the file at its document's path is
  // neither the document it took up nor a result it placed (replaced or
  // changed, perhaps for a new task under the same ID); its row is left
  // for its own signing. Task id (TaskId, %s), the path (%s).
  DOCUMENT_REPLACED,
  // A task's outcome is not written: another program changed the task's
  // status while it was signed. Task id (TaskId, %s).
  STATUS_CHANGED,
  // The database refuses the write of a task's outcome while it takes
  // other writes: the task is set aside, its outcome kept in the journal.
  // Task id (TaskId, %s), the database's message (%s).
  OUTCOME_REFUSED,
  // A cycle failed for another reason than a database that cannot be
  // reached (told once until a cycle succeeds). Its error (%s), minutes
  // before the engine stops at most (%d).
  CYCLES_FAILING,
  // ... and a cycle succeeded again.
  CYCLES_BACK
};

wxString Text(Id id);

// A task id as the texts above take it.
wxString TaskId(long long id);
// A catalogue format whose "%d" arguments are given 64-bit ("%lld").
wxString WithWideIds(const wxString& format);

}  // namespace TaskQueueMessages

#endif
