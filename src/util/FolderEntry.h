// The one place where a path becomes what a change of a file takes: the
// folder that holds the entry, opened read-only and held, and the entry's
// checked name (EntryName). For files the service knows only by a path
// (its own files that the configuration or the logging settings name,
// records and work files it made); a tree others may write is opened
// through TreeFolder instead.
//
// The folder is opened once, by its path as given (links on the way
// followed: the path is the operator's or the service's own), through
// CurrentFileSystem()->OpenForReading; the entry then names the file in
// that very folder whatever becomes of the path.
//
// Ownership: owns the folder's descriptor. Threads: one at a time.
#ifndef TOL_UTIL_FOLDERENTRY_H
#define TOL_UTIL_FOLDERENTRY_H

#include <wx/string.h>

#include <string>

#include "util/EntryName.h"
#include "util/UniqueFd.h"

namespace Tollomar {

class FolderEntry {
 public:
  // "a/b/c" is the folder "a/b" and the entry "c"; a path without "/" is an
  // entry of the working folder, "/c" one of the root. A path that ends in
  // "/", ".", ".." or holds a NUL gives a refused name (EINVAL) and opens
  // nothing. On failure errno is error().
  explicit FolderEntry(const std::string& path);
  explicit FolderEntry(const wxString& path);

  // The folder is open and the name accepted.
  bool ok() const { return folder_.ok() && name_.ok(); }
  // The folder's descriptor; -1 when it is not open.
  int folder() const { return folder_.get(); }
  const EntryName& name() const { return name_; }
  // errno of the failure (the folder's open, or EINVAL for the name); 0
  // when ok().
  int error() const { return error_; }
  // Removes the entry (FileSystem::UnlinkAt in the held folder): 0, or -1
  // with errno (error() when not ok()).
  int Unlink() const;
  // The path as given, for messages.
  const std::string& path() const { return path_; }

 private:
  std::string path_;
  UniqueFd folder_;
  EntryName name_;
  int error_ = 0;
};

}  // namespace Tollomar

#endif
