/*
 * Records which folder a file system is known by and later finds out whether the same folder still
 * stands at its path, so that a stored record can be turned into today's device number. TopOf
 * climbs to the top of a mount and passes the path it gets to Of, which fills an anchor only after
 * checking that path against the open descriptor. ToRecord and FromRecord carry the anchor through
 * text, and Find compares it, by SameFolder, with what it sees now. Nothing is shared between
 * calls, and output arguments are written only on success.
 */
#include "util/FileSystemAnchor.h"

#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cstring>
#include <vector>

#include "util/ExactInteger.h"
#include "util/FileSystem.h"
#include "util/Limits.h"
#include "util/RecordField.h"
#include "util/SmallFile.h"
#include "util/UniqueFd.h"

namespace Tollomar {

namespace {

// The device number stands beside the anchor and not in it: it serves comparisons made now and is
// not recorded.
struct AnchorStat {
  dev_t device = 0;
  FileSystemAnchor anchor;
};

// The high four bits come first, two digits a byte: 0x0a 0xff gives "0aff".
std::string Hex(const unsigned char* bytes, size_t count) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out;
  for (size_t i = 0; i < count; ++i) {
    out += kDigits[bytes[i] >> 4];
    out += kDigits[bytes[i] & 15];
  }
  return out;
}

// The file system's id and the folder's handle; empty when either is not
// to be had (a file system with an id of zeros has none).
std::string MarkOf(int folderFd) {
  struct statfs fs;
  if (fstatfs(folderFd, &fs) != 0) return std::string();
  unsigned char id[sizeof fs.f_fsid];
  // Copied as raw bytes because the members of fsid_t have no portable names.
  std::memcpy(id, &fs.f_fsid, sizeof id);
  bool any = false;
  for (unsigned char byte : id) any = any || byte != 0;
  // Both halves are needed: a handle tells folders apart only within one file system.
  const std::string handle = FileSystemAnchor::HandleOf(folderFd, "");
  if (!any || handle.empty()) return std::string();
  return Hex(id, sizeof id) + "." + handle;
}

// What statx says of the folder `path` of `at` (AT_EMPTY_PATH for "").
bool StatFolder(int at, const char* path, AnchorStat* found) {
  struct statx sx;
  const int flags = path[0] == '\0' ? AT_EMPTY_PATH : 0;
  // A link at the last level would be followed here; callers that give a path have resolved it
  // with realpath first.
  if (statx(at, path, flags, STATX_TYPE | STATX_INO | STATX_BTIME, &sx) != 0 || !S_ISDIR(sx.stx_mode))
    return false;
  found->device = makedev(sx.stx_dev_major, sx.stx_dev_minor);
  found->anchor.inode = static_cast<ino_t>(sx.stx_ino);
  // The answer's mask says whether the birth time was filled in. 2 s and 5 ns become 2000000005.
  found->anchor.born = (sx.stx_mask & STATX_BTIME) != 0
                           ? static_cast<int64_t>(sx.stx_btime.tv_sec) * 1000000000 + sx.stx_btime.tv_nsec
                           : 0;
  return true;
}

}  // namespace

std::string FileSystemAnchor::HandleOf(int at, const char* name) {
  // The union gives the variable-length f_handle its room behind the header, suitably aligned.
  union {
    struct file_handle handle;
    unsigned char room[sizeof(struct file_handle) + MAX_HANDLE_SZ];
  } buffer;
  // Going in, this is the room available; coming back, the bytes used, which Hex takes as its
  // count.
  buffer.handle.handle_bytes = MAX_HANDLE_SZ;
  int mount = 0;
  const int flags = name[0] == '\0' ? AT_EMPTY_PATH : 0;
  if (name_to_handle_at(at, name, &buffer.handle, &mount, flags) != 0 || buffer.handle.handle_bytes == 0)
    return std::string();
  // The type belongs to the text, since equal bytes of another type need not mean the same entry.
  // Type 1 with 0x2a 0x00 gives "1:2a00".
  return std::to_string(buffer.handle.handle_type) + ":" +
         Hex(buffer.handle.f_handle, buffer.handle.handle_bytes);
}

bool FileSystemAnchor::Mounted(dev_t device) {
  std::string text;
  if (ReadSmallFile("/proc/self/mountinfo", Tollomar::Limits::kMaxMountInfoBytes, SmallFileOwner::Anyone,
                    &text) !=
      SmallFileResult::Read)
    return true;
  // "<id> <parent> <major>:<minor> ..." per mount.
  const std::string wanted = std::to_string(major(device)) + ":" + std::to_string(minor(device));
  for (const std::string& line : RecordField::Lines(text)) {
    const std::vector<std::string> words = RecordField::Words(line);
    // Compared as a whole word, so that "8:1" does not match "8:10".
    if (words.size() > 2 && words[2] == wanted) return true;
  }
  return false;
}

// The first evidence that both sides have decides alone. Birth times 5 and 5 give true whatever
// the marks say; with 5 and 0 the marks are asked.
bool FileSystemAnchor::SameFolder(const FileSystemAnchor& other, bool byInodeAlone) const {
  if (inode != other.inode) return false;
  if (born != 0 && other.born != 0) return born == other.born;
  if (!mark.empty() && !other.mark.empty()) return mark == other.mark;
  return byInodeAlone;
}

bool FileSystemAnchor::Of(int folderFd, const std::string& path, FileSystemAnchor* anchor) {
  AnchorStat held, named;
  if (path.empty() || !StatFolder(folderFd, "", &held)) return false;
  char* real = realpath(path.c_str(), nullptr);
  if (real == nullptr) return false;
  const std::string resolved = real;
  free(real);
  if (!StatFolder(AT_FDCWD, resolved.c_str(), &named) || named.device != held.device ||
      named.anchor.inode != held.anchor.inode)
    return false;
  held.anchor.path = resolved;
  held.anchor.mark = MarkOf(folderFd);
  *anchor = held.anchor;
  return true;
}

bool FileSystemAnchor::TopOf(int folderFd, FileSystemAnchor* anchor) {
  AnchorStat here;
  // A duplicate, so that the climb can replace its descriptor while the caller's stays open.
  UniqueFd top(fcntl(folderFd, F_DUPFD_CLOEXEC, 0));
  if (!top.ok() || !StatFolder(top.get(), "", &here)) return false;
  // Up while the parent lies on the same file system (at most as deep as
  // a path can be).
  for (int level = 0; level < PATH_MAX / 2; ++level) {
    UniqueFd up(CurrentFileSystem()->OpenParentFolder(top.get(), ReadOpen::Folder | ReadOpen::Name));
    AnchorStat parent;
    // A parent on another device holds the mount point; a parent with the same inode is the root,
    // whose ".." is itself.
    if (!up.ok() || !StatFolder(up.get(), "", &parent) || parent.device != here.device ||
        parent.anchor.inode == here.anchor.inode)
      break;
    top = std::move(up);
    here = parent;
  }
  char link[PATH_MAX];
  const ssize_t length =
      readlink(("/proc/self/fd/" + std::to_string(top.get())).c_str(), link, sizeof link - 1);
  if (length <= 0 || link[0] != '/') return false;
  // Of checks the text of the link again: for a removed folder the kernel appends " (deleted)",
  // and such a path must not become an anchor.
  return Of(top.get(), std::string(link, static_cast<size_t>(length)), anchor);
}

bool FileSystemAnchor::Find(dev_t* device) const {
  if (path.empty() || path[0] != '/') return false;
  // Only where no link leads it elsewhere now.
  char* real = realpath(path.c_str(), nullptr);
  const bool direct = real != nullptr && path == real;
  free(real);
  AnchorStat now;
  if (!direct || !StatFolder(AT_FDCWD, path.c_str(), &now)) return false;
  // If the folder cannot be opened, the mark stays empty and SameFolder goes on without it.
  if (!mark.empty()) {
    const UniqueFd folder(CurrentFileSystem()->OpenForReading(
        path.c_str(), ReadOpen::Folder | ReadOpen::Name | ReadOpen::NoFollow));
    if (folder.ok()) now.anchor.mark = MarkOf(folder.get());
  }
  if (!SameFolder(now.anchor, true)) return false;
  *device = now.device;
  return true;
}

// With inode 2 and neither birth time nor mark the record ends in " 2 - -".
std::string FileSystemAnchor::ToRecord() const {
  return RecordField::Encode(path) + ' ' + std::to_string(inode) + ' ' +
         (born != 0 ? std::to_string(born) : "-") + ' ' + (mark.empty() ? "-" : RecordField::Encode(mark));
}

bool FileSystemAnchor::FromRecord(const std::string& pathField, const std::string& inodeField,
                                  const std::string& bornField, const std::string& markField,
                                  FileSystemAnchor* anchor) {
  FileSystemAnchor read;
  unsigned long long number = 0;
  long long time = 0;
  // A "-" skips its parser and leaves the birth time 0 or the mark empty, which is how an anchor
  // says not known.
  if (!RecordField::Decode(pathField, &read.path) || read.path.empty() || read.path[0] != '/' ||
      !ParseExactUint64(inodeField, &number) || (bornField != "-" && !ParseExactInt64(bornField, &time)) ||
      (markField != "-" && (!RecordField::Decode(markField, &read.mark) || read.mark.empty())))
    return false;
  read.inode = static_cast<ino_t>(number);
  read.born = time;
  *anchor = read;
  return true;
}

}  // namespace Tollomar
