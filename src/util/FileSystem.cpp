#include "util/FileSystem.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <string>

namespace Tollomar {

#ifndef FICLONE
#define FICLONE _IOW(0x94, 9, int)
#endif

namespace {

FileSystem& DefaultFileSystem() {
  static FileSystem fs;
  return fs;
}

std::atomic<FileSystem*> g_current{nullptr};

// A refused name: the call fails before it is made.
bool Refused(const EntryName& name) {
  if (name.ok()) return false;
  errno = EINVAL;
  return true;
}

bool Has(ReadOpen how, ReadOpen form) {
  return (static_cast<unsigned>(how) & static_cast<unsigned>(form)) != 0;
}

}  // namespace

int ReadOpenFlags(ReadOpen how) {
  int flags = O_RDONLY | O_CLOEXEC;
  if (Has(how, ReadOpen::NoFollow)) flags |= O_NOFOLLOW;
  if (Has(how, ReadOpen::Folder)) flags |= O_DIRECTORY;
  if (Has(how, ReadOpen::NoWait)) flags |= O_NONBLOCK;
  if (Has(how, ReadOpen::NoTty)) flags |= O_NOCTTY;
  if (Has(how, ReadOpen::Name)) flags |= O_PATH;
  return flags;
}

namespace {

// openat(2) of "." or "..": no EntryName names them.
int OpenRelative(int folder, const char* which, ReadOpen how) {
  const int flags = ReadOpenFlags(how);
  int fd;
  do {
    fd = ::openat(folder, which, flags);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

}  // namespace

int FileSystem::OpenForReading(const char* path, ReadOpen how) {
  const int flags = ReadOpenFlags(how);
  int fd;
  do {
    fd = ::open(path, flags);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

int FileSystem::OpenForReadingAt(int folder, const EntryName& name, ReadOpen how) {
  return OpenAt(folder, name, ReadOpenFlags(how), 0);
}

int FileSystem::OpenFolderAgain(int folder, ReadOpen how) { return OpenRelative(folder, ".", how); }

int FileSystem::OpenParentFolder(int folder, ReadOpen how) { return OpenRelative(folder, "..", how); }

int FileSystem::OpenAt(int folder, const EntryName& name, int flags, mode_t mode) {
  if (Refused(name)) return -1;
  int fd;
  do {
    fd = ::openat(folder, name.c_str(), flags, mode);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

int FileSystem::MkdirAt(int folder, const EntryName& name, mode_t mode) {
  return Refused(name) ? -1 : ::mkdirat(folder, name.c_str(), mode);
}

ssize_t FileSystem::Read(int fd, void* buffer, size_t count) { return ::read(fd, buffer, count); }

ssize_t FileSystem::Write(int fd, const void* data, size_t count) {
  return ::write(fd, data, count);
}

int FileSystem::Fsync(int fd) { return ::fsync(fd); }

int FileSystem::DataSync(int fd) { return ::fdatasync(fd); }

int FileSystem::Close(int fd) { return ::close(fd); }

namespace {

// Largest piece copied between two looks at the stop.
constexpr off_t kCopyPiece = 64 << 20;

bool Stopped(const StopToken& stop) {
  if (!stop.stopped()) return false;
  errno = ECANCELED;
  return true;
}

// Every byte from the current offsets on, as the data comes.
bool CopyStream(FileSystem* fs, int from, int to, const StopToken& stop) {
  char buffer[64 * 1024];
  for (;;) {
    if (Stopped(stop)) return false;
    ssize_t n = fs->Read(from, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (n == 0) return true;
    if (!WriteAll(fs, to, buffer, static_cast<size_t>(n))) return false;
  }
}

bool CannotCopyRange(int error) {
  return error == EXDEV || error == EINVAL || error == ENOSYS || error == EOPNOTSUPP || error == ENOTSUP ||
         error == EBADF;
}

// Up to `length` bytes from the current offsets on; `copied` tells how
// many (fewer when `from` ended early). `ranges` is cleared once the
// kernel cannot copy between these two files.
bool CopySegment(FileSystem* fs, int from, int to, off_t length, const StopToken& stop, bool* ranges,
                 off_t* copied) {
  *copied = 0;
  char buffer[64 * 1024];
  while (*copied < length) {
    if (Stopped(stop)) return false;
    const size_t want = static_cast<size_t>(std::min<off_t>(length - *copied, kCopyPiece));
    ssize_t n;
    if (*ranges) {
      n = fs->CopyRange(from, to, want);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && !CannotCopyRange(errno)) return false;
      if (n <= 0) {
        // Not between these files (or a file system that says 0 early):
        // read and write, which also tell the real end.
        *ranges = false;
        continue;
      }
    } else {
      n = fs->Read(from, buffer, std::min(want, sizeof buffer));
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return false;
      if (n > 0 && !WriteAll(fs, to, buffer, static_cast<size_t>(n))) return false;
    }
    if (n == 0) return true;
    *copied += n;
  }
  return true;
}

}  // namespace

bool FileSystem::CopyData(int from, int to, const StopToken& stop) {
  if (Stopped(stop)) return false;
  const off_t start = lseek(from, 0, SEEK_CUR);
  const off_t outStart = lseek(to, 0, SEEK_CUR);
  struct stat source, target;
  const int flags = fcntl(to, F_GETFL);
  if (start < 0 || outStart < 0 || flags < 0 || fstat(from, &source) != 0 || fstat(to, &target) != 0 ||
      !S_ISREG(source.st_mode) || !S_ISREG(target.st_mode) || target.st_size > outStart || (flags & O_APPEND) != 0)
    return CopyStream(this, from, to, stop);

  if (start == 0 && outStart == 0 && target.st_size == 0 && source.st_size > 0) {
    if (Clone(from, to) == 0 && fstat(to, &target) == 0) {
      return lseek(from, target.st_size, SEEK_SET) >= 0 && lseek(to, target.st_size, SEEK_SET) >= 0;
    }
    // Nothing may stay of a clone that failed half way.
    if (fstat(to, &target) != 0 || (target.st_size != 0 && ftruncate(to, 0) != 0)) return false;
  }

  bool ranges = true;
  off_t at = start;
  for (;;) {
    if (Stopped(stop)) return false;
    const off_t data = lseek(from, at, SEEK_DATA);
    if (data < 0) {
      // ENXIO: nothing but a hole from `at` to the end.
      if (errno == ENXIO) break;
      if (errno != EINVAL && errno != EOPNOTSUPP && errno != ENOTSUP) return false;
      // No hole information: the rest as it comes.
      return lseek(from, at, SEEK_SET) >= 0 && lseek(to, outStart + (at - start), SEEK_SET) >= 0 &&
             CopyStream(this, from, to, stop);
    }
    const off_t hole = lseek(from, data, SEEK_HOLE);
    if (hole < 0 || lseek(from, data, SEEK_SET) < 0 || lseek(to, outStart + (data - start), SEEK_SET) < 0)
      return false;
    // A hole punched meanwhile: the rest as it comes.
    if (hole <= data) return CopyStream(this, from, to, stop);
    off_t copied = 0;
    if (!CopySegment(this, from, to, hole - data, stop, &ranges, &copied)) return false;
    at = data + copied;
    // The source ended before the segment did.
    if (copied < hole - data) break;
  }
  // A hole at the end is the length alone.
  off_t end = at;
  if (fstat(from, &source) == 0 && source.st_size > end) end = source.st_size;
  const off_t outEnd = outStart + (end - start);
  if (fstat(to, &target) != 0 || (target.st_size < outEnd && ftruncate(to, outEnd) != 0)) return false;
  return lseek(from, end, SEEK_SET) >= 0 && lseek(to, outEnd, SEEK_SET) >= 0;
}

ssize_t FileSystem::CopyRange(int from, int to, size_t count) {
  return ::copy_file_range(from, nullptr, to, nullptr, count, 0);
}

int FileSystem::Clone(int from, int to) { return ::ioctl(to, FICLONE, from); }

int FileSystem::OpenUnnamed(int folder, int flags, mode_t mode) {
#ifdef O_TMPFILE
  int fd;
  do {
    fd = ::openat(folder, ".", flags | O_TMPFILE, mode);
  } while (fd < 0 && errno == EINTR);
  return fd;
#else
  errno = EOPNOTSUPP;
  return -1;
#endif
}

int FileSystem::LinkUnnamed(int fd, int folder, const EntryName& name) {
  if (Refused(name)) return -1;
  if (::linkat(fd, "", folder, name.c_str(), AT_EMPTY_PATH) == 0) return 0;
  // Without CAP_DAC_READ_SEARCH: through the descriptor's entry in /proc.
  if (errno != ENOENT && errno != EPERM) return -1;
  const std::string self = "/proc/self/fd/" + std::to_string(fd);
  return ::linkat(AT_FDCWD, self.c_str(), folder, name.c_str(), AT_SYMLINK_FOLLOW);
}

int FileSystem::RenameAt(int fromFolder, const EntryName& fromName, int toFolder, const EntryName& toName,
                         unsigned flags) {
  if (Refused(fromName) || Refused(toName)) return -1;
  const char* from = fromName.c_str();
  const char* to = toName.c_str();
  if ((flags & RENAME_EXCHANGE) != 0) {
#ifdef SYS_renameat2
    return static_cast<int>(::syscall(SYS_renameat2, fromFolder, from, toFolder, to, RENAME_EXCHANGE));
#else
    errno = ENOSYS;
    return -1;
#endif
  }
  if ((flags & RENAME_NOREPLACE) == 0) {
    FlushDeferredFolderSyncs();
    return ::renameat(fromFolder, from, toFolder, to);
  }
#ifdef SYS_renameat2
  long rc = ::syscall(SYS_renameat2, fromFolder, from, toFolder, to, RENAME_NOREPLACE);
  if (rc == 0) return 0;
  if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) return -1;
#endif
  // File systems without RENAME_NOREPLACE: a hard link fails with EEXIST
  // just as atomically; then drop the old name.
  if (::linkat(fromFolder, from, toFolder, to, 0) == 0) {
    ::unlinkat(fromFolder, from, 0);
    return 0;
  }
  if (errno != EPERM && errno != ENOTSUP && errno != EOPNOTSUPP) return -1;
  // No hard links either (FAT and the like): test, then rename. Not atomic,
  // but the best such a file system offers.
  struct stat st;
  if (::fstatat(toFolder, to, &st, AT_SYMLINK_NOFOLLOW) == 0) {
    errno = EEXIST;
    return -1;
  }
  return ::renameat(fromFolder, from, toFolder, to);
}

int FileSystem::UnlinkAt(int folder, const EntryName& name) {
  if (Refused(name)) return -1;
  FlushDeferredFolderSyncs();
  return ::unlinkat(folder, name.c_str(), 0);
}

int FileSystem::RmdirAt(int folder, const EntryName& name) {
  return Refused(name) ? -1 : ::unlinkat(folder, name.c_str(), AT_REMOVEDIR);
}

FileSystem* CurrentFileSystem() {
  FileSystem* fs = g_current.load(std::memory_order_acquire);
  return fs != nullptr ? fs : &DefaultFileSystem();
}

FileSystem* SetFileSystem(FileSystem* fs) {
  FileSystem* previous = g_current.exchange(fs, std::memory_order_acq_rel);
  return previous != nullptr ? previous : &DefaultFileSystem();
}

bool WriteAll(FileSystem* fs, int fd, const void* data, size_t count) {
  const char* p = static_cast<const char*>(data);
  while (count > 0) {
    ssize_t n = fs->Write(fd, p, count);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (n == 0) {
      errno = EIO;
      return false;
    }
    p += n;
    count -= static_cast<size_t>(n);
  }
  return true;
}

}  // namespace Tollomar
