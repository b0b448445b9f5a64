/*
 * Keeps one log file open and works on it through its descriptor and its folder's, so that a later
 * change of the path cannot redirect a write. Open gathers folder, name and file in locals, has
 * NotOwnLogFile judge the file it opened, and takes them over only when all has passed. Write
 * appends; renames and removals go by name relative to the held folder. After RenameTo, Open has
 * to be called to start the next file.
 */
#include "logging/OwnLogFile.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include "util/EntryName.h"
#include "util/FileSystem.h"
#include "util/FolderEntry.h"
#include "util/ServiceFiles.h"

namespace Tollomar {
namespace Logging {

namespace {

std::string Failure(const std::string& what, const std::string& path, int error) {
  return std::string(what) + path + ": " + std::strerror(error);
}

}  // namespace

// Asks the descriptor, not the path, so the answer holds for the very file that will be written. A
// file already unlinked has 0 links and passes the link test.
std::string NotOwnLogFile(int fd) {
  struct stat info;
  if (fstat(fd, &info) != 0) return std::string("it cannot be examined (") + std::strerror(errno) + ")";
  if (!S_ISREG(info.st_mode)) return "it is not a regular file";
  if (info.st_uid != geteuid()) return "it belongs to user " + std::to_string(info.st_uid);
  if (info.st_nlink > 1) return "it has " + std::to_string(info.st_nlink) + " links";
  return std::string();
}

// Gives "." for "a.log", "/" for "/a.log" and "/x" for "/x/a.log".
std::string OwnLogFile::FolderOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? std::string("/") : path.substr(0, slash);
}

std::string OwnLogFile::NameOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool OwnLogFile::Open(const std::string& path, bool append, std::string* why) {
  Close();
  OwnFolder folder = OwnFolder::Of(FolderOf(path));
  if (!folder.ok()) {
    *why = FolderOf(path) + ": " + std::strerror(folder.error());
    return false;
  }
  const EntryName name = EntryName::Of(NameOf(path));
  if (!name.ok()) {
    *why = Failure("cannot open ", path, EINVAL);
    return false;
  }
  // O_TRUNC is not asked for here: it would empty a foreign file before NotOwnLogFile could refuse
  // it. Truncation waits until after that check.
  FileSystem* fs = CurrentFileSystem();
  // No link followed, no wait for a FIFO's reader.
  UniqueFd fd(fs->OpenAt(folder.folder(), name, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NONBLOCK, 0640));
  if (!fd.ok()) {
    const int error = errno;
    *why = error == ELOOP ? path + " is not the service's own file: it is a symbolic link"
           : error == ENXIO ? path + " is not the service's own file: it is not a regular file"
                            : Failure("cannot open ", path, error);
    return false;
  }
  const std::string foreign = NotOwnLogFile(fd.get());
  if (!foreign.empty()) {
    *why = path + " is not the service's own file: " + foreign;
    return false;
  }
  if (!append && ftruncate(fd.get(), 0) != 0) {
    *why = Failure("cannot truncate ", path, errno);
    return false;
  }
  struct stat info;
  // Counting starts at the length already there: appending 50 bytes to a file of 300 gives 350.
  size_ = fstat(fd.get(), &info) == 0 ? info.st_size : 0;
  ServiceFiles::Process().AddOpenedFile(path, fd.get());
  path_ = path;
  name_ = NameOf(path);
  folder_ = std::move(folder);
  fd_ = std::move(fd);
  return true;
}

void OwnLogFile::Close() {
  fd_ = UniqueFd();
  folder_ = OwnFolder();
  size_ = 0;
}

bool OwnLogFile::Write(const std::string& data, std::string* why) {
  if (!fd_.ok()) {
    *why = Failure("cannot write ", path_, EBADF);
    return false;
  }
  FileSystem* fs = CurrentFileSystem();
  size_t done = 0;
  while (done < data.size()) {
    const ssize_t written = fs->Write(fd_.get(), data.data() + done, data.size() - done);
    if (written < 0 && errno == EINTR) continue;
    // A write of 0 sets no errno, so it is reported as EIO; going round again could loop without
    // end.
    if (written <= 0) {
      *why = Failure("cannot write ", path_, written < 0 ? errno : EIO);
      return false;
    }
    // A short write goes on where it stopped: 60 of 100 bytes taken leaves 40 for the next round.
    // If that round fails, the 60 stay in the file and in size_.
    done += static_cast<size_t>(written);
    size_ += written;
  }
  return true;
}

// Device and inode together identify a file. A symbolic link put at the name counts as another
// file, even if it leads to the held one.
bool OwnLogFile::StillNamed() const {
  if (!fd_.ok() || !folder_.ok()) return false;
  struct stat held, named;
  return fstat(fd_.get(), &held) == 0 &&
         fstatat(folder_.fd(), name_.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 && held.st_dev == named.st_dev &&
         held.st_ino == named.st_ino;
}

bool OwnLogFile::RenameTo(const std::string& target, std::string* why) {
  if (!StillNamed()) {
    *why = path_ + " is no longer the file the service writes";
    return false;
  }
  // The held folder, or the target's own when it lies elsewhere.
  const bool here = FolderOf(target) == FolderOf(path_);
  const OwnFolder there = here ? OwnFolder() : OwnFolder::Of(FolderOf(target));
  const OwnFolder& to = here ? folder_ : there;
  const EntryName from = EntryName::Of(name_);
  const EntryName toName = EntryName::Of(NameOf(target));
  // Cleared so that an unusable folder or name, refused before the rename call, is reported as EIO
  // and not with a stale error.
  errno = 0;
  if (!to.ok() || !toName.ok() ||
      CurrentFileSystem()->RenameAt(folder_.folder(), from, to.folder(), toName, 0) != 0) {
    *why = Failure("cannot rename " + path_ + " to ", target, errno != 0 ? errno : EIO);
    return false;
  }
  // path_ and name_ keep the old name, so after a move to another name StillNamed is false until
  // Open makes a new file.
  return true;
}

bool OwnLogFile::RenameInFolder(const std::string& from, const std::string& to, std::string* why) {
  const EntryName fromName = EntryName::Of(from);
  const EntryName toName = EntryName::Of(to);
  if (!folder_.ok() || !fromName.ok() || !toName.ok()) {
    *why = Failure("cannot rename in the folder of ", path_, EINVAL);
    return false;
  }
  if (CurrentFileSystem()->RenameAt(folder_.folder(), fromName, folder_.folder(), toName, 0) == 0 ||
      errno == ENOENT)
    return true;
  *why = Failure("cannot rename " + from + " to ", to, errno);
  return false;
}

bool OwnLogFile::RemoveInFolder(const std::string& name, std::string* why) {
  const EntryName entry = EntryName::Of(name);
  if (!folder_.ok() || !entry.ok()) {
    *why = Failure("cannot remove in the folder of ", path_, EINVAL);
    return false;
  }
  if (CurrentFileSystem()->UnlinkAt(folder_.folder(), entry) == 0 || errno == ENOENT) return true;
  *why = Failure("cannot remove ", name, errno);
  return false;
}

}  // namespace Logging
}  // namespace Tollomar
