/*
 * Opens and reads configuration files through a replaceable opener kept in a mutex-guarded global.
 * Open turns the opener's descriptor, refusal text and errno into a Result and accepts regular
 * files alone; Read builds on it, collects the bytes up to a limit and closes the descriptor.
 */
#include "ostrelapi/core/ConfiguredFile.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <mutex>

namespace ostrelapi {
namespace core {

namespace {

std::mutex g_openerMutex;
ConfiguredFile::Opener g_configuredOpener;

}  // namespace

void ConfiguredFile::SetOpener(Opener opener) {
  std::lock_guard<std::mutex> lock(g_openerMutex);
  g_configuredOpener = std::move(opener);
}

ConfiguredFile::Result ConfiguredFile::Open(const std::string& path, int* fd, std::string* why) {
  *fd = -1;
  why->clear();
  Opener opener;
  {
    std::lock_guard<std::mutex> lock(g_openerMutex);
    // The opener is copied so that it runs without the lock: a slow open holds up no other thread,
    // and an opener may itself call SetOpener.
    opener = g_configuredOpener;
  }
  if (path.empty()) return Result::Missing;
  std::string refusal;
  // An opener that fails without setting errno is then reported as EIO instead of with a stale
  // error.
  errno = 0;
  // O_NONBLOCK keeps the open from waiting for a writer when the path is a FIFO; the type check
  // below then turns it away.
  const int opened =
      opener ? opener(path, &refusal) : open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (opened < 0) {
    const int error = errno;
    if (!refusal.empty()) {
      *why = refusal;
      return Result::Refused;
    }
    if (error == ENOENT) return Result::Missing;
    *why = std::strerror(error != 0 ? error : EIO);
    return Result::Failed;
  }
  struct stat info;
  const bool stated = fstat(opened, &info) == 0;
  // The check is made on the descriptor, so the file checked is the one read, even if the path is
  // replaced meanwhile. The reason is stored before close, which may change errno.
  if (!stated || !S_ISREG(info.st_mode)) {
    *why = stated ? "not a regular file" : std::strerror(errno);
    close(opened);
    return Result::Failed;
  }
  *fd = opened;
  return Result::Read;
}

ConfiguredFile::Result ConfiguredFile::Read(const std::string& path, std::size_t maxSize, std::string* bytes,
                                            std::string* why) {
  bytes->clear();
  int fd = -1;
  Result result = Open(path, &fd, why);
  if (result != Result::Read) return result;
  struct stat info;
  if (fstat(fd, &info) != 0) {
    *why = std::strerror(errno);
    result = Result::Failed;
  } else if (static_cast<unsigned long long>(info.st_size) > maxSize) {
    result = Result::TooLarge;
  }
  // Read to the end, whatever the size said: the file may have grown.
  char chunk[16384];
  while (result == Result::Read) {
    const ssize_t n = read(fd, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      *why = std::strerror(errno);
      result = Result::Failed;
    } else if (n == 0) {
      // Exactly maxSize bytes are accepted: with a limit of 10 and 8 bytes held, 2 more fit and 3
      // give TooLarge.
      break;
    } else if (bytes->size() + static_cast<std::size_t>(n) > maxSize) {
      result = Result::TooLarge;
    } else {
      bytes->append(chunk, static_cast<std::size_t>(n));
    }
  }
  close(fd);
  if (result != Result::Read) bytes->clear();
  return result;
}

std::string ConfiguredFile::NotUsed(const std::string& what, const std::string& file,
                                    const std::string& why) {
  return what + " is not used: users other than the service user may change " + file + " (" + why + ")";
}

}  // namespace core
}  // namespace ostrelapi
