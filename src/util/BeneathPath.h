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

#include <string>

namespace Tollomar {

// Opens `relative` (names separated by "/"; empty components are ignored,
// an empty path is the root itself) below the folder `rootFd` with
// `flags` (O_CLOEXEC is added). Returns the new descriptor, or -1 with
// errno: ELOOP or ENOTDIR when a link was met, EXDEV for any ".." or a
// leading "/", or the error of the open.
int OpenBeneath(int rootFd, const std::string& relative, int flags);

// Whether OpenBeneath uses openat2 (when the kernel offers it). Tests
// switch it off to run the per-component road; process-wide.
void SetOpenat2Allowed(bool allowed);

// `path` below `root` as a relative path for OpenBeneath: the part after
// `root` and its separators. False when `path` does not lie below `root`
// (textually; nothing is resolved).
bool RelativeBelow(const std::string& root, const std::string& path, std::string* relative);

}  // namespace Tollomar

#endif
