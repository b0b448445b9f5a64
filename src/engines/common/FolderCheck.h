// Whether a folder that an engine lists, reads and writes can be used by
// the service, and if not, why.
//
// Stateless; any thread.
#ifndef TOL_ENGINES_COMMON_FOLDERCHECK_H
#define TOL_ENGINES_COMMON_FOLDERCHECK_H

namespace Tollomar {

enum class FolderProblem {
  None,
  // Nothing of that name (or a part of the path is missing).
  Missing,
  // It exists, but is no folder (a link to a folder is one).
  NotAFolder,
  // The service's user may not list, read and write it, or reach it.
  NoAccess
};

// Checks `path` (file-system bytes) with the effective user and groups of
// the process.
FolderProblem CheckFolder(const char* path);

}  // namespace Tollomar

#endif
