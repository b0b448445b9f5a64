// A file system named by what survives a reboot: one of its folders, by
// its path, its inode and its birth time (where the file system keeps
// one). The device number the system gives a file system may be another
// after a reboot, or for a copy of its image; an anchor finds the number
// it has now. Plain value; the functions may be called from any thread.
#ifndef TOL_UTIL_FILESYSTEMANCHOR_H
#define TOL_UTIL_FILESYSTEMANCHOR_H

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <tuple>

namespace Tollomar {

struct FileSystemAnchor {
  std::string path;  // absolute, without links
  ino_t inode = 0;
  int64_t born = 0;  // nanoseconds since the epoch; 0: not known

  // The folder open as `folderFd`, named by `path` (links in it resolved).
  // False when `path` does not name that folder now.
  static bool Of(int folderFd, const std::string& path, FileSystemAnchor* anchor);
  // The topmost folder above `folderFd` on the same file system (the root
  // of its mount, as this process sees it), by the path the system gives
  // for it now. False where it gives none (no /proc).
  static bool TopOf(int folderFd, FileSystemAnchor* anchor);

  // The device number of the anchor's file system now: its path, through
  // no link, names a folder of its inode (and of its birth time, where both
  // are known). False when not (not mounted, another file system there).
  bool Find(dev_t* device) const;

  // As three record fields: the path (RecordField), the inode, the birth
  // time ("-" when not known).
  std::string ToRecord() const;
  // False for damage; `anchor` is then unchanged.
  static bool FromRecord(const std::string& path, const std::string& inode, const std::string& born,
                         FileSystemAnchor* anchor);

  bool operator<(const FileSystemAnchor& other) const {
    return std::tie(path, inode, born) < std::tie(other.path, other.inode, other.born);
  }
  bool operator==(const FileSystemAnchor& other) const {
    return path == other.path && inode == other.inode && born == other.born;
  }
};

}  // namespace Tollomar

#endif
