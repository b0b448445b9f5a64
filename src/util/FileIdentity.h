// What lstat(2) says about one path, compared to tell whether a file is
// still the one seen before: same device, inode, size, modification time
// and change time. A user can set the modification time back, never the
// change time: a file rewritten in place with its old time put back is
// still told apart. Links are never followed.
#ifndef TOL_UTIL_FILEIDENTITY_H
#define TOL_UTIL_FILEIDENTITY_H

#include <sys/stat.h>
#include <sys/types.h>
#include <wx/string.h>

#include <cstdint>
#include <string>

#include "ostrelapi/core/StopToken.h"

struct FileIdentity {
  bool exists = false;
  bool regular = false;
  bool directory = false;
  dev_t device = 0;
  ino_t inode = 0;
  off_t size = 0;
  // Modification time in nanoseconds since the epoch.
  int64_t modified = 0;
  // Change time (inode change) in nanoseconds since the epoch; 0 when not
  // known (an identity restored from a record that did not keep it).
  int64_t changed = 0;
  nlink_t links = 0;
  // What the entry is (st_mode & S_IFMT: S_IFLNK, S_IFIFO, ...); 0 when
  // not known (an identity restored from a record).
  mode_t type = 0;

  // The entry at `path` as it is now; `exists` false when lstat fails.
  static FileIdentity Of(const wxString& path);
  // The entry `name` of the folder `folderFd` (no link followed; AT_FDCWD
  // and a path name any entry).
  static FileIdentity At(int folderFd, const char* name);
  // The file open as `fd`.
  static FileIdentity OfFd(int fd);
  static FileIdentity FromStat(const struct stat& st);
  // Both exist and are the same unchanged file (the change time compared
  // where both know it).
  bool Same(const FileIdentity& other) const;
  // Same, except for the change time, which the service's own rename of
  // the file moves on: for the check right after such a rename.
  bool SameAfterRename(const FileIdentity& other) const;
  // Both exist and are the same file (device and inode), changed or not.
  bool SameFile(const FileIdentity& other) const;
  // This identity as it is to be expected after the service's own rename
  // of the file: the change time not known, so that Same compares as
  // SameAfterRename (for a recorded identity handed to an opener).
  FileIdentity Renamed() const {
    FileIdentity renamed = *this;
    renamed.changed = 0;
    return renamed;
  }

  // The one text form of an identity in the service's records, one word:
  // "-" for none, else "<regular>,<directory>,<device>,<inode>,<size>,
  // <modified>,<changed>" (flags 0 or 1, numbers as they print; the link
  // count is not kept).
  std::string ToRecord() const;
  // Reads ToRecord's form, and the earlier form of six numbers without
  // the change time (`changed` then 0, not known). False for anything
  // else; `id` is then unchanged.
  static bool FromRecord(const std::string& field, FileIdentity* id);
  // Records older still name a file by device and inode, two decimal
  // words: a folder's identity when `directory`, else a regular file's.
  // False for anything else; `id` is then unchanged.
  static bool FromDeviceInode(const std::string& device, const std::string& inode, bool directory,
                              FileIdentity* id);
};

// File names are bytes. The service's file-name conversion carries every
// byte string to a text and back unchanged: bytes that are UTF-8 are that
// text, and each other byte is the character U+100000 plus the byte (a
// private-use plane; the same mapping as wxWidgets' "invalid UTF-8 to
// PUA"). It is the process's wxConvFile (fn_str, wxString(..., wxConvFile))
// wherever libTolCore is loaded, so that every path made from a folder
// listing names that entry again, whatever its bytes.
//
// The path's bytes, for the POSIX calls: UTF-8, those characters as their
// bytes; empty when the text holds a character no file name can hold
// (a lone surrogate). Thread-safe.
std::string PathBytes(const wxString& path);
// The text of a file name's bytes; PathBytes(PathText(b)) == b for every
// `b` without NUL. Thread-safe.
wxString PathText(const std::string& bytes);

namespace Tollomar {

// The folder part of a path: "." without a "/", "/" for a name in the
// root folder, nothing for nothing.
std::string FolderOf(const std::string& path);
wxString FolderOf(const wxString& path);

}  // namespace Tollomar

// A name usable as one entry of a folder: not empty, not "." or "..", no
// "/", no control character.
bool IsPlainFileName(const wxString& name);

// Whether the path names a descriptor of this process ("/proc/self/fd/N"),
// which the engines hand on for a file they opened without following
// links: the one link that readers of documents follow.
bool IsDescriptorPath(const std::string& path);

// True when both files exist and hold the same bytes. `stop` is looked at
// before each chunk compared; a stopped comparison is false.
bool SameContent(const wxString& first, const wxString& second, const ostrelapi::core::StopToken& stop);
// True when `whole` begins with every byte of `prefix` and is longer (a
// stop as for SameContent).
bool StartsWithContent(const wxString& whole, const wxString& prefix, const ostrelapi::core::StopToken& stop);

#endif
