#include "ostrelapi/pdf/AtomicOutputFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/rand.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace ostrelapi {
namespace pdf {

namespace {

std::string FolderOf(const std::string& path) {
  std::string::size_type slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

bool WriteAll(int fd, const char* p, std::size_t n, off_t offset) {
  while (n > 0) {
    ssize_t w = pwrite(fd, p, n, offset);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    p += w;
    n -= static_cast<std::size_t>(w);
    offset += w;
  }
  return true;
}

}  // namespace

AtomicOutputFile::AtomicOutputFile(const std::string& target) : target_(target) {}

AtomicOutputFile::~AtomicOutputFile() {
  if (fd_ >= 0) close(fd_);
  if (!committed_ && !temp_.empty()) unlink(temp_.c_str());
}

Result AtomicOutputFile::Open() {
  if (target_.empty()) return Result::Error(kErrInvalidArgument, "no target path given");
  for (int attempt = 0; attempt < 20; ++attempt) {
    unsigned char rnd[6];
    if (RAND_bytes(rnd, sizeof rnd) != 1) return Result::Error(kErrInternal, "no random bytes");
    static const char* digits = "0123456789abcdef";
    std::string suffix;
    for (unsigned char c : rnd) {
      suffix += digits[c >> 4];
      suffix += digits[c & 15];
    }
    std::string name = target_ + ".tmp-" + suffix;
    int fd = open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd >= 0) {
      fd_ = fd;
      temp_ = name;
      size_ = 0;
      return Result::Ok();
    }
    if (errno != EEXIST)
      return Result::Error(kErrWriteTarget, "cannot create a temporary file beside " + target_ +
                                                ": " + std::strerror(errno));
  }
  return Result::Error(kErrWriteTarget, "cannot create a temporary file beside " + target_);
}

bool AtomicOutputFile::Append(const void* data, std::size_t length) {
  if (fd_ < 0) return false;
  if (!WriteAll(fd_, static_cast<const char*>(data), length, static_cast<off_t>(size_)))
    return false;
  size_ += length;
  return true;
}

bool AtomicOutputFile::WriteAt(std::uint64_t offset, const void* data, std::size_t length) {
  if (fd_ < 0) return false;
  if (!WriteAll(fd_, static_cast<const char*>(data), length, static_cast<off_t>(offset)))
    return false;
  if (offset + length > size_) size_ = offset + length;
  return true;
}

bool AtomicOutputFile::CopyFrom(int fromFd, std::uint64_t offset, std::uint64_t length) {
  std::vector<char> buf(1 << 20);
  while (length > 0) {
    std::size_t want = length < buf.size() ? static_cast<std::size_t>(length) : buf.size();
    ssize_t n = pread(fromFd, buf.data(), want, static_cast<off_t>(offset));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    if (!Append(buf.data(), static_cast<std::size_t>(n))) return false;
    offset += static_cast<std::uint64_t>(n);
    length -= static_cast<std::uint64_t>(n);
  }
  return true;
}

bool AtomicOutputFile::Truncate(std::uint64_t length) {
  if (fd_ < 0 || ftruncate(fd_, static_cast<off_t>(length)) != 0) return false;
  size_ = length;
  return true;
}

Result AtomicOutputFile::Commit() {
  if (fd_ < 0) return Result::Error(kErrInternal, "output file not open");
  if (fsync(fd_) != 0) {
    int e = errno;
    return Result::Error(kErrWriteTarget, "cannot flush " + temp_ + ": " + std::strerror(e));
  }
  int fd = fd_;
  fd_ = -1;
  if (close(fd) != 0) {
    int e = errno;
    return Result::Error(kErrWriteTarget, "cannot close " + temp_ + ": " + std::strerror(e));
  }
  if (rename(temp_.c_str(), target_.c_str()) != 0) {
    int e = errno;
    return Result::Error(kErrWriteTarget, "cannot rename " + temp_ + " to " + target_ + ": " +
                                              std::strerror(e));
  }
  committed_ = true;
  // The rename is durable only once the folder is flushed; a failure here
  // leaves a complete target, so it is not reported.
  int dir = open(FolderOf(target_).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    fsync(dir);
    close(dir);
  }
  return Result::Ok();
}

}  // namespace pdf
}  // namespace ostrelapi
