// Event texts of the node engine's hold on its node that the message
// catalogue does not hold, in the catalogue's current language (English
// for language 0, German otherwise), usable as printf-style formats.
// Threads: any.
#ifndef TOL_ENGINES_TOLLOMARPRO_NODEMESSAGES_H
#define TOL_ENGINES_TOLLOMARPRO_NODEMESSAGES_H

#include <wx/string.h>

namespace NodeMessages {

enum Id {
  // The lease was lost before the signed document took the original's
  // place: nothing placed, the task left new. Node id (%d), task id
  // (TaskQueueMessages::TaskId, %s).
  LEASE_LOST_BEFORE_PLACING,
  // The lease was lost after the signed document took its place, before
  // the outcome was written. Node id (%d), task id (%s).
  LEASE_LOST_AFTER_PLACING,
  // A placement record of an earlier holder names another file than the
  // task's document: the task ends failed. Task id (%s), node id (%d).
  EARLIER_PLACEMENT,
  // A file at the placement record's name that is no record of the
  // service's: the task ends failed. Task id (%s), the file (%s), why (%s).
  RECORD_UNREADABLE,
  // The placement record cannot be written: nothing placed, the task ends
  // failed. Task id (%s), why (%s).
  RECORD_NOT_WRITTEN,
  // An earlier holder's result for the document's place may still take
  // it, while this holder's goes beside the document: nothing placed, the
  // task ends failed. Node id (%d), task id (%s).
  EARLIER_STILL_PLACING
};

wxString Text(Id id);

}  // namespace NodeMessages

#endif
