// Event texts of the Kofax text-plus engine that the message catalogue
// does not hold, in the catalogue's current language (English for
// language 0, German otherwise). Texts with placeholders are formats for
// wxString::Format. Threads: any.
#ifndef TOL_ENGINES_KOFAX_KOFAXMESSAGES_H
#define TOL_ENGINES_KOFAX_KOFAXMESSAGES_H

#include <wx/string.h>

namespace KofaxMessages {

enum Id {
  // The batches of an index file could not all be written: nothing of
  // the split is in place, the index file is read again later.
  SPLIT_ABANDONED,
  // A split that was cut short (the service ended) is completed now.
  SPLIT_COMPLETED,
  // A split could not be completed yet; it is tried again (%s: index file).
  SPLIT_PENDING,
  // The record of an interrupted split cannot be read; kept as %s.
  SPLIT_RECORD_BROKEN,
  // Folder settings that would make index or spool files be read twice.
  FOLDERS_OVERLAP
};

wxString Text(Id id);

}  // namespace KofaxMessages

#endif
