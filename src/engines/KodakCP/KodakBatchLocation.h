// Where a Kodak batch may lie: its location, as the index file names it,
// must be a folder strictly below the document input folder. Both are
// made canonical (absolute, every link resolved, "." and ".." gone) and
// compared by whole path components, so /data/inbox is not below /data/in
// and /data/in/../../etc is not below anything it does not resolve to.
// The input folder itself is refused: it holds the index files and every
// other batch.
//
// Stateless; any thread.
#ifndef TOL_ENGINES_KODAKCP_KODAKBATCHLOCATION_H
#define TOL_ENGINES_KODAKCP_KODAKBATCHLOCATION_H

#include <wx/string.h>

namespace KodakBatchLocation {

// True when `location` is an existing folder strictly below the existing
// folder `inputFolder`; false when either cannot be resolved.
bool LiesBelowInputFolder(const wxString& inputFolder, const wxString& location);

// The canonical form of an existing path; empty when it cannot be
// resolved.
wxString Canonical(const wxString& path);

}  // namespace KodakBatchLocation

#endif
