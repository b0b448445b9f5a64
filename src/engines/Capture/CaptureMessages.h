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
  // The record of an interrupted batch cannot be read; it is kept aside
  // under the name given (%s).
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
  INDEX_ERROR_DIR_IS_SOURCE
};

wxString Text(Id id);

}  // namespace CaptureMessages

#endif
