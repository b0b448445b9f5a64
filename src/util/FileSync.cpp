#include "util/FileSync.h"

#include <fcntl.h>

#include <memory>
#include <system_error>
#include <utility>

#include "util/FileSystem.h"
#include "util/UniqueFd.h"

namespace Tollomar {

FileSync::~FileSync() {
  if (result_.valid()) result_.wait();
}

bool FileSync::Start(int fd) {
  if (result_.valid()) return false;
  auto held = std::make_shared<UniqueFd>(fcntl(fd, F_DUPFD_CLOEXEC, 0));
  if (!held->ok()) return false;
  FileSystem* fs = CurrentFileSystem();
  try {
    result_ = std::async(std::launch::async, [fs, held] { return fs->Fsync(held->get()) == 0; });
  } catch (const std::system_error&) {
    return false;
  }
  return true;
}

bool FileSync::Wait() {
  if (!result_.valid()) return false;
  return result_.get();
}

}  // namespace Tollomar
