#include "engines/base/common/FolderCheck.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <wx/filefn.h>
#include <wx/filename.h>

#include "core/CMsg.h"
#include "logging/ILogTarget.h"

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
  auto level = [&event](const wxString& path) {
    if (wxDirExists(path)) return true;
    if (wxFileName::Mkdir(path, 0777, 0)) {
      event(EVENT_SUCCESS, path, CMsg(10114));
      return true;
    }
    event(EVENT_ERROR, path, CMsg(10113));
    return false;
  };
  if (offset.empty()) return true;
  if (offset.Find('/') == wxNOT_FOUND) return level(base + "/" + offset);
  for (size_t n = offset.find('/'); n != wxString::npos; n = offset.find('/', n + 1))
    if (!level(base + offset.Left(n))) return false;
  return true;
}

}  // namespace Tollomar
