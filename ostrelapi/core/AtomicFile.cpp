/*
 * Builds the new content under a random name beside the target and lets rename, which is atomic
 * within one file system, put it in place only after write, fsync and close have succeeded. Every
 * failure after the file is created reaches one exit that unlinks it.
 */
#include "ostrelapi/core/AtomicFile.h"

#include <fcntl.h>
#include <openssl/rand.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "ostrelapi/core/OpenSslUtil.h"

namespace ostrelapi {
namespace core {

namespace {

// Staying in the target's folder: "a/b" gives "a", "/b" gives "/" and a bare "b" gives ".".
std::string Folder(const std::string& path) {
  size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// write may take fewer bytes than asked, so the loop advances by what was taken; an interrupted
// call is repeated.
bool WriteAll(int fd, const unsigned char* p, size_t n) {
  while (n > 0) {
    ssize_t w = ::write(fd, p, n);
    if (w < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    p += w;
    n -= static_cast<size_t>(w);
  }
  return true;
}

}  // namespace

bool AtomicFile::Write(const std::string& target, const void* data, size_t length,
                       std::string* error) {
  if (target.empty()) {
    *error = "no target";
    return false;
  }
  std::string temp;
  int fd = -1;
  // Only a name that already exists is worth another random one; other errors end the loop at
  // once.
  for (int attempt = 0; attempt < 16 && fd < 0; ++attempt) {
    unsigned char r[6];
    if (RAND_bytes(r, sizeof r) != 1) break;
    temp = target + ".tmp-" + ossl::Hex(r, sizeof r);
    // 0666 lets the process umask decide, as for any other output.
    fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0 && errno != EEXIST) break;
  }
  if (fd < 0) {
    *error = std::string("cannot create a temporary file: ") + strerror(errno);
    return false;
  }
  bool ok = WriteAll(fd, static_cast<const unsigned char*>(data), length) && ::fsync(fd) == 0;
  // Kept because close and unlink may overwrite errno before the message is built.
  int savedErrno = errno;
  if (::close(fd) != 0 && ok) {
    ok = false;
    savedErrno = errno;
  }
  if (ok && ::rename(temp.c_str(), target.c_str()) != 0) {
    ok = false;
    savedErrno = errno;
  }
  if (!ok) {
    ::unlink(temp.c_str());
    *error = std::string("cannot write ") + target + ": " + strerror(savedErrno);
    return false;
  }
  // The rename has already happened, so a folder that cannot be opened or synced does not turn the
  // result into a failure.
  int dir = ::open(Folder(target).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
  return true;
}

}  // namespace core
}  // namespace ostrelapi
