// Event texts of the Kodak engine that the message catalogue does not
// hold, in the catalogue's current language (English for language 0,
// German otherwise). Threads: any.
#ifndef TOL_ENGINES_KODAKCP_KODAKMESSAGES_H
#define TOL_ENGINES_KODAKCP_KODAKMESSAGES_H

#include <wx/string.h>

namespace KodakMessages {

enum Id {
  // After a batch was stored or rejected, files that no document of it
  // took away are left in this folder of the batch location.
  FILES_LEFT_IN_BATCH_FOLDER,
  // The document output folder is the input folder: the index file would
  // stay there and the batch be signed again at every scan.
  OUTPUT_DIR_IS_INPUT,
  // Why an index file is not processed (a reason of
  // CaptureMessages::IndexNotTaken): its batch location can never name a
  // folder.
  REASON_LOCATION_UNUSABLE
};

wxString Text(Id id);

}  // namespace KodakMessages

#endif
