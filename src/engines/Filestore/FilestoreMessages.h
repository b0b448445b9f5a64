// Event texts of the hot folder that the message catalogue does not hold,
// in the catalogue's current language (English for language 0, German
// otherwise). Threads: any.
#ifndef TOL_ENGINES_FILESTORE_FILESTOREMESSAGES_H
#define TOL_ENGINES_FILESTORE_FILESTOREMESSAGES_H

#include <wx/string.h>

namespace FilestoreMessages {

enum Id {
  // A document or result was placed, but its source could not be removed.
  SOURCE_NOT_REMOVED,
  // A restart found the signed result of a document already in place.
  ALREADY_STORED,
  // The document's name cannot be used below the output, error or backup
  // roots.
  NAME_REFUSED,
  // A metafile whose name would leave its folder, or that is no regular
  // file.
  METAFILE_REFUSED,
  // A stop or the session limit interrupted the document.
  INTERRUPTED,
  // A remote signature needs a TAN, which the hot folder cannot ask for
  // (%s: why, one of the WAITING_* texts).
  REMOTE_WAITING,
  WAITING_FOR_TAN,
  WAITING_TAN_REJECTED,
  // The road reported a signature, but no new signed output is in place.
  NO_NEW_OUTPUT,
  // Another instance holds the input tree; "%s": the input folder.
  INPUT_IN_USE,
  // The input tree cannot be claimed; "%s": the folder, "%s": why.
  INPUT_NOT_CLAIMED,
  // The document changed or was replaced while it was signed.
  SOURCE_CHANGED,
  // A folder whose subfolders lie below the depth limit; "%d": the limit.
  TOO_DEEP,
  // A file named like the service's own work files.
  RESERVED_NAME,
  // A document changed or vanished while its remote signature waited.
  WAITING_GIVEN_UP,
  // A waiting signature of a dialect (or with remote signing) no longer
  // configured.
  WAITING_DROPPED,
  // The trust service has not finished in time; "%d": the minutes.
  WAITING_OVERDUE,
  // The record of a waiting signature could not be written.
  WAITING_NOT_RECORDED,
  // At start: the configuration's remote signatures need TANs.
  TAN_NOT_POSSIBLE,
  // The input folder lies inside a tree another instance holds; "%s": the
  // input folder, "%s": that tree.
  INPUT_INSIDE_CLAIMED,
  // The input folder holds a tree another instance holds; as above.
  INPUT_HOLDS_CLAIMED,
  // A document the service user may not read and write.
  FILE_NOT_WRITABLE,
  // A document whose folder the service user may not write.
  FOLDER_NOT_WRITABLE,
  // At start: the prepared document of a waiting signature is gone.
  WAITING_WORK_LOST,
  // The earlier result of the document's name (its document, signature
  // file, backup) cannot be set aside or recorded first: the document
  // stays.
  EARLIER_NOT_SET_ASIDE,
  // At start: an earlier file that an interrupted run had set aside is
  // back under its name.
  EARLIER_PUT_BACK,
  // At start: an earlier file that an interrupted run had set aside stays
  // under its dated name; "%s": that name.
  EARLIER_KEPT_ASIDE,
  // A newer document took the name of a document whose placement failed:
  // it goes to the error tree, never back to its name.
  DISPLACED,
  // An earlier file set aside for an attempt cannot go back to its name
  // (taken, or its folder out of reach); "%s": its dated name.
  EARLIER_STAYS_ASIDE,
  // TOLLOMAR_SIGNING_WORKERS is not a number from 1 to 64; "%s": its
  // value, "%d": the threads used instead (one per core, at most eight).
  SIGNING_WORKERS_IGNORED,
  // The signed result was placed, but its folder could not be synced: it
  // may not be on disk, so the document is not told as signed and stays.
  RESULT_NOT_ON_DISK,
  // The same for a document moved beside its signature file: it stays in
  // the output tree, and comes back to the input only when the move is
  // lost.
  MOVED_RESULT_NOT_ON_DISK
};

wxString Text(Id id);

}  // namespace FilestoreMessages

#endif
