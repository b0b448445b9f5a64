/*
 * Tells a path that is gone from one that merely cannot be looked up: only ENOENT and ENOTDIR
 * count as gone.
 */
#include "engines/base/common/ToldOnce.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>

#include "util/FileSystem.h"
#include "util/UniqueFd.h"

namespace {

bool Missing(int error) { return error == ENOENT || error == ENOTDIR; }

}  // namespace

bool PathGone(const std::string& path) {
  struct stat st;
  if (lstat(path.c_str(), &st) == 0) return false;
  if (Missing(errno)) return true;
  if (errno != ENAMETOOLONG) return false;
  const std::string::size_type slash = path.rfind('/');
  if (slash == std::string::npos || slash == 0) return false;
  // The name is looked up relative to its folder's descriptor, so the folder part and the name
  // each need to fit the limit, not their sum.
  const Tollomar::UniqueFd folder(Tollomar::CurrentFileSystem()->OpenForReading(
      path.substr(0, slash).c_str(), Tollomar::ReadOpen::Folder | Tollomar::ReadOpen::Name));
  if (!folder.ok()) return Missing(errno);
  if (fstatat(folder.get(), path.c_str() + slash + 1, &st, AT_SYMLINK_NOFOLLOW) == 0) return false;
  return Missing(errno);
}

bool PathGone(const wxString& path) { return PathGone(PathBytes(path)); }
