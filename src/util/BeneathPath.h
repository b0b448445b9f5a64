// Opening entries of a folder tree that others may change (an input tree)
// relative to the descriptor of its root, so that nothing outside the tree
// is ever reached: no link is followed, neither on the way nor at the end,
// and ".." or an absolute path is refused. openat2(2) with
// RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS does it in one call where the
// kernel has it (5.6 and later); elsewhere one openat(2) with O_NOFOLLOW per
// component.
//
// Threads: any. Nothing is kept but the process-wide note whether the
// kernel offers openat2.
#ifndef TOL_UTIL_BENEATHPATH_H
#define TOL_UTIL_BENEATHPATH_H

#include <wx/string.h>

#include <string>
#include <vector>

#include "util/FileSystem.h"

namespace Tollomar {

// The names of a "/"-separated path in order, empty ones (a doubled,
// leading or trailing "/") left out. Nothing is resolved.
std::vector<std::string> PathNames(const std::string& path);

// Opens `relative` (names separated by "/"; empty components are ignored,
// an empty path is the root itself) below the folder `rootFd` as `how`
// says: read-only, like every ReadOpen. Returns the new descriptor, or -1
// with errno: ELOOP or ENOTDIR when a link was met, EXDEV for any ".." or
// a leading "/", or the error of the open.
int OpenBeneath(int rootFd, const std::string& relative, ReadOpen how);

// Whether OpenBeneath uses openat2 (when the kernel offers it). Tests
// switch it off to run the per-component road; process-wide.
void SetOpenat2Allowed(bool allowed);

// Whether `path` is the folder `root` or lies below it, by name (nothing
// is resolved, no file is looked at): the one test of "lies below" for
// every caller. Both are compared name by name, so "/a/bc" does not lie
// below "/a/b", and doubled or trailing "/" count as one. False for an
// empty root, for one path absolute and the other not, and for a "." or
// ".." in either (such a name does not say where it lies). `relative`
// (may be null) gets the part below `root`, names joined by one "/", ""
// for the root itself: ready for OpenBeneath. Callers that need a place
// strictly below ask for a non-empty `relative`.
bool RelativeBelow(const std::string& root, const std::string& path, std::string* relative);
// The same for file names as texts (their bytes, PathBytes); a text that
// has no bytes lies nowhere.
bool RelativeBelow(const wxString& root, const wxString& path, wxString* relative);

}  // namespace Tollomar

#endif
