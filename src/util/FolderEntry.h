// The one place where a path becomes what a change of a file takes: a held
// folder (WriteFolder) and a checked name (EntryName). For the service's
// own files, known by a path (files the configuration or the logging
// settings name, records and work files it made); a tree others may write
// is opened through TreeFolder instead.
//
// A folder is opened once, by its path as given (links on the way
// followed: the path is the operator's or the service's own), and held;
// an entry then names the file in that very folder whatever becomes of
// the path. A folder that is, or lies in, a document folder of a layout
// a running core started with (NoteDocumentFolders) is refused: nothing of the service's own
// is ever changed there by path. A refusal is a fault of the code that
// asked: it is logged as an ERROR naming both folders, and a build with
// assertions stops on it.
//
// Ownership: each owns its folder's descriptor. Threads: one at a time;
// NoteDocumentFolders, ForgetDocumentFolders and the check from any
// thread.
#ifndef TOL_UTIL_FOLDERENTRY_H
#define TOL_UTIL_FOLDERENTRY_H

#include <errno.h>
#include <sys/types.h>
#include <wx/string.h>

#include <string>
#include <vector>

#include "util/EntryName.h"
#include "util/UniqueFd.h"
#include "util/WriteFolder.h"

namespace Tollomar {

// A folder of the service's own files.
class OwnFolder {
 public:
  // None (not ok(), error() EBADF).
  OwnFolder() = default;
  // The folder at `path`; on failure errno is error() (EPERM where it
  // meets a document folder, EINVAL for a path that holds a NUL).
  explicit OwnFolder(const std::string& path);
  explicit OwnFolder(const wxString& path);

  bool ok() const { return fd_.ok(); }
  int error() const { return error_; }
  // Valid while this object lives; its descriptor is -1 when not ok().
  WriteFolder folder() const { return WriteFolder(fd_.get()); }
  int fd() const { return fd_.get(); }
  // The path as given, for messages.
  const std::string& path() const { return path_; }

 private:
  std::string path_;
  UniqueFd fd_;
  int error_ = EBADF;
};

// One entry of an own folder, from its path.
class FolderEntry {
 public:
  // "a/b/c" is the folder "a/b" and the entry "c"; a path without "/" is an
  // entry of the working folder, "/c" one of the root. A path that ends in
  // "/", ".", ".." or holds a NUL gives a refused name (EINVAL) and opens
  // nothing. An entry that is itself a document folder is refused like a
  // folder in one (EPERM). On failure errno is error().
  explicit FolderEntry(const std::string& path);
  explicit FolderEntry(const wxString& path);

  // The folder is open and the name accepted.
  bool ok() const { return folder_.ok() && name_.ok(); }
  WriteFolder folder() const { return folder_.folder(); }
  const EntryName& name() const { return name_; }
  // errno of the failure (the folder's open or refusal, or EINVAL for the
  // name); 0 when ok().
  int error() const { return error_; }
  // Removes the entry (FileSystem::UnlinkAt in the held folder): 0, or -1
  // with errno (error() when not ok()).
  int Unlink() const;
  // Makes the entry a folder (FileSystem::MkdirAt in the held folder,
  // permission bits `mode` before the umask): 0 when made or when a folder
  // already stands there (no link followed), else -1 with errno (ENOTDIR
  // for something else at the name).
  int MakeFolder(mode_t mode) const;
  // The path as given, for messages.
  const std::string& path() const { return path_; }

 private:
  std::string path_;
  OwnFolder folder_;
  EntryName name_;
  int error_ = 0;
};

// The document folders of the layout `owner` (a core) started with, in
// place of those it noted before, until ForgetDocumentFolders(owner).
// Empty paths are left out; a folder that does not exist yet counts from
// when it does.
void NoteDocumentFolders(const void* owner, const std::vector<wxString>& folders);
void ForgetDocumentFolders(const void* owner);

}  // namespace Tollomar

#endif
