/*
 * Sorts a path into missing, not a folder, not accessible or usable with one stat call and one
 * permission test.
 */
#include "engines/common/FolderCheck.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Tollomar {

FolderProblem CheckFolder(const char* path) {
  struct stat info;
  if (path == nullptr || stat(path, &info) != 0)
    return path == nullptr || errno == ENOENT || errno == ENOTDIR ? FolderProblem::Missing : FolderProblem::NoAccess;
  if (!S_ISDIR(info.st_mode)) return FolderProblem::NotAFolder;
  // AT_EACCESS makes the test use the effective ids; without it the real ones would count. X_OK is
  // needed to reach entries inside the folder.
  if (faccessat(AT_FDCWD, path, R_OK | W_OK | X_OK, AT_EACCESS) != 0) return FolderProblem::NoAccess;
  return FolderProblem::None;
}

}  // namespace Tollomar
