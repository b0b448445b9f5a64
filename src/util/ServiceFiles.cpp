#include "util/ServiceFiles.h"

#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include "util/FileIdentity.h"
#include "util/UniqueFd.h"

namespace Tollomar {

namespace {

// Deeper than any path the system can open.
const int kMaxLevels = PATH_MAX / 2;

std::string NameOf(const std::string& path) {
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

void ServiceFiles::Add(const wxString& path, bool folder) {
  const std::string bytes = PathBytes(path);
  if (bytes.empty()) return;
  std::lock_guard<std::mutex> lock(m_mutex);
  AddName(bytes, folder);
  const std::string real = RealPath(bytes);
  if (real.empty()) return;
  if (real != bytes) AddName(real, folder);
  struct stat info {};
  if (stat(real.c_str(), &info) != 0) return;
  (folder ? m_folders : m_files).insert(Id(info.st_dev, info.st_ino));
}

void ServiceFiles::AddName(const std::string& path, bool folder) {
  std::string trimmed = path;
  while (trimmed.size() > 1 && trimmed.back() == '/') trimmed.pop_back();
  const std::string name = NameOf(trimmed);
  struct stat parent {};
  if (!IsName(name) || stat(FolderOf(trimmed).c_str(), &parent) != 0) return;
  (folder ? m_folderNames : m_fileNames).insert({Id(parent.st_dev, parent.st_ino), name});
}

bool ServiceFiles::HoldsFolderLocked(int folderFd) const {
  if (m_folders.empty() && m_folderNames.empty()) return false;
  UniqueFd current(fcntl(folderFd, F_DUPFD_CLOEXEC, 0));
  std::set<Id> below;
  for (int level = 0; current.ok() && level < kMaxLevels; ++level) {
    struct stat info {};
    if (fstat(current.get(), &info) != 0) return true;
    const Id id(info.st_dev, info.st_ino);
    if (m_folders.count(id) != 0) return true;
    // A folder of the service made after it was added: its name here
    // leads to a folder already passed.
    for (auto it = m_folderNames.lower_bound({id, std::string()});
         it != m_folderNames.end() && it->first == id; ++it) {
      struct stat entry {};
      if (fstatat(current.get(), it->second.c_str(), &entry, AT_SYMLINK_NOFOLLOW) == 0 &&
          below.count(Id(entry.st_dev, entry.st_ino)) != 0)
        return true;
    }
    UniqueFd parent(openat(current.get(), "..", O_PATH | O_DIRECTORY | O_CLOEXEC));
    struct stat above {};
    if (!parent.ok() || fstat(parent.get(), &above) != 0) return true;
    if (above.st_dev == info.st_dev && above.st_ino == info.st_ino) return false;  // the root
    below.insert(id);
    current = std::move(parent);
  }
  return true;
}

bool ServiceFiles::HoldsFolder(int folderFd) const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return HoldsFolderLocked(folderFd);
}

bool ServiceFiles::Holds(int folderFd, const std::string& name) const {
  std::lock_guard<std::mutex> lock(m_mutex);
  if (HoldsFolderLocked(folderFd)) return true;
  struct stat folder {};
  if (fstat(folderFd, &folder) != 0) return true;
  const std::pair<Id, std::string> named(Id(folder.st_dev, folder.st_ino), name);
  if (m_fileNames.count(named) != 0 || m_folderNames.count(named) != 0) return true;
  struct stat entry {};
  if (fstatat(folderFd, name.c_str(), &entry, AT_SYMLINK_NOFOLLOW) != 0) return false;
  const Id id(entry.st_dev, entry.st_ino);
  return m_files.count(id) != 0 || m_folders.count(id) != 0;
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
    name = NameOf(real);
  } else {
    std::string trimmed = bytes;
    while (trimmed.size() > 1 && trimmed.back() == '/') trimmed.pop_back();
    folder = RealPath(FolderOf(trimmed));
    name = NameOf(trimmed);
    if (folder.empty() || !IsName(name)) return false;
  }
  UniqueFd opened(open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  return !opened.ok() || Holds(opened.get(), name);
}

}  // namespace Tollomar
