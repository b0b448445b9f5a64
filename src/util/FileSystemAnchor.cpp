#include "util/FileSystemAnchor.h"

#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include "util/ExactInteger.h"
#include "util/RecordField.h"
#include "util/UniqueFd.h"

namespace Tollomar {

namespace {

struct AnchorStat {
  dev_t device = 0;
  ino_t inode = 0;
  int64_t born = 0;
};

// What statx says of the folder `path` of `at` (AT_EMPTY_PATH for "").
bool StatFolder(int at, const char* path, AnchorStat* found) {
  struct statx sx;
  const int flags = path[0] == '\0' ? AT_EMPTY_PATH : 0;
  if (statx(at, path, flags, STATX_TYPE | STATX_INO | STATX_BTIME, &sx) != 0 || !S_ISDIR(sx.stx_mode))
    return false;
  found->device = makedev(sx.stx_dev_major, sx.stx_dev_minor);
  found->inode = static_cast<ino_t>(sx.stx_ino);
  found->born = (sx.stx_mask & STATX_BTIME) != 0
                    ? static_cast<int64_t>(sx.stx_btime.tv_sec) * 1000000000 + sx.stx_btime.tv_nsec
                    : 0;
  return true;
}

}  // namespace

bool FileSystemAnchor::Of(int folderFd, const std::string& path, FileSystemAnchor* anchor) {
  AnchorStat held, named;
  if (path.empty() || !StatFolder(folderFd, "", &held)) return false;
  char* real = realpath(path.c_str(), nullptr);
  if (real == nullptr) return false;
  const std::string resolved = real;
  free(real);
  if (!StatFolder(AT_FDCWD, resolved.c_str(), &named) || named.device != held.device ||
      named.inode != held.inode)
    return false;
  anchor->path = resolved;
  anchor->inode = held.inode;
  anchor->born = held.born;
  return true;
}

bool FileSystemAnchor::TopOf(int folderFd, FileSystemAnchor* anchor) {
  AnchorStat here;
  UniqueFd top(fcntl(folderFd, F_DUPFD_CLOEXEC, 0));
  if (!top.ok() || !StatFolder(top.get(), "", &here)) return false;
  // Up while the parent lies on the same file system (at most as deep as
  // a path can be).
  for (int level = 0; level < PATH_MAX / 2; ++level) {
    UniqueFd up(openat(top.get(), "..", O_PATH | O_DIRECTORY | O_CLOEXEC));
    AnchorStat parent;
    if (!up.ok() || !StatFolder(up.get(), "", &parent) || parent.device != here.device ||
        parent.inode == here.inode)
      break;
    top = std::move(up);
    here = parent;
  }
  char link[PATH_MAX];
  const ssize_t length =
      readlink(("/proc/self/fd/" + std::to_string(top.get())).c_str(), link, sizeof link - 1);
  if (length <= 0 || link[0] != '/') return false;
  return Of(top.get(), std::string(link, static_cast<size_t>(length)), anchor);
}

bool FileSystemAnchor::Find(dev_t* device) const {
  if (path.empty() || path[0] != '/') return false;
  // Only where no link leads it elsewhere now.
  char* real = realpath(path.c_str(), nullptr);
  const bool direct = real != nullptr && path == real;
  free(real);
  AnchorStat now;
  if (!direct || !StatFolder(AT_FDCWD, path.c_str(), &now) || now.inode != inode ||
      (born != 0 && now.born != 0 && born != now.born))
    return false;
  *device = now.device;
  return true;
}

std::string FileSystemAnchor::ToRecord() const {
  return RecordField::Encode(path) + ' ' + std::to_string(inode) + ' ' +
         (born != 0 ? std::to_string(born) : "-");
}

bool FileSystemAnchor::FromRecord(const std::string& pathField, const std::string& inodeField,
                                  const std::string& bornField, FileSystemAnchor* anchor) {
  FileSystemAnchor read;
  unsigned long long number = 0;
  long long time = 0;
  if (!RecordField::Decode(pathField, &read.path) || read.path.empty() || read.path[0] != '/' ||
      !ParseExactUint64(inodeField, &number) || (bornField != "-" && !ParseExactInt64(bornField, &time)))
    return false;
  read.inode = static_cast<ino_t>(number);
  read.born = time;
  *anchor = read;
  return true;
}

}  // namespace Tollomar
