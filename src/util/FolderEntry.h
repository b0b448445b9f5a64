// The one place where a path becomes what a change of a file takes: a held
// folder (WriteFolder) and a checked name (EntryName), for the service's
// own files only; a tree others may write is opened through TreeFolder
// instead.
//
// Only the layout decided at the start (FolderLayout::Hold) names the own
// folders: each is opened once, from the deepest folder of its path that
// existed then (links there followed: the operator's path), and held.
// OwnFolder::Of gives a folder only for the path of a held folder, or of a
// folder inside one the service owns whole, opened from the held one
// without following a link; any other path, and every path while no
// layout is held in the process, is refused: a fault of the code that
// asked, logged as an ERROR naming the path, and a build with assertions
// stops on it. An entry that is a document folder of a running layout is
// refused the same way.
//
// Ownership: each owns its folder's descriptor. Threads: one at a time;
// Of, holding and forgetting from any thread.
#ifndef TOL_UTIL_FOLDERENTRY_H
#define TOL_UTIL_FOLDERENTRY_H

#include <errno.h>
#include <sys/types.h>
#include <wx/string.h>

#include <string>
#include <utility>
#include <vector>

#include "util/AtomicFile.h"
#include "util/EntryName.h"
#include "util/UniqueFd.h"
#include "util/WriteFolder.h"

namespace Tollomar {

// A folder of the service's own files.
class OwnFolder {
 public:
  // None (not ok(), error() EBADF).
  OwnFolder() = default;
  // The own folder at `path`, as above; on failure errno is error()
  // (EPERM for a path no held folder gives, EINVAL for a path that holds a
  // NUL or "..", the open's errno else).
  static OwnFolder Of(const std::string& path);
  static OwnFolder Of(const wxString& path);

  bool ok() const { return fd_.ok(); }
  int error() const { return error_; }
  // Valid while this object lives; its descriptor is -1 when not ok().
  WriteFolder folder() const { return WriteFolder(fd_.get()); }
  int fd() const { return fd_.get(); }
  // The path as given, for messages.
  const std::string& path() const { return path_; }

  // A fresh folder made from `pattern` (mkdtemp: it ends in "XXXXXX"), held
  // as an own folder of its own for the rest of the process; `pattern`
  // becomes its path. Makes a new folder every time, so no existing folder
  // becomes an own one through it. On failure errno is error().
  static OwnFolder MakeFresh(std::string* pattern);
  // Removes the fresh folder MakeFresh made at `path` when it is empty and
  // still stands where it was made, and lets go of it; false (errno) else.
  static bool RemoveFresh(const std::string& path);

  // Lets go of the folders `owner`'s layout held (ForgetDocumentFolders).
  static void Forget(const void* owner);

  // How a layout's own folder is held (FolderLayout::Hold).
  struct Wanted {
    std::string setting;
    std::string path;
    // The folder and all it holds, or only the files named in it.
    bool whole;
    // Shared by the service users by design (the claims folder): its own
    // rule, not this one.
    bool shared;
  };

 private:
  friend class FolderLayout;
  friend class FolderEntry;
  // Holds the folders of `owner`'s layout in place of those it held
  // before; for each folder others may change, its index in `folders` and
  // why; such a folder is not held.
  static std::vector<std::pair<size_t, std::string>> Hold(const void* owner, const std::vector<Wanted>& folders);
  // `to` holds, in place of what it held, those folders `from` holds that
  // the settings named put there (the same opened folders); nothing
  // changes while `from` holds no layout.
  static void Share(const void* from, const void* to, const std::vector<std::string>& settings);
  // For the path of a held folder: 1 when it stood at the start, 0 with
  // the folder above it and its name when made since (or still to make),
  // -1 for any other path.
  static int Above(const std::string& path, OwnFolder* folder, std::string* name);

  OwnFolder(std::string path, int fd, int error);
  // The folder at `path` opened by its path; refused where it is or lies
  // in a document folder.
  static OwnFolder ByPath(const std::string& path);

  std::string path_;
  UniqueFd fd_;
  int error_ = EBADF;
};

class ConfiguredEntry;

// One entry of an own folder, from its path.
class FolderEntry {
 public:
  // "a/b/c" is the entry "c" of the own folder "a/b" (OwnFolder::Of); the
  // path of a held folder is its entry in the folder above. A path that
  // ends in "/", ".", ".." or holds a NUL gives a refused name (EINVAL)
  // and opens nothing. An entry that is itself a document folder is
  // refused (EPERM). On failure errno is error().
  static FolderEntry Of(const std::string& path);
  static FolderEntry Of(const wxString& path);
  // The entry of a file the operator names (ConfiguredEntry).
  static ConfiguredEntry OfConfigured(const std::string& path);
  static ConfiguredEntry OfConfigured(const wxString& path);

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
  // for something else at the name); 0 for a held folder that stood at
  // the start.
  int MakeFolder(mode_t mode) const;
  // The path as given, for messages.
  const std::string& path() const { return path_; }

 private:
  friend class ConfiguredEntry;
  FolderEntry(const std::string& path, bool configured);

  std::string path_;
  // A held folder that stood at the start: there is nothing to make.
  bool stands_ = false;
  OwnFolder folder_;
  EntryName name_;
  int error_ = 0;
};

// A file the operator names, written before a layout is held
// (FolderEntry::OfConfigured): a file noted by NoteConfiguredFile, or one
// kept beside it under its name with "_…" or ".broken-…" added. Its folder
// is opened by its path, links followed; refused where it is or lies in a
// document folder of a running layout, or is one. Any other path is
// refused (EPERM) as OwnFolder::Of refuses one. It changes only its own
// name in that folder (the operator's), never another.
class ConfiguredEntry {
 public:
  bool ok() const { return entry_.ok(); }
  int error() const { return entry_.error(); }
  const std::string& path() const { return entry_.path(); }
  // AtomicFile::WriteAt, WriteAtWith and CopyFromAt at this entry.
  bool Write(const void* data, size_t length, const AtomicFileOptions& options) const;
  bool WriteWith(const AtomicFile::Filler& fill, const AtomicFileOptions& options) const;
  bool CopyFrom(int source, bool replace, const StopToken& stop) const;
  // Renames the file to `aside`, a name kept beside it (its name with
  // ".broken-…" added), where nothing stands there: 0, or -1 with errno
  // (EEXIST when taken; EPERM, refused as above, for any other name).
  int SetAside(const EntryName& aside) const;

 private:
  friend class FolderEntry;
  explicit ConfiguredEntry(const std::string& path) : entry_(path, true) {}

  FolderEntry entry_;
};

// Whether FolderEntry::OfConfigured gives `path`, asked before anything is
// made for it (its folders): false, refused as there (EPERM), else.
bool CheckConfigured(const std::string& path);
bool CheckConfigured(const wxString& path);

// Notes `path` as a file the operator names (the configuration and reader
// files of the application context):
// FolderEntry::OfConfigured gives it (a path through ".." only as it is
// written here). Noted until forgotten as often as it was noted, by the
// same text (ForgetConfiguredFile). Any thread.
void NoteConfiguredFile(const std::string& path);
void NoteConfiguredFile(const wxString& path);
void ForgetConfiguredFile(const std::string& path);
void ForgetConfiguredFile(const wxString& path);

// The document folders of the layout `owner` (a core) started with, in
// place of those it noted before, until ForgetDocumentFolders(owner),
// which also lets go of the own folders its layout held.
// Empty paths are left out; a folder that does not exist yet counts from
// when it does.
void NoteDocumentFolders(const void* owner, const std::vector<wxString>& folders);
// `to` notes the document folders `from` noted, in place of its own;
// nothing changes while `from` notes none.
void ShareDocumentFolders(const void* from, const void* to);
void ForgetDocumentFolders(const void* owner);

}  // namespace Tollomar

#endif
