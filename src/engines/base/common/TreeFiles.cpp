/*
 * Renames earlier files aside and removes stale temporaries, working on folders opened through the
 * placement trees. SweepTrees walks the trees with its own stack and hands each folder it opens to
 * SweepTemporaries, which lists it, picks names and removes what still passes the staleness check.
 * Failures on one folder or file leave the rest of a sweep running.
 */
#include "engines/base/common/TreeFiles.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <set>
#include <string>
#include <utility>
#include <vector>

#include <wx/datetime.h>
#include <wx/filename.h>

#include "engines/base/common/FileSearch.h"
#include "logging/LogText.h"
#include "util/AtomicFile.h"
#include "util/FileIdentity.h"
#include "util/FileSystem.h"
#include "util/Limits.h"
#include "util/Logging.h"

namespace Tollomar {

namespace {

log4cxx::LoggerPtr logger = GetClassLogger("TreeFiles");

}  // namespace

bool SetAside(const PlacementTrees& trees, const wxString& path, wxString* keptAs) {
  if (keptAs != nullptr) keptAs->clear();
  TreeFolder folder;
  std::string name;
  const TreeFolder::Status status = trees.OpenFolderOf(path, &folder, &name);
  // Without a folder there can be no file in the way, so this counts as success; any other failure
  // to open leaves the file's fate unknown and is refused.
  if (status == TreeFolder::Status::Missing) return true;
  if (status != TreeFolder::Status::Opened) {
    LOG4CXX_ERROR(logger, "An earlier file cannot be renamed aside, its folder is not the configured one: "
                              << Logging::EscapedUtf8(path));
    return false;
  }
  std::string aside;
  if (!folder.SetAside(name, &aside)) return false;
  // An empty `aside` after success means nothing stood at the name, and `keptAs` stays empty.
  if (keptAs != nullptr && !aside.empty()) *keptAs = folder.PathOf(aside);
  return true;
}

void SweepTemporaries(TreeFolder& folder, const std::string& prefix) {
  if (!folder.ok()) return;
  // A descriptor of its own for the listing: closedir closes it.
  const int listing = fcntl(folder.fd(), F_DUPFD_CLOEXEC, 0);
  DIR* dir = listing < 0 ? nullptr : fdopendir(listing);
  if (dir == nullptr) {
    if (listing >= 0) close(listing);
    return;
  }
  // The duplicated descriptor shares its read position with folder.fd(). SweepTrees lists the same
  // folder again after this sweep, so without rewinding, a later listing would start at the end
  // and find nothing.
  rewinddir(dir);
  // Names are collected before the first removal, so the folder does not change under readdir.
  std::vector<std::string> names;
  while (struct dirent* entry = readdir(dir))
    if (std::string(entry->d_name).compare(0, prefix.size(), prefix) == 0 &&
        AtomicFile::IsTemporaryName(wxString(entry->d_name, wxConvFile)))
      names.push_back(entry->d_name);
  closedir(dir);
  for (const std::string& name : names) {
    struct stat st;
    if (!AtomicFile::IsStaleTemporaryAt(folder.fd(), name.c_str(), &st, folder.OwnFiles())) continue;
    LOG4CXX_INFO(logger, "Removing an unfinished temporary file: " << Logging::EscapedUtf8(folder.PathOf(name)));
    // As every removal through a tree folder: only while the folder is
    // still at its place, and only the file looked at.
    if (!folder.RemoveIfSame(name, FileIdentity::FromStat(st)))
      LOG4CXX_WARN(logger, "The temporary file stays: " << Logging::EscapedUtf8(folder.PathOf(name)));
  }
}

bool SweepTrees(const PlacementTrees& trees, const std::function<bool()>& stopped) {
  // Device and inode identify a folder whatever path led to it, so overlapping roots do not cause
  // a second sweep.
  std::set<std::pair<dev_t, ino_t>> swept;
  // Folders still to visit, each with its depth below its root; taken from the back, so the last
  // root goes first.
  std::vector<std::pair<wxString, int>> pending;
  for (const wxString& root : trees.roots()) pending.emplace_back(root, 0);
  while (!pending.empty()) {
    if (stopped && stopped()) return false;
    const std::pair<wxString, int> next = pending.back();
    pending.pop_back();
    TreeFolder folder;
    if (trees.OpenFolder(next.first, &folder) != TreeFolder::Status::Opened ||
        !swept.insert({folder.identity().device, folder.identity().inode}).second)
      continue;
    SweepTemporaries(folder);
    // Roots have depth 0. A folder at the limit has been swept by now, but its subfolders are not
    // queued.
    if (next.second >= Tollomar::Limits::kMaxFolderDepth) continue;
    const int listing = fcntl(folder.fd(), F_DUPFD_CLOEXEC, 0);
    DIR* dir = listing < 0 ? nullptr : fdopendir(listing);
    if (dir == nullptr) {
      if (listing >= 0) close(listing);
      continue;
    }
    rewinddir(dir);
    while (struct dirent* entry = readdir(dir)) {
      const std::string name = entry->d_name;
      if (name == "." || name == "..") continue;
      struct stat st;
      // A link to a folder shows up as a link here, not as a directory, and is not queued.
      if (fstatat(folder.fd(), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode))
        pending.emplace_back(folder.PathOf(name), next.second + 1);
    }
    closedir(dir);
  }
  return true;
}

void SweepTemporaries(const PlacementTrees& trees, const wxString& folder, const std::string& prefix) {
  TreeFolder opened;
  if (trees.OpenFolder(folder, &opened) == TreeFolder::Status::Opened) SweepTemporaries(opened, prefix);
}

}  // namespace Tollomar
