#include "util/FolderAncestors.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "util/BeneathPath.h"
#include "util/ExactInteger.h"
#include "util/FileIdentity.h"
#include "util/FileSystem.h"
#include "util/Limits.h"
#include "util/RecordField.h"
#include "util/SmallFile.h"
#include "util/UniqueFd.h"

#ifndef STATX_MNT_ID
#define STATX_MNT_ID 0x00001000U
#endif

namespace Tollomar {

namespace {

struct Mount {
  uint64_t id = 0;
  std::string device;  // "major:minor"
  std::string root;    // the mount's root within its file system
  std::string point;   // where it is mounted in this namespace
};

// mountinfo escapes blanks, tabs, newlines and backslashes as \ooo.
std::string Unescape(const std::string& field) {
  std::string out;
  for (size_t i = 0; i < field.size(); ++i) {
    if (field[i] == '\\' && i + 3 < field.size() && field[i + 1] >= '0' && field[i + 1] <= '3' &&
        field[i + 2] >= '0' && field[i + 2] <= '7' && field[i + 3] >= '0' && field[i + 3] <= '7') {
      out += static_cast<char>((field[i + 1] - '0') * 64 + (field[i + 2] - '0') * 8 + (field[i + 3] - '0'));
      i += 3;
    } else {
      out += field[i];
    }
  }
  return out;
}

// A file the kernel gives; empty when it cannot be read whole.
std::string KernelFile(const std::string& path, size_t limit) {
  std::string text;
  ReadSmallFile(path, limit, SmallFileOwner::Anyone, &text);
  return text;
}

std::vector<Mount> ReadMounts() {
  std::vector<Mount> mounts;
  const std::string text = KernelFile("/proc/self/mountinfo", Tollomar::Limits::kMaxMountInfoBytes);
  for (const std::string& line : RecordField::Lines(text)) {
    // id parent major:minor root point ...
    const std::vector<std::string> fields = RecordField::Fields(line, ' ', 6);
    if (fields.size() < 5) continue;
    Mount mount;
    unsigned long long id = 0;
    if (!ParseExactUint64(fields[0], &id)) continue;
    mount.id = id;
    mount.device = fields[2];
    mount.root = Unescape(fields[3]);
    mount.point = Unescape(fields[4]);
    // The root of a mount whose folder was removed meanwhile.
    if (mount.root.size() >= 9 && mount.root.compare(mount.root.size() - 9, 9, "//deleted") == 0) continue;
    if (mount.root.empty() || mount.root[0] != '/' || mount.point.empty() || mount.point[0] != '/') continue;
    mounts.push_back(mount);
  }
  return mounts;
}

}  // namespace

uint64_t MountIdOf(int fd) {
  struct statx sx;
  if (statx(fd, "", AT_EMPTY_PATH | AT_SYMLINK_NOFOLLOW, STATX_MNT_ID, &sx) == 0 &&
      (sx.stx_mask & STATX_MNT_ID) != 0)
    return sx.stx_mnt_id;
  // Kernels before 5.8 say it in fdinfo, a line "mnt_id:\t<id>".
  const std::string info =
      KernelFile("/proc/self/fdinfo/" + std::to_string(fd), Tollomar::Limits::kMaxFdInfoBytes);
  for (const std::string& line : RecordField::Fields(info, '\n')) {
    if (line.compare(0, 7, "mnt_id:") != 0) continue;
    const size_t digits = line.find_first_not_of(" \t", 7);
    unsigned long long id = 0;
    return digits != std::string::npos && ParseExactUint64(line.substr(digits), &id) ? id : 0;
  }
  return 0;
}

namespace {

bool IdOf(int fd, FolderId* id, FileIdentity* identity = nullptr) {
  const FileIdentity found = FileIdentity::OfFd(fd);
  if (!found.directory) return false;
  *id = FolderId(found.device, found.inode);
  if (identity != nullptr) *identity = found;
  return true;
}

// "/a/b" -> "/a", "/a" -> "/".
std::string ParentPath(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  return slash == 0 || slash == std::string::npos ? std::string("/") : path.substr(0, slash);
}

// The folder at `path` of the file system of `device`, opened through a
// mount of it that shows that folder; -1 when none does.
int OpenThroughAnotherMount(const std::vector<Mount>& mounts, const std::string& device,
                            const std::string& path) {
  for (const Mount& mount : mounts) {
    std::string relative;
    if (mount.device != device || !RelativeBelow(mount.root, path, &relative)) continue;
    UniqueFd point(
        CurrentFileSystem()->OpenForReading(mount.point.c_str(), ReadOpen::Folder | ReadOpen::Name));
    // A mount hidden by another on top of it is no road.
    if (!point.ok() || MountIdOf(point.get()) != mount.id) continue;
    UniqueFd folder(OpenBeneath(point.get(), relative, ReadOpen::Folder | ReadOpen::Name));
    if (folder.ok() && MountIdOf(folder.get()) == mount.id) return folder.Release();
  }
  return -1;
}

}  // namespace

std::set<FolderId> FolderAncestors(int folder, std::vector<FileIdentity>* identities) {
  std::set<FolderId> above;
  FolderId self;
  if (!IdOf(folder, &self)) return above;
  std::set<FolderId> seen{self};
  std::vector<Mount> mounts;
  bool mountsRead = false;
  std::deque<UniqueFd> pending;
  pending.emplace_back(fcntl(folder, F_DUPFD_CLOEXEC, 0));
  size_t examined = 0;
  while (!pending.empty() && examined++ < Tollomar::Limits::kMaxAncestorFolders) {
    UniqueFd current = std::move(pending.front());
    pending.pop_front();
    if (!current.ok()) continue;
    FolderId currentId;
    if (!IdOf(current.get(), &currentId)) continue;
    UniqueFd parent(CurrentFileSystem()->OpenParentFolder(current.get(), ReadOpen::Folder | ReadOpen::Name));
    FolderId parentId;
    FileIdentity parentIdentity;
    const bool hasParent = parent.ok() && IdOf(parent.get(), &parentId, &parentIdentity);
    const uint64_t mountId = MountIdOf(current.get());
    // ".." of the namespace's root is itself; of a mount's root, the
    // folder that holds the mount point.
    const bool mountRoot =
        !hasParent || parentId == currentId || mountId == 0 || MountIdOf(parent.get()) != mountId;
    if (hasParent && seen.insert(parentId).second) {
      above.insert(parentId);
      if (identities != nullptr) identities->push_back(parentIdentity);
      pending.push_back(std::move(parent));
    }
    if (!mountRoot || mountId == 0) continue;
    // The root of its mount: what its file system holds above it.
    if (!mountsRead) {
      mounts = ReadMounts();
      mountsRead = true;
    }
    for (const Mount& mount : mounts) {
      if (mount.id != mountId) continue;
      if (mount.root == "/") break;
      UniqueFd up(OpenThroughAnotherMount(mounts, mount.device, ParentPath(mount.root)));
      FolderId upId;
      FileIdentity upIdentity;
      if (up.ok() && IdOf(up.get(), &upId, &upIdentity) && seen.insert(upId).second) {
        above.insert(upId);
        if (identities != nullptr) identities->push_back(upIdentity);
        pending.push_back(std::move(up));
      }
      break;
    }
  }
  return above;
}

int OpenMountedFileFolder(int file, int folder, bool* mountRoot, std::string* name) {
  *mountRoot = false;
  const uint64_t mountId = MountIdOf(file);
  if (mountId == 0 || mountId == MountIdOf(folder)) return -1;
  *mountRoot = true;
  const std::vector<Mount> mounts = ReadMounts();
  for (const Mount& mount : mounts) {
    if (mount.id != mountId) continue;
    const size_t slash = mount.root.find_last_of('/');
    if (mount.root == "/" || slash == std::string::npos) return -1;
    *name = mount.root.substr(slash + 1);
    return OpenThroughAnotherMount(mounts, mount.device, ParentPath(mount.root));
  }
  return -1;
}

}  // namespace Tollomar
