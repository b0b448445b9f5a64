#include "util/FileSystem.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>

namespace Tollomar {

namespace {

FileSystem& DefaultFileSystem() {
  static FileSystem fs;
  return fs;
}

std::atomic<FileSystem*> g_current{nullptr};

}  // namespace

int FileSystem::Open(const char* path, int flags, mode_t mode) {
  int fd;
  do {
    fd = ::open(path, flags, mode);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

int FileSystem::OpenAt(int folder, const char* name, int flags, mode_t mode) {
  int fd;
  do {
    fd = ::openat(folder, name, flags, mode);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

int FileSystem::MkdirAt(int folder, const char* name, mode_t mode) { return ::mkdirat(folder, name, mode); }

ssize_t FileSystem::Read(int fd, void* buffer, size_t count) { return ::read(fd, buffer, count); }

ssize_t FileSystem::Write(int fd, const void* data, size_t count) {
  return ::write(fd, data, count);
}

int FileSystem::Fsync(int fd) { return ::fsync(fd); }

int FileSystem::Close(int fd) { return ::close(fd); }

bool FileSystem::CopyData(int from, int to) {
  char buffer[64 * 1024];
  for (;;) {
    ssize_t n = Read(from, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (n == 0) return true;
    if (!WriteAll(this, to, buffer, static_cast<size_t>(n))) return false;
  }
}

int FileSystem::Rename(const char* from, const char* to) { return ::rename(from, to); }

int FileSystem::RenameNoReplace(const char* from, const char* to) {
#ifdef SYS_renameat2
  long rc = ::syscall(SYS_renameat2, AT_FDCWD, from, AT_FDCWD, to, 1 /* RENAME_NOREPLACE */);
  if (rc == 0) return 0;
  if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) return -1;
#endif
  // File systems without RENAME_NOREPLACE: a hard link fails with EEXIST
  // just as atomically; then drop the old name.
  if (::link(from, to) == 0) {
    ::unlink(from);
    return 0;
  }
  if (errno != EPERM && errno != ENOTSUP && errno != EOPNOTSUPP) return -1;
  // No hard links either (FAT and the like): test, then rename. Not atomic,
  // but the best such a file system offers.
  struct stat st;
  if (::lstat(to, &st) == 0) {
    errno = EEXIST;
    return -1;
  }
  return ::rename(from, to);
}

int FileSystem::RenameAt(int fromFolder, const char* from, int toFolder, const char* to, unsigned flags) {
  if ((flags & RENAME_EXCHANGE) != 0) {
#ifdef SYS_renameat2
    return static_cast<int>(::syscall(SYS_renameat2, fromFolder, from, toFolder, to, RENAME_EXCHANGE));
#else
    errno = ENOSYS;
    return -1;
#endif
  }
  if ((flags & RENAME_NOREPLACE) == 0) return ::renameat(fromFolder, from, toFolder, to);
#ifdef SYS_renameat2
  long rc = ::syscall(SYS_renameat2, fromFolder, from, toFolder, to, RENAME_NOREPLACE);
  if (rc == 0) return 0;
  if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) return -1;
#endif
  // As RenameNoReplace: a hard link fails just as atomically.
  if (::linkat(fromFolder, from, toFolder, to, 0) == 0) {
    ::unlinkat(fromFolder, from, 0);
    return 0;
  }
  if (errno != EPERM && errno != ENOTSUP && errno != EOPNOTSUPP) return -1;
  struct stat st;
  if (::fstatat(toFolder, to, &st, AT_SYMLINK_NOFOLLOW) == 0) {
    errno = EEXIST;
    return -1;
  }
  return ::renameat(fromFolder, from, toFolder, to);
}

int FileSystem::UnlinkAt(int folder, const char* name) { return ::unlinkat(folder, name, 0); }

int FileSystem::RmdirAt(int folder, const char* name) { return ::unlinkat(folder, name, AT_REMOVEDIR); }

int FileSystem::Remove(const char* path) { return ::remove(path); }

int FileSystem::Unlink(const char* path) { return ::unlink(path); }

int FileSystem::Rmdir(const char* path) { return ::rmdir(path); }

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
