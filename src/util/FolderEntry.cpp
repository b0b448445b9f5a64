#include "util/FolderEntry.h"

#include <errno.h>

#include "util/FileIdentity.h"
#include "util/FileSystem.h"

namespace Tollomar {

FolderEntry::FolderEntry(const std::string& path) : path_(path) {
  const std::string::size_type slash = path.rfind('/');
  name_ = EntryName::Of(slash == std::string::npos ? path : path.substr(slash + 1));
  if (!name_.ok()) {
    error_ = errno = EINVAL;
    return;
  }
  folder_.Reset(CurrentFileSystem()->OpenForReading(FolderOf(path).c_str(), ReadOpen::Folder));
  if (!folder_.ok()) error_ = errno;
}

FolderEntry::FolderEntry(const wxString& path) : FolderEntry(PathBytes(path)) {}

int FolderEntry::Unlink() const {
  if (!ok()) {
    errno = error_;
    return -1;
  }
  return CurrentFileSystem()->UnlinkAt(folder(), name_);
}

}  // namespace Tollomar
