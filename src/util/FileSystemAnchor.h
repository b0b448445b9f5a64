// A file system named by what survives a reboot and a mount at another
// path: one of its folders, by its path, its inode, its birth time (where
// the file system keeps one) and its mark (the file system's id and the
// folder's file handle, where the file system gives them). The device
// number the system gives a file system may be another after a reboot, or
// for a copy of its image; an anchor finds the number it has now. Plain
// value; the functions may be called from any thread.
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
  // The file system's id (statfs) and the folder's file handle, hex; empty:
  // not known.
  std::string mark;

  // The folder open as `folderFd`, named by `path` (links in it resolved).
  // False when `path` does not name that folder now.
  static bool Of(int folderFd, const std::string& path, FileSystemAnchor* anchor);
  // The topmost folder above `folderFd` on the same file system (the root
  // of its mount, as this process sees it), by the path the system gives
  // for it now. False where it gives none (no /proc).
  static bool TopOf(int folderFd, FileSystemAnchor* anchor);

  // The device number of the anchor's file system now: its path, through
  // no link, names this very folder (SameFolder). False when not (not
  // mounted, another file system there).
  bool Find(dev_t* device) const;
  // Whether `other` names the same folder: the same inode and birth time
  // where both know it, else the same mark where both know it; never by
  // the inode alone unless neither is known (Find's look at the path).
  bool SameFolder(const FileSystemAnchor& other, bool byInodeAlone) const;

  // The entry `name` of `at` ("" for `at` itself; no link followed) as its
  // file system names it across reboots and remounts: its file handle (the
  // inode with its generation number), hex. Empty where the file system
  // gives none. A file that took a freed inode number has another one.
  static std::string HandleOf(int at, const char* name);
  // Whether a file system of device number `device` is mounted now (as
  // this process sees the mounts); true when that cannot be told.
  static bool Mounted(dev_t device);

  // As four record fields: the path (RecordField), the inode, the birth
  // time ("-" when not known), the mark ("-" when not known).
  std::string ToRecord() const;
  // False for damage; `anchor` is then unchanged. `mark` "-" (or an
  // anchor of an earlier version, without one): not known.
  static bool FromRecord(const std::string& path, const std::string& inode, const std::string& born,
                         const std::string& mark, FileSystemAnchor* anchor);

  bool operator<(const FileSystemAnchor& other) const {
    return std::tie(path, inode, born, mark) < std::tie(other.path, other.inode, other.born, other.mark);
  }
  bool operator==(const FileSystemAnchor& other) const {
    return path == other.path && inode == other.inode && born == other.born && mark == other.mark;
  }
};

}  // namespace Tollomar

#endif
