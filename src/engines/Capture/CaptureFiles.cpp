#include "engines/Capture/CaptureFiles.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <memory>
#include <string>


#include "engines/base/common/FileSearch.h"
#include "logging/LogText.h"
#include "util/AtomicFile.h"
#include "util/FileSystem.h"
#include "util/Logging.h"
#include "util/UniqueFd.h"

namespace CaptureFiles {

namespace {

log4cxx::LoggerPtr logger = Tollomar::GetClassLogger("CaptureFiles");

}  // namespace

Placement PlaceFile(const wxString& from, const wxString& to) {
  Tollomar::FileSystem* fs = Tollomar::CurrentFileSystem();
  const std::string source = PathBytes(from);
  const std::string target = PathBytes(to);
  // One step: the file is in one place or the other, also after a crash.
  if (fs->Rename(source.c_str(), target.c_str()) == 0) return Placement::Moved;
  LOG4CXX_DEBUG(logger, "rename failed (" << errno << "), copying: " << Tollomar::Logging::EscapedUtf8(from));
  if (!Tollomar::AtomicFile::Copy(source.c_str(), target.c_str(), true)) return Placement::NotPlaced;
  if (fs->Unlink(source.c_str()) != 0 && errno != ENOENT) return Placement::PlacedSourceKept;
  return Placement::Moved;
}

Placement PlaceInErrorTree(const wxString& from, const wxString& to) {
  if (!SetAside(to)) return Placement::NotPlaced;
  return PlaceFile(from, to);
}

bool RemoveIfNew(const wxString& path, const FileIdentity& before) {
  const FileIdentity now = FileIdentity::Of(path);
  if (!now.regular || now.Same(before)) return false;
  LOG4CXX_DEBUG(logger, "Removing what an attempt wrote: " << Tollomar::Logging::EscapedUtf8(path));
  return Tollomar::CurrentFileSystem()->Unlink(PathBytes(path).c_str()) == 0;
}

bool SameFile(const wxString& a, const wxString& b) {
  const FileIdentity first = FileIdentity::Of(a);
  const FileIdentity second = FileIdentity::Of(b);
  return first.exists && second.exists && first.device == second.device && first.inode == second.inode;
}

bool LiesBelow(const wxString& folder, const wxString& path) {
  wxString root = folder;
  while (root.length() > 1 && root.EndsWith("/")) root.RemoveLast();
  if (root.empty()) return false;
  const wxString prefix = root == "/" ? root : root + "/";
  if (!path.StartsWith(prefix)) return false;
  wxString walked = root == "/" ? wxString() : root;
  const wxString rest = path.Mid(prefix.length());
  size_t start = 0;
  while (start <= rest.length()) {
    size_t slash = rest.find('/', start);
    const bool last = slash == wxString::npos;
    const wxString part = rest.Mid(start, last ? wxString::npos : slash - start);
    // "a//b" is "a/b"; a trailing "/" names no file.
    if (part.empty() && !last) {
      start = slash + 1;
      continue;
    }
    if (!IsPlainFileName(part)) return false;
    walked += "/" + part;
    const FileIdentity entry = FileIdentity::Of(walked);
    if (entry.exists) {
      if (!entry.regular && !entry.directory) return false;  // a link, FIFO, device
      if (!last && !entry.directory) return false;
    }
    if (last) return true;
    start = slash + 1;
  }
  return false;
}

std::vector<wxString> ListFiles(const wxString& folder, const wxString& suffix, int rootFd,
                                FileSearch::Observer* observer) {
  FileSearch search;
  search.SetRoot(rootFd, folder);
  search.SetObserver(observer);
  std::unique_ptr<wxArrayString> files(search.GetFiles(folder, 0, nullptr, nullptr));
  std::vector<wxString> names;
  for (const wxString& name : *files)
    if (name.EndsWith(suffix)) names.push_back(name);
  std::sort(names.begin(), names.end());
  return names;
}

std::vector<std::pair<wxString, FileIdentity>> ListNotRegular(const wxString& folder, const wxString& suffix,
                                                              int rootFd) {
  std::vector<std::pair<wxString, FileIdentity>> found;
  Tollomar::UniqueFd fd(rootFd >= 0 ? openat(rootFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC)
                                    : open(PathBytes(folder).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  DIR* dir = fd.ok() ? fdopendir(fd.get()) : nullptr;
  if (dir == nullptr) return found;
  fd.Release();
  while (struct dirent* entry = readdir(dir)) {
    if (entry->d_name[0] == '.' || entry->d_type == DT_REG || entry->d_type == DT_DIR) continue;
    const wxString name(entry->d_name, wxConvFile);
    if (name.empty() || !name.EndsWith(suffix)) continue;
    const FileIdentity identity = FileIdentity::At(dirfd(dir), entry->d_name);
    if (!identity.exists || identity.regular || identity.directory) continue;
    found.emplace_back(folder + "/" + name, identity);
  }
  closedir(dir);
  std::sort(found.begin(), found.end(),
            [](const std::pair<wxString, FileIdentity>& a, const std::pair<wxString, FileIdentity>& b) {
              return a.first < b.first;
            });
  return found;
}

}  // namespace CaptureFiles
