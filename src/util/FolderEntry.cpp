#include "util/FolderEntry.h"

#include <errno.h>
#include <fcntl.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <set>
#include <vector>

#include "util/FileIdentity.h"
#include "util/FileSystem.h"
#include "util/FolderAncestors.h"
#include "util/Logging.h"

namespace Tollomar {

namespace {

log4cxx::LoggerPtr Logger() {
  static log4cxx::LoggerPtr logger = GetClassLogger("OwnFolder");
  return logger;
}

std::mutex& DocumentsMutex() {
  static std::mutex mutex;
  return mutex;
}

std::map<const void*, std::vector<std::string>>& Documents() {
  static std::map<const void*, std::vector<std::string>> folders;
  return folders;
}

std::vector<std::string> DocumentFolders() {
  std::lock_guard<std::mutex> lock(DocumentsMutex());
  std::vector<std::string> all;
  for (const auto& noted : Documents()) all.insert(all.end(), noted.second.begin(), noted.second.end());
  return all;
}

// The document folder that the open folder `fd` is or lies in; empty when
// none.
std::string DocumentFolderHolding(int fd) {
  const std::vector<std::string> documents = DocumentFolders();
  if (documents.empty()) return std::string();
  const FileIdentity self = FileIdentity::OfFd(fd);
  std::set<FolderId> ids;
  bool ancestorsRead = false;
  for (const std::string& folder : documents) {
    // As the engines open it: a link given as the folder is followed.
    const UniqueFd held(CurrentFileSystem()->OpenForReading(folder.c_str(), ReadOpen::Name | ReadOpen::Folder));
    const FileIdentity document = held.ok() ? FileIdentity::OfFd(held.get()) : FileIdentity();
    if (!document.directory) continue;
    if (self.exists && document.device == self.device && document.inode == self.inode) return folder;
    if (!ancestorsRead) {
      ids = FolderAncestors(fd);
      ancestorsRead = true;
    }
    if (ids.count(FolderId(document.device, document.inode)) != 0) return folder;
  }
  return std::string();
}

// A change the code asked for where the service's own files never are: a
// fault of that code.
void Refuse(const std::string& path, const std::string& document) {
  const std::string refusal = "A change of the service's own files in " + path +
                              " was refused: the folder is or lies in the document folder " + document;
  LOG4CXX_ERROR(Logger(), refusal);
#ifndef NDEBUG
  std::fprintf(stderr, "%s\n", refusal.c_str());
  std::abort();
#endif
}

}  // namespace

OwnFolder::OwnFolder(const std::string& path) : path_(path) {
  // A NUL would end the path early: another folder than the one named.
  if (path.find('\0') != std::string::npos) {
    error_ = errno = EINVAL;
    return;
  }
  fd_.Reset(CurrentFileSystem()->OpenForReading(path.c_str(), ReadOpen::Folder));
  if (!fd_.ok()) {
    error_ = errno;
    return;
  }
  const std::string document = DocumentFolderHolding(fd_.get());
  if (!document.empty()) {
    Refuse(path, document);
    fd_.Reset(-1);
    error_ = errno = EPERM;
    return;
  }
  error_ = 0;
}

OwnFolder::OwnFolder(const wxString& path) : OwnFolder(PathBytes(path)) {}

FolderEntry::FolderEntry(const std::string& path) : path_(path) {
  const std::string::size_type slash = path.rfind('/');
  name_ = EntryName::Of(slash == std::string::npos ? path : path.substr(slash + 1));
  if (!name_.ok()) {
    error_ = errno = EINVAL;
    return;
  }
  folder_ = OwnFolder(FolderOf(path));
  if (!folder_.ok()) {
    error_ = errno = folder_.error();
    return;
  }
  // The entry itself a document folder: renamed or removed, the documents
  // would go with it.
  if (DocumentFolders().empty()) return;
  const UniqueFd entry(CurrentFileSystem()->OpenForReadingAt(folder_.fd(), name_,
                                                              ReadOpen::Name | ReadOpen::Folder | ReadOpen::NoFollow));
  const std::string document = entry.ok() ? DocumentFolderHolding(entry.get()) : std::string();
  if (!document.empty()) {
    Refuse(path, document);
    folder_ = OwnFolder();
    error_ = errno = EPERM;
  }
}

FolderEntry::FolderEntry(const wxString& path) : FolderEntry(PathBytes(path)) {}

int FolderEntry::Unlink() const {
  if (!ok()) {
    errno = error_;
    return -1;
  }
  return CurrentFileSystem()->UnlinkAt(folder(), name_);
}

int FolderEntry::MakeFolder(mode_t mode) const {
  if (!ok()) {
    errno = error_;
    return -1;
  }
  if (CurrentFileSystem()->MkdirAt(folder(), name_, mode) == 0) return 0;
  if (errno != EEXIST) return -1;
  if (FileIdentity::At(folder_.fd(), name_.str().c_str()).directory) return 0;
  errno = ENOTDIR;
  return -1;
}

void NoteDocumentFolders(const void* owner, const std::vector<wxString>& folders) {
  std::vector<std::string> paths;
  for (const wxString& folder : folders)
    if (!folder.empty()) paths.push_back(PathBytes(folder));
  std::lock_guard<std::mutex> lock(DocumentsMutex());
  Documents()[owner] = std::move(paths);
}

void ForgetDocumentFolders(const void* owner) {
  std::lock_guard<std::mutex> lock(DocumentsMutex());
  Documents().erase(owner);
}

}  // namespace Tollomar
