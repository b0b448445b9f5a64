// Event texts of the capture engines that the message catalogue does not
// hold, in the catalogue's current language (English for language 0,
// German otherwise). Texts with placeholders are formats for
// wxString::Format. Threads: any.
#ifndef TOL_ENGINES_CAPTURE_CAPTUREMESSAGES_H
#define TOL_ENGINES_CAPTURE_CAPTUREMESSAGES_H

#include <wx/string.h>

namespace CaptureMessages {

enum Id {
  // A document of a batch lies outside the document input folder (or is
  // reached through a link); it is failed and never touched.
  DOCUMENT_OUTSIDE,
  // The batch record could not be written: the batch is not processed.
  JOURNAL_NOT_WRITTEN,
  // A file at the record's name that is not the service's own record; it
  // is kept aside under the name given (%s). No batch is held by it.
  JOURNAL_BROKEN,
  // An interrupted batch (%s) is finished at start-up.
  BATCH_RECOVERED,
  // A document changed while its batch was processed: left where it is.
  SOURCE_CHANGED,
  // The PDF an image would be converted into would replace a file that is
  // there already (another document): the image is not signed.
  CONVERSION_TARGET_EXISTS,
  // Folder settings that would make a file be copied onto itself.
  ERROR_DIR_IS_SOURCE,
  BACKUP_DIR_IS_SOURCE,
  INDEX_OUT_DIR_IS_SOURCE,
  INDEX_ERROR_DIR_IS_SOURCE,
  // The document, or its folder, is no longer what the batch found: it is
  // not signed.
  DOCUMENT_REPLACED,
  // Signed and stored, but what stands at the document's place in the
  // input folder is no longer the document: it stays there too.
  SOURCE_CHANGED_STORED,
  // An earlier batch's file at a place the document's attempt writes is
  // kept under the name given (%s).
  EARLIER_KEPT,
  // ... and cannot be set aside: the document is not processed.
  EARLIER_NOT_SET_ASIDE,
  // An earlier pass of the same index file stored the document.
  ALREADY_STORED,
  // The index file changed before its batch was decided: undone.
  INDEX_CHANGED_UNDONE,
  // The index file changed while its batch was stored: it stays.
  INDEX_CHANGED_KEPT,
  // The batch's index file could not be placed: not processed again until
  // its situation changes.
  BATCH_NOT_PLACED,
  // The index file is not processed, for the reason given (%s, one of the
  // REASON_ texts).
  INDEX_NOT_TAKEN,
  REASON_NOT_REGULAR,
  REASON_UNREADABLE,
  REASON_NO_DOCUMENT,
  REASON_ENCODING,
  // With the size limit in MiB (%d).
  REASON_TOO_LARGE,
  // With the line limit in MiB (%d).
  REASON_LINE_TOO_LONG,
  REASON_NO_RECORD,
  // With the batch name (%s), its size (%d) and its records (%d).
  REASON_BATCH_SIZE,
  // An earlier batch's file set aside for the document cannot go back to
  // its name (another file holds it, or it is out of reach): it stays
  // under the name given (%s).
  EARLIER_STAYS_ASIDE,
  // A document whose move failed found its name in the input folder taken
  // by a newer file: it goes to the error folder, never back over it.
  DISPLACED,
  // A stop cut the end of the batch short: the next start completes it.
  BATCH_LEFT_BY_STOP,
  // A folder the engine keeps its index, spool and record files in lies
  // in the document input folder or holds it. The folder (%s), its
  // setting (%s), the document input folder (%s).
  FOLDERS_NESTED,
  // The index folder is not open through the instance's claim on it: its
  // index files are not read (never by their path instead).
  INDEX_FOLDER_NOT_HELD,
  // The record of an interrupted batch cannot be read: it names its index
  // file (%s) and is kept under the name given (%s); that batch is not
  // processed while the record lies there.
  JOURNAL_BROKEN_BATCH_HELD,
  // ... and does not tell its batch; kept under the name given (%s): no
  // batch is processed while it lies there.
  JOURNAL_BROKEN_ALL_HELD,
  // The end of the batch (%s) is not on disk (a folder sync failed): its
  // record stays, a later pass completes it, and no other batch is begun
  // before.
  BATCH_LEFT_NOT_ON_DISK
};

wxString Text(Id id);
// INDEX_NOT_TAKEN with the reason filled in.
wxString IndexNotTaken(const wxString& reason);

}  // namespace CaptureMessages

#endif
