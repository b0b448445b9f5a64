/*
 * Reads a whole small file into a string, with a limit on its size. Both public openers, by folder
 * and name or by path, hand their descriptor to ReadOpened, which checks the file, reads it
 * through ReadSmallFd and closes it. ReadSmallFd can also be called alone; it leaves the
 * descriptor open. A result other than Read leaves the string empty.
 */
#include "util/SmallFile.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>

#include "util/AtomicFile.h"
#include "util/FileSystem.h"

namespace Tollomar {

SmallFileResult ReadSmallFd(int fd, size_t maxBytes, std::string* bytes) {
  bytes->clear();
  FileSystem* fs = CurrentFileSystem();
  char buffer[65536];
  for (;;) {
    const ssize_t n = fs->Read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const int error = errno;
      bytes->clear();
      errno = error;
      return SmallFileResult::Failed;
    }
    if (n == 0) return SmallFileResult::Read;
    bytes->append(buffer, static_cast<size_t>(n));
    // Counted after each piece, so at most one buffer more than the limit is held. Exactly
    // `maxBytes` passes; with a limit of 100000, two full pieces (131072) are refused.
    if (bytes->size() > maxBytes) {
      bytes->clear();
      return SmallFileResult::TooLarge;
    }
  }
}

namespace {

// The checks and the read of the file just opened as `fd` (-1 with errno
// when the open failed); closes it.
SmallFileResult ReadOpened(int fd, size_t maxBytes, SmallFileOwner owner, std::string* bytes,
                           FileIdentity* identity) {
  FileSystem* fs = CurrentFileSystem();
  if (fd < 0) {
    if (errno == ENOENT) return SmallFileResult::Missing;
    return errno == ELOOP || errno == ENXIO ? SmallFileResult::NotRegular : SmallFileResult::Failed;
  }
  struct stat st;
  SmallFileResult result = SmallFileResult::Read;
  // The first check that fails decides the result, and nothing is read then.
  if (fstat(fd, &st) != 0)
    result = SmallFileResult::Failed;
  else if (!S_ISREG(st.st_mode))
    result = SmallFileResult::NotRegular;
  else if (owner == SmallFileOwner::Service && !IsOwnFile(st))
    result = SmallFileResult::NotOwn;
  else if (st.st_size < 0 || static_cast<unsigned long long>(st.st_size) > maxBytes)
    result = SmallFileResult::TooLarge;
  // The size above is only a first check: files in /proc report 0 and a file may grow, so
  // ReadSmallFd counts what really comes.
  if (result == SmallFileResult::Read) result = ReadSmallFd(fd, maxBytes, bytes);
  // Kept over the close, which may change errno; a caller that gets Failed reads it.
  const int error = errno;
  if (result == SmallFileResult::Read && identity != nullptr) *identity = FileIdentity::FromStat(st);
  fs->Close(fd);
  if (result != SmallFileResult::Read) bytes->clear();
  errno = error;
  return result;
}

}  // namespace

SmallFileResult ReadSmallFileAt(int folderFd, const std::string& name, size_t maxBytes, SmallFileOwner owner,
                                std::string* bytes, FileIdentity* identity) {
  bytes->clear();
  if (name.empty()) {
    errno = EINVAL;
    return SmallFileResult::Failed;
  }
  const int fd = CurrentFileSystem()->OpenForReadingAt(folderFd, EntryName::Of(name), ReadOpen::NoFollowNoWait);
  return ReadOpened(fd, maxBytes, owner, bytes, identity);
}

SmallFileResult ReadSmallFile(const std::string& path, size_t maxBytes, SmallFileOwner owner, std::string* bytes,
                              FileIdentity* identity) {
  bytes->clear();
  if (path.empty()) {
    errno = EINVAL;
    return SmallFileResult::Failed;
  }
  return ReadOpened(CurrentFileSystem()->OpenForReading(path.c_str(), ReadOpen::NoFollowNoWait), maxBytes, owner,
                    bytes, identity);
}

}  // namespace Tollomar
