// The one way the service changes a configured folder tree (output, error
// and backup trees, an input or spool folder): the folder of a path is
// opened from the tree's root without following a link, neither on the way
// nor at the end (BeneathPath), and every placement, removal and set-aside
// is made relative to that descriptor (renameat, linkat, unlinkat, and the
// atomic writer's temporary created in it). A folder swapped for a link,
// or for another folder after it was checked, is never written through:
// nothing outside the configured trees is created, changed or removed.
//
// The root itself is opened by the path the configuration gives (the
// operator's; a link there is the operator's choice), anew for each
// folder, so a root that an operator recreates is found again.
//
// Writes go through CurrentFileSystem(), so tests can break them.
//
// Ownership: a TreeFolder owns its descriptor. Threads: a TreeFolder
// belongs to one thread at a time; PlacementTrees is immutable after
// its roots are added (before the workers start) and then any thread may
// open folders through it.
#ifndef TOL_UTIL_TREEFOLDER_H
#define TOL_UTIL_TREEFOLDER_H

#include <sys/types.h>
#include <wx/string.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "util/AtomicFile.h"
#include "util/FileIdentity.h"
#include "util/ServiceFiles.h"
#include "util/UniqueFd.h"
#include "util/WriteFolder.h"

namespace Tollomar {

// What the write of a record came to (TreeFolder::WriteRecordIn). No bool
// stands for it: a write whose sync failed is neither done nor undone.
enum class RecordWrite {
  // In place, and its folder synced: on disk.
  Written,
  // Nothing changed: what stood at the name stands.
  NotWritten,
  // In place, but its folder's sync failed: the disk may hold it or what
  // stood before. Nothing may be undone that it says, and nothing done on
  // its strength until a later write of it is Written.
  Unsure
};

class TreeFolder {
 public:
  enum class Status {
    Opened,
    // No configured tree holds the path.
    Outside,
    // A level is a link or no folder, or the folder is not the one
    // checked before (`expected`): something took its place.
    Replaced,
    // A level does not exist (and was not to be made).
    Missing,
    // Another error; error() holds errno.
    Failed,
    // The folder is one of the service's own or lies in one (ServiceFiles
    // of the trees it was opened through).
    Own
  };
  // Told of each folder level made (its full path).
  using LevelMade = std::function<void(const wxString& level)>;

  TreeFolder() = default;
  TreeFolder(TreeFolder&&) = default;
  TreeFolder& operator=(TreeFolder&&) = default;
  TreeFolder(const TreeFolder&) = delete;
  TreeFolder& operator=(const TreeFolder&) = delete;

  // A folder is opened only through PlacementTrees::OpenFolder, which
  // gives it the trees' own files to refuse.

  bool ok() const { return fd_.ok(); }
  int fd() const { return fd_.get(); }
  // The folder's path as it was opened.
  const wxString& path() const { return path_; }
  // The folder's identity when it was opened.
  const FileIdentity& identity() const { return identity_; }
  int error() const { return error_; }
  // `name`'s full path in this folder (for events and records).
  wxString PathOf(const std::string& name) const;

  // What the entry `name` is now (no link followed).
  FileIdentity Entry(const std::string& name) const;
  // Whether the entry `name` is a file or folder of the service's own
  // (the ServiceFiles of the trees this folder was opened through; false
  // without). No change below makes, replaces, moves or removes such an
  // entry: it fails with error() EPERM.
  bool IsServiceFile(const std::string& name) const;
  // The service's files of the trees this folder was opened through (an
  // empty set for trees given none): what the one opener of a file in this
  // folder takes (OpenForReading).
  const ServiceFiles& OwnFiles() const;

  // Every name below is one entry of a folder (EntryName::Accepts); any
  // other fails with error() EINVAL and changes nothing.
  //
  // Every change below holds against this folder being moved away once it
  // was opened (out of the tree, or elsewhere in it): it is checked to be
  // still at its place (InPlace) after the change, which is otherwise
  // undone, with false and error() ESTALE; removals check it first.
  //
  // Moves `from`, a file of the service's own in the folder `fromFolder`
  // (a work file in a folder only the service writes), to `name`: one
  // rename, or, across file systems, an
  // atomic copy into this folder and then `from` removed. Without `replace`
  // an existing entry fails the move (EEXIST, nothing changed). On success
  // `placed` (when given) is what now lies at `name`; `sourceKept` (when
  // given) tells that a copy was placed but `from` could not be removed.
  // With `replace` it is Place.
  //
  // Every copy here (across file systems, PlaceCopy, Stage, CopyIn) looks
  // at `stop` between chunks: a stopped copy leaves nothing of itself and
  // fails with error() ECANCELED, `from` and what stood at `name` as they
  // were.
  bool MoveIn(WriteFolder fromFolder, const std::string& from, const std::string& name, bool replace,
              const StopToken& stop, FileIdentity* placed = nullptr, bool* sourceKept = nullptr);
  // Moves `from` (a file of the service's own in the folder `fromFolder`)
  // to `name` like MoveIn with `replace`,
  // all or nothing against this folder being moved away meanwhile: what
  // stood at `name` is exchanged with the new file, not replaced, and is
  // dropped only once the folder is seen to be still in place (InPlace);
  // otherwise it is put back (the new file taken out when nothing stood
  // there) and the result is false with error() ESTALE. Across file
  // systems `from` is staged in this folder first (Stage). On true
  // `placed` (when given) is what now lies at `name` and `from` is gone;
  // on false nothing of the new file is left in this folder and `from` is
  // back where it was (or, when that name was taken meanwhile, gone; the
  // caller removes what stays). A sync of the folder made at once (outside
  // a pass, AtomicFile::SyncFolderSoon) that fails is such a false too,
  // with error() EIO: the placement may be lost, so it is taken back (as
  // for MoveIn). Inside a pass the sync's outcome is the pass's
  // (DeferredFolderSyncs::Watch).
  bool Place(WriteFolder fromFolder, const std::string& from, const std::string& name, const StopToken& stop,
             FileIdentity* placed = nullptr);
  // Writes `name` from the open file `source` (read from its start, with
  // its permission bits) like CopyIn with `replace`, placed all or nothing
  // like Place: a whole copy under a temporary name first. ESTALE as for
  // Place.
  bool PlaceCopy(int source, const std::string& name, const StopToken& stop, FileIdentity* placed = nullptr);
  // Copies `from` (an entry of the folder `fromFolder`) into this folder
  // under a fresh temporary name
  // (AtomicFile::StageCopyAt), written atomically, given in `staged`;
  // false (errno set) when it cannot. `held` (when given) keeps sweeps off
  // the temporary until the caller renames or removes it.
  bool Stage(WriteFolder fromFolder, const std::string& from, std::string* staged, const StopToken& stop,
             UniqueFd* held = nullptr) const;
  // Writes `name` atomically from the open file `source` (read from its
  // start), with its permission bits. `placed` as for MoveIn. With
  // `replace` it is PlaceCopy.
  bool CopyIn(int source, const std::string& name, bool replace, const StopToken& stop,
              FileIdentity* placed = nullptr);
  // Writes `name` atomically (AtomicFile in this folder); with
  // `options.replace` placed like Place from a whole temporary.
  bool WriteIn(const std::string& name, const void* data, size_t length,
               const AtomicFileOptions& options = AtomicFileOptions());
  bool WriteInWith(const std::string& name, const AtomicFile::Filler& fill,
                   const AtomicFileOptions& options = AtomicFileOptions());
  // Writes the record `name` like WriteIn (with `options.replace` placed
  // all or nothing from a whole temporary, without it never over an
  // existing entry), for a record later steps rely on: its folder is
  // synced now, and a record whose sync failed stays in place (Unsure),
  // never taken back, since the disk may hold it already.
  RecordWrite WriteRecordIn(const std::string& name, const std::string& bytes, const AtomicFileOptions& options);
  // Opens the entry `name` with `flags` (O_NOFOLLOW, O_NONBLOCK and
  // O_CLOEXEC added: never a link, never a wait for a FIFO's other end),
  // for a file of the service's that is appended to; the caller owns the
  // descriptor. -1 (error()) when it cannot be opened, (EINVAL) when it is
  // no regular file, or (ESTALE) when it opens for writing in a folder
  // moved away.
  int OpenIn(const std::string& name, int flags, mode_t mode = 0666);
  // A regular file of no name in this folder (FileSystem::OpenUnnamed,
  // write-only, O_CLOEXEC added), for a file that must be known elsewhere
  // before its name exists; LinkIn names it. The caller owns the
  // descriptor. -1 (error()) where the file system has none (EOPNOTSUPP).
  int OpenUnnamedIn(mode_t mode);
  // Gives the file of no name `fd` (OpenUnnamedIn) the name `name`, never
  // over an existing entry (EEXIST). ESTALE as for OpenIn: a name given in
  // a folder moved away is taken back.
  bool LinkIn(int fd, const std::string& name);
  // Renames `from` to `to` inside this folder; without `replace` an
  // existing `to` fails (EEXIST), with it `to` is exchanged and then
  // removed, so that the undo gives both back.
  bool Rename(const std::string& from, const std::string& to, bool replace);
  // Removes the file `name` only while it is `expected` (same device and
  // inode; a regular file). True when it was removed, or is gone.
  bool RemoveIfSame(const std::string& name, const FileIdentity& expected);
  // Removes the subfolder `name` while it is empty (never a link). True
  // when it was removed, or is gone.
  bool RemoveFolder(const std::string& name);
  // Renames the entry `name` to a dated name beside it that no file has
  // ("<stem>.<yyyymmdd-hhmmss>[-n].<ext>"), never replacing one. True when
  // nothing is at `name` (any more), with the new name in `keptAs` (when
  // given, empty when nothing was there); false when it stays. The dated
  // set-aside of every earlier file: through Rename (checked in place),
  // then synced.
  // Without `kept` the caller drops or puts back the file itself (a
  // replacement made undoable) and no notice is logged.
  bool SetAside(const std::string& name, std::string* keptAs = nullptr, bool kept = true);
  // The dated name SetAside would try first for `name` at `attempt`
  // (0, 1, ...): for records written before the rename.
  static std::string DatedName(const std::string& name, const std::string& stamp, int attempt);
  // Syncs the folder (a rename in it survives a crash).
  bool Sync() const;
  // Sync after a change that was one rename of a whole file: may wait for
  // the end of the pass (AtomicFile::SyncFolderSoon).
  bool SyncSoon() const;
  // Whether this folder is still reached at its path from its root
  // without a link: the check after a placement, for a folder that was
  // moved away (or out of the tree) once it was opened.
  bool InPlace() const;

 private:
  // Opens `folder` (a full path: `root` itself or a folder below it) from
  // `root` without following a link below the root. With `create`, missing
  // levels below the root are made (permission bits `mode` before the
  // umask) and each is told to `made`. `expected`, when it exists, is the
  // folder checked before (device and inode): another folder there is
  // Replaced. On anything but Opened the object holds no folder.
  Status Open(const wxString& root, const wxString& folder, bool create = false,
              const FileIdentity& expected = FileIdentity(), mode_t mode = 0777,
              const LevelMade& made = LevelMade());
  // Place, and WriteRecordIn's placement: without `replace` an existing
  // entry fails it (EEXIST); with `unsynced` the folder is synced now and
  // a placement whose sync failed stays, with *unsynced set.
  bool PlaceEntry(WriteFolder fromFolder, const std::string& from, const std::string& name, const StopToken& stop,
                  FileIdentity* placed, bool replace, bool* unsynced);
  // After a change in this folder: true while the folder is still at its
  // place; otherwise `undo` runs and error() is ESTALE.
  bool StillInPlace(const std::function<void()>& undo);
  // RemoveIfSame without the folder's check (undoing a change).
  bool RemoveEntry(const std::string& name, const FileIdentity& expected);
  // IsServiceFile, with error() EPERM when it is.
  bool Refused(const std::string& name);

  // The folder, for a change of its entries: only through the operations
  // above, and those of the document a folder's file is (OpenedFile).
  WriteFolder folder() const { return WriteFolder(fd_.get()); }

  friend class PlacementTrees;
  friend class OpenedFile;
  std::shared_ptr<const ServiceFiles> own_;
  UniqueFd fd_;
  wxString root_;
  wxString path_;
  FileIdentity identity_;
  int error_ = 0;
};

// The configured trees of one engine, by their roots' paths. A path is
// placed only inside the deepest root that holds it (textually). With
// the service's own files (SetServiceFiles), a folder that is one of them
// or lies in one is never opened (Own), no level is made in one, and the
// folders opened refuse every change of such an entry (IsServiceFile).
class PlacementTrees {
 public:
  // Adds a configured root (a folder path; empty ones are ignored).
  void Add(const wxString& root);
  // Forgets the roots (not the service's files).
  void Clear();
  // The service's files that no folder opened through these trees may
  // reach; null for none. Set before the folders are opened.
  void SetServiceFiles(std::shared_ptr<const ServiceFiles> own) { own_ = std::move(own); }
  bool empty() const { return roots_.empty(); }
  const std::vector<wxString>& roots() const { return roots_; }

  // The deepest root that holds `path` (itself or below it); false when
  // none does.
  bool RootOf(const wxString& path, wxString* root) const;
  // Opens `folder` (a full path) from the deepest root that holds it,
  // without following a link below the root: Outside when none does. With
  // `create`, missing levels below the root are made (permission bits
  // `mode` before the umask) and each is told to `made`. `expected`, when
  // it exists, is the folder checked before (device and inode): another
  // folder there is Replaced. On anything but Opened `opened` holds no
  // folder.
  TreeFolder::Status OpenFolder(const wxString& folder, TreeFolder* opened, bool create = false,
                                const FileIdentity& expected = FileIdentity(), mode_t mode = 0777,
                                const TreeFolder::LevelMade& made = TreeFolder::LevelMade()) const;
  // Opens the folder of the file `path` (everything before its last "/")
  // and gives the entry's name in `name`.
  TreeFolder::Status OpenFolderOf(const wxString& path, TreeFolder* opened, std::string* name,
                                  bool create = false) const;

 private:
  std::vector<wxString> roots_;
  std::shared_ptr<const ServiceFiles> own_;
};

// A path's folder and entry name: "a/b/c" is "a/b" and "c"; false for a
// path without a "/" or one that ends in "/".
bool SplitFolderPath(const wxString& path, wxString* folder, std::string* name);

}  // namespace Tollomar

#endif
