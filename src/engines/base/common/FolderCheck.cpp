#include "engines/base/common/FolderCheck.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <wx/filefn.h>
#include <wx/filename.h>

#include "core/CMsg.h"
#include "logging/ILogTarget.h"
#include "util/TreeFolder.h"

namespace Tollomar {

FolderProblem CheckFolder(const char* path) {
  struct stat info;
  if (path == nullptr || stat(path, &info) != 0)
    return path == nullptr || errno == ENOENT || errno == ENOTDIR ? FolderProblem::Missing : FolderProblem::NoAccess;
  if (!S_ISDIR(info.st_mode)) return FolderProblem::NotAFolder;
  if (faccessat(AT_FDCWD, path, R_OK | W_OK | X_OK, AT_EACCESS) != 0) return FolderProblem::NoAccess;
  return FolderProblem::None;
}

bool MakeOffsetLevels(const wxString& base, const wxString& offset, const FolderEvent& event) {
  if (offset.empty()) return true;
  // "x" is one level below base; "/a/b/" is base/a and base/a/b.
  wxString levels = offset.Find('/') == wxNOT_FOUND ? "/" + offset : offset.BeforeLast('/');
  if (levels.empty()) return true;
  if (!levels.StartsWith("/")) levels = "/" + levels;
  // The base is the configured root: made by its path when missing.
  if (!wxDirExists(base)) {
    if (!wxFileName::Mkdir(base, 0777, 0)) {
      event(EVENT_ERROR, base, CMsg(10113));
      return false;
    }
    event(EVENT_SUCCESS, base, CMsg(10114));
  }
  // The levels below it from the base without following a link: a level
  // that is a link is no level of this tree.
  PlacementTrees tree;
  tree.Add(base);
  TreeFolder folder;
  const TreeFolder::Status status =
      tree.OpenFolder(base + levels, &folder, true, FileIdentity(), 0777,
                      [&event](const wxString& level) { event(EVENT_SUCCESS, level, CMsg(10114)); });
  if (status == TreeFolder::Status::Opened) return true;
  event(EVENT_ERROR, base + levels, CMsg(10113));
  return false;
}

}  // namespace Tollomar
