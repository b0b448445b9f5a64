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

// The location as written below the input folder as written ("B7/Images"):
// `location` must be `inputFolder` (slashes at either's end aside) and
// then one or more plain names ("a//b" is "a/b"; no "." or ".."). False
// otherwise. Nothing is looked at: this is the test made before anything
// at the location is opened, and the opening below the input folder's
// descriptor (no link followed) does the rest.
bool WrittenBelow(const wxString& inputFolder, const wxString& location, wxString* below);

// True when `location` is an existing folder strictly below the existing
// folder `inputFolder`; false when either cannot be resolved.
bool LiesBelowInputFolder(const wxString& inputFolder, const wxString& location);

}  // namespace KodakBatchLocation

#endif
