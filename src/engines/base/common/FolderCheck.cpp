/*
 * Checks whether a folder is usable and creates the levels a document's offset names below a
 * placement root. A process-wide register, guarded by one mutex, maps each owner to its roots:
 * NotePlacementRoots has to run before PlacementRoot::Of can approve a path, and MakeOffsetLevels
 * makes levels only below an approved root.
 */
#include "engines/base/common/FolderCheck.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <wx/filefn.h>
#include <wx/filename.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>

#include "core/CMsg.h"
#include "logging/ILogTarget.h"
#include "util/Logging.h"
#include "util/TreeFolder.h"

namespace Tollomar {

FolderProblem CheckFolder(const char* path) {
  struct stat info;
  // A null path is decided before errno is read, since stat has not run then. Failures other than
  // a missing name or path part count as NoAccess.
  if (path == nullptr || stat(path, &info) != 0)
    return path == nullptr || errno == ENOENT || errno == ENOTDIR ? FolderProblem::Missing : FolderProblem::NoAccess;
  if (!S_ISDIR(info.st_mode)) return FolderProblem::NotAFolder;
  if (faccessat(AT_FDCWD, path, R_OK | W_OK | X_OK, AT_EACCESS) != 0) return FolderProblem::NoAccess;
  return FolderProblem::None;
}

namespace {

std::mutex& RootsMutex() {
  static std::mutex mutex;
  return mutex;
}

// Use only while holding RootsMutex. Being local statics, both are constructed at first use,
// whatever the order of static initialisation elsewhere.
std::map<const void*, std::vector<wxString>>& Roots() {
  static std::map<const void*, std::vector<wxString>> roots;
  return roots;
}

}  // namespace

// The path must equal a noted root exactly, as nothing is normalised: "/out/" is refused when
// "/out" was noted.
PlacementRoot PlacementRoot::Of(const wxString& path) {
  {
    std::lock_guard<std::mutex> lock(RootsMutex());
    for (const auto& owner : Roots())
      for (const wxString& root : owner.second)
        if (root == path) return PlacementRoot(path, true);
  }
  const wxString refusal = "Folder levels below " + path + " were refused: no running layout places documents there";
  LOG4CXX_ERROR(GetClassLogger("PlacementRoot"), refusal);
#ifndef NDEBUG
  std::fprintf(stderr, "%s\n", static_cast<const char*>(refusal.utf8_str()));
  std::abort();
#endif
  // The refused root keeps its path so that MakeOffsetLevels can name it in its error event.
  return PlacementRoot(path, false);
}

void NotePlacementRoots(const void* owner, const std::vector<wxString>& roots) {
  std::lock_guard<std::mutex> lock(RootsMutex());
  Roots()[owner] = roots;
}

void ForgetPlacementRoots(const void* owner) {
  std::lock_guard<std::mutex> lock(RootsMutex());
  Roots().erase(owner);
}

bool MakeOffsetLevels(const PlacementRoot& root, const wxString& offset, const FolderEvent& event) {
  // Comes before the test of the root: with no levels to make, even a refused root gives true.
  if (offset.empty()) return true;
  const wxString& base = root.path();
  if (!root.ok()) {
    event(EVENT_ERROR, base, CMsg(10113));
    return false;
  }
  // "x" is one level below base; "/a/b/" is base/a and base/a/b.
  wxString levels = offset.Find('/') == wxNOT_FOUND ? "/" + offset : offset.BeforeLast('/');
  // What follows the last slash is dropped: "/a" leaves nothing to make, "a/b/" becomes "/a/b".
  if (levels.empty()) return true;
  if (!levels.StartsWith("/")) levels = "/" + levels;
  // The base is the configured root: made by its path when missing.
  if (!wxDirExists(base)) {
    // Without the flag for full paths, a missing parent of the base makes this fail.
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
