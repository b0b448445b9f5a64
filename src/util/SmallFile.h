// The one reading of a small file whole: a record, a side file, a state
// file of the service's, a file the kernel gives (/proc). The file is
// opened without following a link and without waiting (a FIFO put at its
// name is no such file: O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC),
// checked on the descriptor to be a regular file of the owner the caller
// names and within the caller's limit, and read from that descriptor; a
// file that grows past the limit while it is read is refused too.
//
// In a folder others may write, the folder is held (a descriptor opened
// without following links) and the file read relative to it
// (ReadSmallFileAt). The by-path form is for the service's own files only
// (its home, its work folder, /proc).
//
// Reads go through CurrentFileSystem(), so tests can break them.
#ifndef TOL_UTIL_SMALLFILE_H
#define TOL_UTIL_SMALLFILE_H

#include <stddef.h>

#include <string>

#include "util/FileIdentity.h"

namespace Tollomar {

// Whose file is read.
enum class SmallFileOwner {
  // Anyone's (the folder's rules decide).
  Anyone,
  // The service user's own, with no other link (IsOwnFile): in a folder
  // others may write, a file of that name made by anyone else is not the
  // service's.
  Service
};

enum class SmallFileResult {
  Read,
  // Nothing at the name.
  Missing,
  // A link, a folder, a FIFO, a device.
  NotRegular,
  // Larger than the limit (when opened or while read).
  TooLarge,
  // Not of the owner asked for.
  NotOwn,
  // Another error (errno kept).
  Failed
};

// Reads the file `name` of the folder `folderFd` whole into `bytes`
// (cleared first, and left empty on anything but Read). `identity`, when
// given, is the file read.
SmallFileResult ReadSmallFileAt(int folderFd, const std::string& name, size_t maxBytes, SmallFileOwner owner,
                                std::string* bytes, FileIdentity* identity = nullptr);
// The rest of the open file `fd` (from its offset) into `bytes`: Read,
// TooLarge when more than `maxBytes` come, or Failed; `bytes` is empty on
// anything but Read. For a file opened and checked by the caller the same
// way (OpenedFile).
SmallFileResult ReadSmallFd(int fd, size_t maxBytes, std::string* bytes);
// The same by path, for the service's own files only.
SmallFileResult ReadSmallFile(const std::string& path, size_t maxBytes, SmallFileOwner owner, std::string* bytes,
                              FileIdentity* identity = nullptr);

}  // namespace Tollomar

#endif  // TOL_UTIL_SMALLFILE_H
