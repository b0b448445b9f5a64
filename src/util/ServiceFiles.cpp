#include "util/ServiceFiles.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "util/BeneathPath.h"
#include "util/FileIdentity.h"
#include "util/FolderAncestors.h"
#include "util/UniqueFd.h"

namespace Tollomar {

namespace {

// Deeper than any path the system can open.
const int kMaxLevels = PATH_MAX / 2;
// Entries listed at most looking for another name of a file.
const size_t kMaxListed = 200000;

std::string LastName(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool IsName(const std::string& name) { return !name.empty() && name != "." && name != ".."; }

std::string RealPath(const std::string& path) {
  char* real = realpath(path.c_str(), nullptr);
  if (real == nullptr) return std::string();
  const std::string result(real);
  free(real);
  return result;
}

}  // namespace

void ServiceFiles::AddFile(const wxString& path) { Add(path, false); }

void ServiceFiles::AddFolder(const wxString& path) { Add(path, true); }

bool ServiceFiles::NameOf(const std::string& path, std::pair<Id, std::string>* named) {
  std::string trimmed = path;
  while (trimmed.size() > 1 && trimmed.back() == '/') trimmed.pop_back();
  const std::string name = LastName(trimmed);
  struct stat parent {};
  if (!IsName(name) || stat(FolderOf(trimmed).c_str(), &parent) != 0) return false;
  *named = {Id(parent.st_dev, parent.st_ino), name};
  return true;
}

void ServiceFiles::Add(const wxString& path, bool folder) {
  const std::string bytes = PathBytes(path);
  if (bytes.empty()) return;
  // Read from the file system before the lock is taken.
  std::vector<std::pair<Id, std::string>> names;
  std::vector<NamedFile> held;
  std::pair<Id, std::string> named;
  const auto hold = [&](const std::string& name) {
    if (!NameOf(name, &named)) return;
    names.push_back(named);
    auto at = std::make_shared<UniqueFd>(open(FolderOf(name).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (at->ok()) held.push_back(NamedFile{std::move(at), named.second});
  };
  hold(bytes);
  const std::string real = RealPath(bytes);
  // The file itself, held (O_PATH) so that its inode is never another
  // file's while the set lasts.
  std::shared_ptr<const UniqueFd> pinned;
  struct stat info {};
  if (!real.empty()) {
    if (real != bytes) hold(real);
    auto pin = std::make_shared<UniqueFd>(open(real.c_str(), O_PATH | O_CLOEXEC));
    if (pin->ok() && fstat(pin->get(), &info) == 0) pinned = std::move(pin);
  }
  std::lock_guard<std::mutex> lock(m_mutex);
  std::shared_ptr<Entries> entries = std::make_shared<Entries>(*m_entries);
  for (const auto& name : names) (folder ? entries->folderNames : entries->fileNames).insert(name);
  for (NamedFile& file : held) (folder ? entries->namedFolders : entries->named).push_back(std::move(file));
  if (pinned) {
    (folder ? entries->folders : entries->files).insert(Id(info.st_dev, info.st_ino));
    entries->pinned.push_back(std::move(pinned));
  }
  ++entries->generation;
  m_entries = entries;
}

std::shared_ptr<const ServiceFiles::Entries> ServiceFiles::Snapshot() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_entries;
}

bool ServiceFiles::Walk(const Entries& entries, int folderFd, const Id* folderId, const Id* stopAt,
                        const std::function<bool()>& aboveStop) {
  if (entries.folders.empty() && entries.folderNames.empty()) return false;
  UniqueFd current;
  int at = folderFd;
  struct stat info {};
  if (folderId != nullptr) {
    info.st_dev = folderId->first;
    info.st_ino = folderId->second;
  } else if (fstat(at, &info) != 0) {
    return true;
  }
  std::set<Id> below;
  uint64_t mount = MountIdOf(at);
  for (int level = 0; level < kMaxLevels; ++level) {
    const Id id(info.st_dev, info.st_ino);
    if (entries.folders.count(id) != 0) return true;
    // A folder of the service made after it was added: its name here
    // leads to a folder already passed.
    for (auto it = entries.folderNames.lower_bound({id, std::string()});
         it != entries.folderNames.end() && it->first == id; ++it) {
      struct stat entry {};
      if (fstatat(at, it->second.c_str(), &entry, AT_SYMLINK_NOFOLLOW) == 0 &&
          below.count(Id(entry.st_dev, entry.st_ino)) != 0)
        return true;
    }
    // Above the stop the folders are the stop's: a name there leads only
    // to the stop or a folder above it.
    if (stopAt != nullptr && id == *stopAt) return aboveStop();
    UniqueFd parent(openat(at, "..", O_PATH | O_DIRECTORY | O_CLOEXEC));
    struct stat above {};
    if (!parent.ok() || fstat(parent.get(), &above) != 0) return true;
    // The root of a mount (of a subfolder, say, bind mounts too): what
    // its file system holds above it, however it is reached.
    const uint64_t parentMount = MountIdOf(parent.get());
    if ((above.st_dev == info.st_dev && above.st_ino == info.st_ino) || above.st_dev != info.st_dev ||
        mount != parentMount)
      return AncestorsHeld(entries, at);
    below.insert(id);
    current = std::move(parent);
    at = current.get();
    info = above;
    mount = parentMount;
  }
  return true;
}

bool ServiceFiles::HoldsFolder(int folderFd) const {
  const std::shared_ptr<const Entries> entries = Snapshot();
  return Walk(*entries, folderFd, nullptr, nullptr, nullptr);
}

bool ServiceFiles::RootHolds(const Entries& entries, int rootFd, const Id& root) const {
  // The folder above the root, looked at each time: a root moved, or
  // renamed to a name of the service's, is walked anew.
  UniqueFd parent(openat(rootFd, "..", O_PATH | O_DIRECTORY | O_CLOEXEC));
  struct stat above {};
  if (!parent.ok() || fstat(parent.get(), &above) != 0) return true;
  const Id parentId(above.st_dev, above.st_ino);
  for (auto it = entries.folderNames.lower_bound({parentId, std::string()});
       it != entries.folderNames.end() && it->first == parentId; ++it) {
    struct stat entry {};
    if (fstatat(parent.get(), it->second.c_str(), &entry, AT_SYMLINK_NOFOLLOW) == 0 &&
        Id(entry.st_dev, entry.st_ino) == root)
      return true;
  }
  const auto now = std::chrono::steady_clock::now();
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    const auto known = m_roots.find(root);
    if (known != m_roots.end() && known->second.generation == entries.generation &&
        known->second.parent == parentId && now - known->second.when < std::chrono::seconds(1))
      return known->second.holds;
  }
  const bool holds = Walk(entries, rootFd, &root, nullptr, nullptr);
  std::lock_guard<std::mutex> lock(m_mutex);
  if (m_roots.size() > 256) m_roots.clear();
  m_roots[root] = RootVerdict{entries.generation, parentId, now, holds};
  return holds;
}

bool ServiceFiles::HoldsFolderBelow(int folderFd, int rootFd) const {
  struct stat folder {};
  if (fstat(folderFd, &folder) != 0) return true;
  return HoldsFolderBelow(folderFd, folder.st_dev, folder.st_ino, rootFd);
}

bool ServiceFiles::HoldsFolderBelow(int folderFd, dev_t device, ino_t inode, int rootFd) const {
  const std::shared_ptr<const Entries> entries = Snapshot();
  if (entries->folders.empty() && entries->folderNames.empty()) return false;
  const Id folderId(device, inode);
  Id rootId = folderId;
  if (rootFd != folderFd) {
    struct stat root {};
    if (fstat(rootFd, &root) != 0) return true;
    rootId = Id(root.st_dev, root.st_ino);
  }
  return Walk(*entries, folderFd, &folderId, &rootId, [&] { return RootHolds(*entries, rootFd, rootId); });
}

bool ServiceFiles::FileHeld(const Entries& entries, const struct stat& file) {
  const Id id(file.st_dev, file.st_ino);
  if (entries.files.count(id) != 0 || entries.folders.count(id) != 0) return true;
  // What the names lead to now: a side file made after the start, a file
  // replaced by a rename.
  for (const NamedFile& named : entries.named) {
    struct stat now {};
    if (fstatat(named.folder->get(), named.name.c_str(), &now, AT_SYMLINK_NOFOLLOW) == 0 &&
        Id(now.st_dev, now.st_ino) == id)
      return true;
  }
  // Another name of a file in one of the folders (the claims' lease, a
  // diagnostic log of an earlier day).
  return S_ISREG(file.st_mode) && file.st_nlink > 1 && LinkedInFolders(entries, file);
}

std::set<ServiceFiles::Id> ServiceFiles::FoldersNow(const Entries& entries) {
  std::set<Id> now = entries.folders;
  for (const NamedFile& named : entries.namedFolders) {
    struct stat found {};
    if (fstatat(named.folder->get(), named.name.c_str(), &found, AT_SYMLINK_NOFOLLOW) == 0 &&
        S_ISDIR(found.st_mode))
      now.insert(Id(found.st_dev, found.st_ino));
  }
  return now;
}

bool ServiceFiles::LinkedInFolders(const Entries& entries, const struct stat& file) {
  // Hard links stay on their file system: only folders on the file's
  // device are listed, each once, up to a bound beyond which the file
  // counts as held. A mount of that file system in one of the folders
  // (on another device) is listed too.
  std::set<Id> seen;
  std::vector<UniqueFd> pending;
  for (const NamedFile& named : entries.namedFolders)
    pending.emplace_back(
        openat(named.folder->get(), named.name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  bool othersOnDevice = false;
  for (const UniqueFd& folder : pending) {
    struct stat info {};
    othersOnDevice =
        othersOnDevice || (folder.ok() && fstat(folder.get(), &info) == 0 && info.st_dev != file.st_dev);
  }
  if (othersOnDevice)
    for (int mount : OpenMountsOf(file.st_dev)) {
      UniqueFd point(mount);
      if (Walk(entries, point.get(), nullptr, nullptr, nullptr)) pending.push_back(std::move(point));
    }
  size_t listed = 0;
  while (!pending.empty()) {
    UniqueFd folder = std::move(pending.back());
    pending.pop_back();
    struct stat info {};
    if (!folder.ok() || fstat(folder.get(), &info) != 0 || info.st_dev != file.st_dev ||
        !seen.insert(Id(info.st_dev, info.st_ino)).second)
      continue;
    const int listing = dup(folder.get());
    DIR* dir = listing >= 0 ? fdopendir(listing) : nullptr;
    if (dir == nullptr) {
      if (listing >= 0) close(listing);
      continue;
    }
    while (struct dirent* entry = readdir(dir)) {
      if (++listed > kMaxListed) {
        closedir(dir);
        return true;
      }
      const std::string name = entry->d_name;
      if (!IsName(name)) continue;
      if (entry->d_type != DT_DIR && entry->d_type != DT_UNKNOWN && entry->d_type != DT_REG) continue;
      struct stat found {};
      if (fstatat(folder.get(), name.c_str(), &found, AT_SYMLINK_NOFOLLOW) != 0) continue;
      if (found.st_dev == file.st_dev && found.st_ino == file.st_ino) {
        closedir(dir);
        return true;
      }
      if (S_ISDIR(found.st_mode) && found.st_dev == file.st_dev)
        pending.emplace_back(
            openat(folder.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    }
    closedir(dir);
  }
  return false;
}

bool ServiceFiles::AncestorsHeld(const Entries& entries, int folderFd) {
  if (entries.folders.empty() && entries.namedFolders.empty()) return false;
  struct stat folder {};
  if (fstat(folderFd, &folder) != 0) return true;
  const std::set<Id> own = FoldersNow(entries);
  if (own.count(Id(folder.st_dev, folder.st_ino)) != 0) return true;
  for (const FolderId& above : FolderAncestors(folderFd))
    if (own.count(above) != 0) return true;
  return false;
}

bool ServiceFiles::EntryHeld(const Entries& entries, int folderFd, const std::string& name) {
  struct stat folder {};
  if (fstat(folderFd, &folder) != 0) return true;
  const std::pair<Id, std::string> named(Id(folder.st_dev, folder.st_ino), name);
  if (entries.fileNames.count(named) != 0 || entries.folderNames.count(named) != 0) return true;
  if (entries.files.empty() && entries.folders.empty() && entries.named.empty() &&
      entries.namedFolders.empty())
    return false;
  struct stat entry {};
  if (fstatat(folderFd, name.c_str(), &entry, AT_SYMLINK_NOFOLLOW) != 0) return false;
  return FileHeld(entries, entry);
}

bool ServiceFiles::HoldsFile(const struct stat& file) const {
  const std::shared_ptr<const Entries> entries = Snapshot();
  return FileHeld(*entries, file);
}

bool ServiceFiles::HoldsOpened(int folderFd, const std::string& name, int fileFd) const {
  const std::shared_ptr<const Entries> entries = Snapshot();
  return OpenedHeld(*entries, folderFd, name, fileFd);
}

bool ServiceFiles::OpenedHeld(const Entries& entries, int folderFd, const std::string& name,
                              int fileFd) {
  struct stat folder {};
  struct stat file {};
  if (fstat(folderFd, &folder) != 0 || fstat(fileFd, &file) != 0) return true;
  const std::pair<Id, std::string> named(Id(folder.st_dev, folder.st_ino), name);
  if (entries.fileNames.count(named) != 0 || entries.folderNames.count(named) != 0 ||
      FileHeld(entries, file) || Walk(entries, folderFd, nullptr, nullptr, nullptr))
    return true;
  // A file mounted over the name: where its file system holds it.
  bool mountRoot = false;
  std::string realName;
  const UniqueFd real(OpenMountedFileFolder(fileFd, folderFd, &mountRoot, &realName));
  if (!mountRoot) return false;
  if (!real.ok()) return true;
  struct stat realFolder {};
  if (fstat(real.get(), &realFolder) != 0) return true;
  const std::pair<Id, std::string> there(Id(realFolder.st_dev, realFolder.st_ino), realName);
  return entries.fileNames.count(there) != 0 || entries.folderNames.count(there) != 0 ||
         Walk(entries, real.get(), nullptr, nullptr, nullptr);
}

bool ServiceFiles::HoldsEntry(int folderFd, const std::string& name) const {
  const std::shared_ptr<const Entries> entries = Snapshot();
  return EntryHeld(*entries, folderFd, name);
}

bool ServiceFiles::Holds(int folderFd, const std::string& name) const {
  const std::shared_ptr<const Entries> entries = Snapshot();
  return Walk(*entries, folderFd, nullptr, nullptr, nullptr) || EntryHeld(*entries, folderFd, name);
}

bool ServiceFiles::HoldsPath(const wxString& path) const {
  const std::string bytes = PathBytes(path);
  if (bytes.empty()) return false;
  std::string real = RealPath(bytes);
  std::string name;
  std::string folder;
  if (!real.empty()) {
    if (real == "/") {
      UniqueFd root(open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
      return !root.ok() || HoldsFolder(root.get());
    }
    folder = FolderOf(real);
    name = LastName(real);
  } else {
    std::string trimmed = bytes;
    while (trimmed.size() > 1 && trimmed.back() == '/') trimmed.pop_back();
    folder = RealPath(FolderOf(trimmed));
    name = LastName(trimmed);
    if (folder.empty() || !IsName(name)) return false;
  }
  UniqueFd opened(open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!opened.ok()) return true;
  if (real.empty()) return Holds(opened.get(), name);
  // What the name leads to, as the opener judges it: a folder mounted
  // there is looked at where its file system holds it.
  const UniqueFd entry(openat(opened.get(), name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
  struct stat info {};
  if (!entry.ok() || fstat(entry.get(), &info) != 0) return Holds(opened.get(), name);
  const std::shared_ptr<const Entries> entries = Snapshot();
  if (S_ISDIR(info.st_mode))
    return EntryHeld(*entries, opened.get(), name) || Walk(*entries, entry.get(), nullptr, nullptr, nullptr);
  return OpenedHeld(*entries, opened.get(), name, entry.get());
}

// --- The one opener -------------------------------------------------------------------------

namespace {

using FileId = std::pair<dev_t, ino_t>;

std::mutex g_publishedMutex;
std::vector<std::weak_ptr<const ServiceFiles>> g_published;

bool ProcMounted() {
  static const bool proc = access("/proc/self/fd", X_OK) == 0;
  return proc;
}

// Whether the process holds `file` open for writing: its databases (whose
// POSIX locks any close of the file drops), logs, journals and locks,
// whatever the configuration calls them. Read-only descriptors are the
// readers' of documents and side files, this opener's among them. The
// descriptors belong to other threads, which may close or reuse them
// meanwhile: they are looked at only through their links in /proc (lstat
// gives the link, whose owner may write only where the descriptor was
// opened for writing; stat the file), never used themselves.
enum class Held { No, Yes, Unknown };

Held HeldByProcess(const struct stat& file) {
  const FileId wanted(file.st_dev, file.st_ino);
  DIR* dir = opendir("/proc/self/fd");
  // Not listed though /proc is there (no descriptor free, say): unknown,
  // never taken as free.
  if (dir == nullptr) {
    const int error = errno;
    if (!ProcMounted()) return Held::No;
    errno = error;
    return Held::Unknown;
  }
  const int listing = dirfd(dir);
  const auto writing = [](const std::string& fdLink) {
    struct stat mode {};
    return lstat(fdLink.c_str(), &mode) == 0 && (mode.st_mode & S_IWUSR) != 0;
  };
  const auto isWanted = [&](const std::string& fdLink) {
    struct stat target {};
    return stat(fdLink.c_str(), &target) == 0 && S_ISREG(target.st_mode) &&
           FileId(target.st_dev, target.st_ino) == wanted;
  };
  Held held = Held::No;
  while (struct dirent* entry = readdir(dir)) {
    char* end = nullptr;
    const long fd = std::strtol(entry->d_name, &end, 10);
    if (end == entry->d_name || *end != '\0' || fd < 0 || fd == listing) continue;
    const std::string fdLink = "/proc/self/fd/" + std::string(entry->d_name);
    // The mode first: it is procfs's alone, where a stat of a reader's file
    // may wait on its file system. Looked at again after the file: the
    // number may have been reused meanwhile.
    if (writing(fdLink) && isWanted(fdLink) && writing(fdLink)) {
      held = Held::Yes;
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

bool ServiceFiles::PublishedHold(int folderFd, const std::string& name, int fileFd, const ServiceFiles* checked) {
  std::vector<std::shared_ptr<const ServiceFiles>> sets;
  {
    std::lock_guard<std::mutex> lock(g_publishedMutex);
    for (const auto& set : g_published) {
      std::shared_ptr<const ServiceFiles> alive = set.lock();
      if (alive && alive.get() != checked) sets.push_back(std::move(alive));
    }
  }
  for (const auto& set : sets)
    if (set->HoldsOpened(folderFd, name, fileFd)) return true;
  return false;
}

UniqueFd OpenForReading(int folderFd, const std::string& name, const ServiceFiles& own, NamedOpen* result,
                        struct stat* info) {
  *result = NamedOpen::Failed;
  if (name.empty() || name.find('/') != std::string::npos || name.find('\0') != std::string::npos ||
      name == "." || name == "..") {
    errno = EINVAL;
    return UniqueFd();
  }
  // Only names the entry: no lock of the process goes with its close.
  UniqueFd path(openat(folderFd, name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
  if (!path.ok()) {
    *result = errno == ENOENT ? NamedOpen::Gone : NamedOpen::Failed;
    return UniqueFd();
  }
  struct stat found {};
  if (fstat(path.get(), &found) != 0) return UniqueFd();
  if (!S_ISREG(found.st_mode)) {
    *result = NamedOpen::NotRegular;
    return UniqueFd();
  }
  if (own.HoldsOpened(folderFd, name, path.get()) ||
      ServiceFiles::PublishedHold(folderFd, name, path.get(), &own)) {
    *result = NamedOpen::Own;
    return UniqueFd();
  }
  switch (HeldByProcess(found)) {
    case Held::Yes:
      *result = NamedOpen::Own;
      return UniqueFd();
    case Held::Unknown:
      return UniqueFd();
    case Held::No:
      break;
  }
  const int flags = O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
  UniqueFd file(ProcMounted() ? open(("/proc/self/fd/" + std::to_string(path.get())).c_str(), flags)
                              : openat(folderFd, name.c_str(), flags | O_NOFOLLOW));
  if (!file.ok()) {
    if (errno == ENOENT) *result = NamedOpen::Gone;
    if (errno == ELOOP || errno == ENXIO || errno == ENODEV) *result = NamedOpen::NotRegular;
    return UniqueFd();
  }
  struct stat opened {};
  if (fstat(file.get(), &opened) != 0) return UniqueFd();
  if (opened.st_dev != found.st_dev || opened.st_ino != found.st_ino) {
    // Only without /proc: another file took the name meanwhile.
    const int error = ENOENT;
    file.Reset();
    *result = NamedOpen::Gone;
    errno = error;
    return UniqueFd();
  }
  if (info != nullptr) *info = opened;
  *result = NamedOpen::Opened;
  return file;
}

UniqueFd OpenBelowForReading(int rootFd, const std::string& relative, const ServiceFiles& own,
                             NamedOpen* result, struct stat* info) {
  *result = NamedOpen::Failed;
  // The kernel ends a name at a NUL: what it would open is not what was named.
  if (relative.find('\0') != std::string::npos) {
    errno = EINVAL;
    return UniqueFd();
  }
  const size_t slash = relative.rfind('/');
  const std::string name = slash == std::string::npos ? relative : relative.substr(slash + 1);
  const UniqueFd folder(OpenBeneath(rootFd,
                                    slash == std::string::npos ? std::string() : relative.substr(0, slash),
                                    O_RDONLY | O_DIRECTORY));
  if (!folder.ok()) {
    if (errno == ENOENT || errno == ELOOP || errno == ENOTDIR || errno == EXDEV) *result = NamedOpen::Gone;
    return UniqueFd();
  }
  return OpenForReading(folder.get(), name, own, result, info);
}

}  // namespace Tollomar
