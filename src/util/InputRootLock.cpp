#include "util/InputRootLock.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>

namespace Tollomar {

InputRootLock::Result InputRootLock::Acquire(const std::string& root) {
  Release();
  UniqueFd folder(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!folder.ok()) {
    error_ = errno;
    return Result::Failed;
  }
  int rc;
  do {
    rc = ::flock(folder.get(), LOCK_EX | LOCK_NB);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) {
    error_ = errno;
    if (errno == EWOULDBLOCK) return Result::Busy;
    // Some network file systems cannot lock a folder: the tree is still
    // walked from this descriptor, without the claim.
    fd_ = std::move(folder);
    return Result::Unsupported;
  }
  error_ = 0;
  fd_ = std::move(folder);
  return Result::Held;
}

void InputRootLock::Release() {
  // Closing the only descriptor of the open folder ends the lock.
  fd_.Reset();
}

}  // namespace Tollomar
