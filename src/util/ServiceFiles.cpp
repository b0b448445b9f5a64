#include "util/ServiceFiles.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "util/FileIdentity.h"
#include "util/UniqueFd.h"

namespace Tollomar {

namespace {

// Deeper than any path the system can open.
const int kMaxLevels = PATH_MAX / 2;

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
    if (folder) return;
    auto at = std::make_shared<UniqueFd>(open(FolderOf(name).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (at->ok()) held.push_back(NamedFile{std::move(at), named.second});
  };
  hold(bytes);
  const std::string real = RealPath(bytes);
  bool found = false;
  struct stat info {};
  if (!real.empty()) {
    if (real != bytes) hold(real);
    found = stat(real.c_str(), &info) == 0;
  }
  std::lock_guard<std::mutex> lock(m_mutex);
  std::shared_ptr<Entries> entries = std::make_shared<Entries>(*m_entries);
  for (const auto& name : names) (folder ? entries->folderNames : entries->fileNames).insert(name);
  for (NamedFile& file : held) entries->named.push_back(std::move(file));
  if (found) (folder ? entries->folders : entries->files).insert(Id(info.st_dev, info.st_ino));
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
    if (above.st_dev == info.st_dev && above.st_ino == info.st_ino) return false;  // the root
    below.insert(id);
    current = std::move(parent);
    at = current.get();
    info = above;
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

bool ServiceFiles::FileHeld(const Entries& entries, const Id& id) {
  if (entries.files.count(id) != 0 || entries.folders.count(id) != 0) return true;
  // What the names lead to now: a side file made after the start, a file
  // replaced by a rename.
  for (const NamedFile& file : entries.named) {
    struct stat now {};
    if (fstatat(file.folder->get(), file.name.c_str(), &now, AT_SYMLINK_NOFOLLOW) == 0 &&
        Id(now.st_dev, now.st_ino) == id)
      return true;
  }
  return false;
}

bool ServiceFiles::EntryHeld(const Entries& entries, int folderFd, const std::string& name) {
  struct stat folder {};
  if (fstat(folderFd, &folder) != 0) return true;
  const std::pair<Id, std::string> named(Id(folder.st_dev, folder.st_ino), name);
  if (entries.fileNames.count(named) != 0 || entries.folderNames.count(named) != 0) return true;
  if (entries.files.empty() && entries.folders.empty() && entries.named.empty()) return false;
  struct stat entry {};
  if (fstatat(folderFd, name.c_str(), &entry, AT_SYMLINK_NOFOLLOW) != 0) return false;
  return FileHeld(entries, Id(entry.st_dev, entry.st_ino));
}

bool ServiceFiles::HoldsFile(const struct stat& file) const {
  const std::shared_ptr<const Entries> entries = Snapshot();
  return FileHeld(*entries, Id(file.st_dev, file.st_ino));
}

bool ServiceFiles::HoldsOpened(int folderFd, const std::string& name, const struct stat& file) const {
  const std::shared_ptr<const Entries> entries = Snapshot();
  struct stat folder {};
  if (fstat(folderFd, &folder) != 0) return true;
  const std::pair<Id, std::string> named(Id(folder.st_dev, folder.st_ino), name);
  return entries->fileNames.count(named) != 0 || entries->folderNames.count(named) != 0 ||
         FileHeld(*entries, Id(file.st_dev, file.st_ino)) || Walk(*entries, folderFd, nullptr, nullptr, nullptr);
}

namespace {

std::mutex g_publishedMutex;
std::vector<std::weak_ptr<const ServiceFiles>> g_published;

}  // namespace

void ServiceFiles::Publish(const std::shared_ptr<const ServiceFiles>& own) {
  if (!own) return;
  std::lock_guard<std::mutex> lock(g_publishedMutex);
  g_published.erase(std::remove_if(g_published.begin(), g_published.end(),
                                   [](const std::weak_ptr<const ServiceFiles>& set) { return set.expired(); }),
                    g_published.end());
  g_published.push_back(own);
}

bool ServiceFiles::PublishedHoldFile(const struct stat& file) {
  std::vector<std::shared_ptr<const ServiceFiles>> sets;
  {
    std::lock_guard<std::mutex> lock(g_publishedMutex);
    for (const auto& set : g_published)
      if (std::shared_ptr<const ServiceFiles> alive = set.lock()) sets.push_back(std::move(alive));
  }
  for (const auto& set : sets)
    if (set->HoldsFile(file)) return true;
  return false;
}

UniqueFd OpenForReading(int folderFd, const std::string& name, const ServiceFiles* own, NamedOpen* result,
                        struct stat* info) {
  *result = NamedOpen::Failed;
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
  struct stat found {};
  if (fstat(path.get(), &found) != 0) return UniqueFd();
  if (!S_ISREG(found.st_mode)) {
    *result = NamedOpen::NotRegular;
    return UniqueFd();
  }
  if (ServiceFiles::PublishedHoldFile(found) || (own != nullptr && own->HoldsOpened(folderFd, name, found))) {
    *result = NamedOpen::Own;
    return UniqueFd();
  }
  static const bool proc = access("/proc/self/fd", X_OK) == 0;
  const int flags = O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
  UniqueFd file(proc ? open(("/proc/self/fd/" + std::to_string(path.get())).c_str(), flags)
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

UniqueFd OpenPathForReading(const std::string& path, const ServiceFiles* own, NamedOpen* result) {
  *result = NamedOpen::Failed;
  const size_t slash = path.rfind('/');
  const std::string folder = slash == std::string::npos ? std::string(".")
                             : slash == 0               ? std::string("/")
                                                        : path.substr(0, slash);
  const UniqueFd held(open(folder.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!held.ok()) {
    if (errno == ENOENT) *result = NamedOpen::Gone;
    return UniqueFd();
  }
  return OpenForReading(held.get(), slash == std::string::npos ? path : path.substr(slash + 1), own, result);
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
  return !opened.ok() || Holds(opened.get(), name);
}

}  // namespace Tollomar
