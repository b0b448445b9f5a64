// The one opener of files that outside input names (OpenForReading): the
// published sets, and the files the process holds open for writing.
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <mutex>
#include <utility>
#include <vector>

#include "util/BeneathPath.h"
#include "util/ServiceFiles.h"
#include "util/UniqueFd.h"

namespace Tollomar {

namespace {

using Id = std::pair<dev_t, ino_t>;

// Held only while the list changes or is copied; PublishedHold does its comparing after letting go
// of it.
std::mutex g_publishedMutex;
// Weak pointers, so that being listed does not keep a set alive; an expired one is skipped by
// PublishedHold and dropped at the next Publish.
std::vector<std::weak_ptr<const ServiceFiles>> g_published;

bool ProcMounted() {
  // Asked once, at the first call; the answer then stays for the life of the process.
  static const bool proc = access("/proc/self/fd", X_OK) == 0;
  return proc;
}

// Whether the process holds `file` open for writing: its databases (whose
// POSIX locks any close of the file drops), logs, journals and locks,
// whatever the configuration calls them. Read-only descriptors are the
// readers' of documents and side files, this opener's among them.
bool HeldByProcess(const struct stat& file) {
  const Id wanted(file.st_dev, file.st_ino);
  DIR* dir = opendir("/proc/self/fd");
  if (dir == nullptr) return false;
  // The listing's own descriptor shows up in the listing and is passed over below.
  const int listing = dirfd(dir);
  bool held = false;
  while (struct dirent* entry = readdir(dir)) {
    char* end = nullptr;
    const long fd = std::strtol(entry->d_name, &end, 10);
    // "." and ".." give no digits, so `end` stays at the start of the name and they are skipped.
    if (end == entry->d_name || *end != '\0' || fd < 0 || fd == listing) continue;
    const int flags = fcntl(static_cast<int>(fd), F_GETFL);
    // A negative answer means the descriptor was closed since it was listed. O_RDONLY is 0 and no
    // bit of its own, so the access mode is masked out and compared.
    if (flags < 0 || (flags & O_PATH) != 0 || (flags & O_ACCMODE) == O_RDONLY) continue;
    struct stat open {};
    // Compared by device and inode, so another hard link to a held file is found too.
    if (fstat(static_cast<int>(fd), &open) == 0 && S_ISREG(open.st_mode) && Id(open.st_dev, open.st_ino) == wanted) {
      held = true;
      break;
    }
  }
  closedir(dir);
  return held;
}

}  // namespace

void ServiceFiles::Publish(const std::shared_ptr<const ServiceFiles>& own) {
  if (!own) return;
  std::lock_guard<std::mutex> lock(g_publishedMutex);
  g_published.erase(std::remove_if(g_published.begin(), g_published.end(),
                                   [](const std::weak_ptr<const ServiceFiles>& set) { return set.expired(); }),
                    g_published.end());
  g_published.push_back(own);
}

bool ServiceFiles::PublishedHold(int folderFd, const std::string& name, int fileFd) {
  // Strong pointers keep the sets alive through the loop below, even when their owners let go of
  // them meanwhile.
  std::vector<std::shared_ptr<const ServiceFiles>> sets;
  {
    std::lock_guard<std::mutex> lock(g_publishedMutex);
    for (const auto& set : g_published)
      if (std::shared_ptr<const ServiceFiles> alive = set.lock()) sets.push_back(std::move(alive));
  }
  for (const auto& set : sets)
    if (set->HoldsOpened(folderFd, name, fileFd)) return true;
  return false;
}

UniqueFd OpenForReading(int folderFd, const std::string& name, const ServiceFiles& own, NamedOpen* result,
                        struct stat* info) {
  *result = NamedOpen::Failed;
  // One entry of the folder only: a slash would let openat walk elsewhere, and the dots name
  // folders.
  if (name.empty() || name.find('/') != std::string::npos || name == "." || name == "..") {
    errno = EINVAL;
    return UniqueFd();
  }
  // Only names the entry: no lock of the process goes with its close.
  UniqueFd path(openat(folderFd, name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
  if (!path.ok()) {
    *result = errno == ENOENT ? NamedOpen::Gone : NamedOpen::Failed;
    return UniqueFd();
  }
  // The identity every later step is tied to: the checks are made on it, and the file opened for
  // reading must match it.
  struct stat found {};
  if (fstat(path.get(), &found) != 0) return UniqueFd();
  // With O_PATH and O_NOFOLLOW a link is opened as itself, so it ends here as NotRegular and not
  // as an open error.
  if (!S_ISREG(found.st_mode)) {
    *result = NamedOpen::NotRegular;
    return UniqueFd();
  }
  // These checks must come before the real open below: closing a real descriptor of a file drops
  // the process's POSIX locks on it, so refusing afterwards would be too late.
  if (own.HoldsOpened(folderFd, name, path.get()) || ServiceFiles::PublishedHold(folderFd, name, path.get())) {
    *result = NamedOpen::Own;
    return UniqueFd();
  }
  if (HeldByProcess(found)) {
    *result = NamedOpen::Own;
    return UniqueFd();
  }
  const int flags = O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
  // The /proc entry (for descriptor 7, "/proc/self/fd/7") leads to the very file just checked,
  // even if the name has a new one by now. It is itself a link, so O_NOFOLLOW would make that open
  // fail; the form by name needs the flag.
  UniqueFd file(ProcMounted() ? open(("/proc/self/fd/" + std::to_string(path.get())).c_str(), flags)
                              : openat(folderFd, name.c_str(), flags | O_NOFOLLOW));
  if (!file.ok()) {
    if (errno == ENOENT) *result = NamedOpen::Gone;
    if (errno == ELOOP || errno == ENXIO || errno == ENODEV) *result = NamedOpen::NotRegular;
    return UniqueFd();
  }
  struct stat opened {};
  if (fstat(file.get(), &opened) != 0) return UniqueFd();
  // Opening by name may reach another file than the one checked; device and inode tell.
  if (opened.st_dev != found.st_dev || opened.st_ino != found.st_ino) {
    // Only without /proc: another file took the name meanwhile.
    const int error = ENOENT;
    // Closed before errno is set, since closing may change errno.
    file.Reset();
    *result = NamedOpen::Gone;
    errno = error;
    return UniqueFd();
  }
  if (info != nullptr) *info = opened;
  *result = NamedOpen::Opened;
  return file;
}

UniqueFd OpenBelowForReading(int rootFd, const std::string& relative, const ServiceFiles& own, NamedOpen* result,
                             struct stat* info) {
  *result = NamedOpen::Failed;
  // "a/b/c.txt" gives the folder "a/b" and the name "c.txt"; without a slash the folder part is
  // empty. "a/" leaves an empty name, which OpenForReading refuses.
  const size_t slash = relative.rfind('/');
  const std::string name = slash == std::string::npos ? relative : relative.substr(slash + 1);
  const UniqueFd folder(OpenBeneath(rootFd, slash == std::string::npos ? std::string() : relative.substr(0, slash),
                                    O_RDONLY | O_DIRECTORY));
  if (!folder.ok()) {
    // A way to the file that is missing, or is no plain chain of folders, counts as the file being
    // gone; other errors stay Failed.
    if (errno == ENOENT || errno == ELOOP || errno == ENOTDIR || errno == EXDEV) *result = NamedOpen::Gone;
    return UniqueFd();
  }
  return OpenForReading(folder.get(), name, own, result, info);
}

}  // namespace Tollomar
