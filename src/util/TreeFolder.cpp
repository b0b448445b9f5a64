/*
 * Opens a folder below a configured root, holds its descriptor and works on entries relative to
 * it. A typical change refuses a bad name and the service's own files, acts, then asks InPlace
 * whether the path still leads to the held folder, and undoes the change if not. Replacing writes
 * are staged under a temporary name and go through PlaceEntry, which swaps them in by rename. The
 * errno of a failed step is generally left in error_. PlacementTrees holds the roots, picks the
 * deepest one for a path and opens the TreeFolder there.
 */
#include "util/TreeFolder.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>
#include <wx/datetime.h>

#include "logging/LogText.h"
#include "util/BeneathPath.h"
#include "util/FileSystem.h"
#include "util/Limits.h"
#include "util/Logging.h"

namespace Tollomar {

namespace {

log4cxx::LoggerPtr Logger() {
  static log4cxx::LoggerPtr logger = GetClassLogger("TreeFolder");
  return logger;
}

// Drops trailing slashes so that paths compare alike: "/srv/docs//" becomes "/srv/docs". The
// length test leaves "/" as it is.
wxString Trimmed(const wxString& folder) {
  wxString trimmed = folder;
  while (trimmed.length() > 1 && trimmed.EndsWith("/")) trimmed.RemoveLast();
  return trimmed;
}

// ELOOP, ENOTDIR and EXDEV are all taken as something else standing where a folder was expected,
// apart from a level that is simply missing.
TreeFolder::Status StatusOf(int error) {
  switch (error) {
    case ENOENT:
      return TreeFolder::Status::Missing;
    case ELOOP:
    case ENOTDIR:
    case EXDEV:
      return TreeFolder::Status::Replaced;
    default:
      return TreeFolder::Status::Failed;
  }
}

}  // namespace

// Clears the object first and fills it only at the very end, so a failed Open leaves it closed.
// The status is the answer: Outside, and Replaced for a folder other than `expected`, come with
// error_ still 0.
TreeFolder::Status TreeFolder::Open(const wxString& root, const wxString& folder, bool create,
                                    const FileIdentity& expected, mode_t mode, const LevelMade& made) {
  fd_.Reset();
  root_.clear();
  path_.clear();
  identity_ = FileIdentity();
  error_ = 0;
  const std::string rootBytes = PathBytes(Trimmed(root));
  const std::string folderBytes = PathBytes(Trimmed(folder));
  std::string relative;
  if (rootBytes.empty() || folderBytes.empty() || !RelativeBelow(rootBytes, folderBytes, &relative))
    return Status::Outside;
  const std::vector<std::string> levels = PathNames(relative);

  FileSystem* fs = CurrentFileSystem();
  // The root as the configuration names it.
  UniqueFd rootFd(fs->OpenForReading(rootBytes.c_str(), ReadOpen::Folder));
  if (!rootFd.ok()) {
    error_ = errno;
    // ELOOP counts as Failed for the root, unlike for the levels below it, which go through
    // StatusOf.
    return errno == ENOENT ? Status::Missing : errno == ENOTDIR ? Status::Replaced : Status::Failed;
  }
  // The folder when it lies below the root.
  UniqueFd current;
  if (!create) {
    // No levels means the folder is the root itself: `current` stays closed and the root's
    // descriptor is used from here on.
    if (!levels.empty()) {
      current.Reset(OpenBeneath(rootFd.get(), relative, ReadOpen::Folder));
      if (!current.ok()) {
        error_ = errno;
        return StatusOf(errno);
      }
    }
  } else {
    // The path so far, kept only to tell `made` which level was created.
    wxString walked = wxString(rootBytes.c_str(), wxConvFile);
    for (const std::string& level : levels) {
      walked += "/" + wxString(level.c_str(), wxConvFile);
      // Each level is opened from the one before. For "a/b" under "/srv", "a" is opened from the
      // root and "b" from "a", so a rename higher up cannot divert the walk.
      const int at = current.ok() ? current.get() : rootFd.get();
      int next = fs->OpenAt(WriteFolder(at), EntryName::Of(level), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC, 0);
      if (next < 0 && errno == ENOENT) {
        // No level is made where the service keeps its own files.
        if (own_ != nullptr && (own_->HoldsFolderBelow(at, rootFd.get()) || own_->HoldsEntry(at, level))) {
          error_ = EPERM;
          return Status::Own;
        }
        // EEXIST means that someone else made the level meanwhile. It is then opened like one
        // found there, and `made` is not called for it.
        if (fs->MkdirAt(WriteFolder(at), EntryName::Of(level), mode) == 0) {
          if (made) made(walked);
        } else if (errno != EEXIST) {
          error_ = errno;
          return Status::Failed;
        }
        // Opened again with O_NOFOLLOW, so a link put at the name since the mkdir is refused.
        next = fs->OpenAt(WriteFolder(at), EntryName::Of(level), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC, 0);
      }
      if (next < 0) {
        error_ = errno;
        return StatusOf(errno);
      }
      // Closes the level above, which the walk no longer needs.
      current.Reset(next);
    }
  }
  const int folderFd = current.ok() ? current.get() : rootFd.get();
  const FileIdentity opened = FileIdentity::OfFd(folderFd);
  // A default `expected` has `exists` false and asks for nothing. Otherwise device and inode must
  // both match, which is how InPlace notices that another folder has taken the path.
  if (expected.exists && !(opened.device == expected.device && opened.inode == expected.inode))
    return Status::Replaced;
  // A folder whose identity cannot be read is refused like one of the service's own, since it
  // cannot be compared.
  if (own_ != nullptr &&
      (!opened.exists || own_->HoldsFolderBelow(folderFd, opened.device, opened.inode, rootFd.get()))) {
    error_ = EPERM;
    return Status::Own;
  }
  // Only one of the two descriptors is kept; the other closes on return.
  fd_ = current.ok() ? std::move(current) : std::move(rootFd);
  root_ = Trimmed(root);
  path_ = Trimmed(folder);
  identity_ = opened;
  return Status::Opened;
}

wxString TreeFolder::PathOf(const std::string& name) const {
  return path_ + "/" + wxString(name.c_str(), wxConvFile);
}

// A closed folder or a name that is no plain entry gives an empty identity and sets no error.
FileIdentity TreeFolder::Entry(const std::string& name) const {
  if (!fd_.ok() || !EntryName::Accepts(name)) return FileIdentity();
  return FileIdentity::At(fd_.get(), name.c_str());
}

bool TreeFolder::IsServiceFile(const std::string& name) const {
  // The folder's own place was checked when it was opened; a folder moved
  // since is caught by InPlace after the change.
  return own_ != nullptr && fd_.ok() && own_->HoldsEntry(fd_.get(), identity_.device, identity_.inode, name);
}

const ServiceFiles& TreeFolder::OwnFiles() const {
  // Stands in when no set was given, so that callers get a reference in either case.
  static const ServiceFiles none;
  return own_ != nullptr ? *own_ : none;
}

// True means the caller must stop: the refusal has been logged and error_ is EPERM.
bool TreeFolder::Refused(const std::string& name) {
  if (!IsServiceFile(name)) return false;
  LOG4CXX_ERROR(Logger(), "A file or folder of the service's own is not changed: "
                              << Logging::EscapedUtf8(PathOf(name)));
  error_ = EPERM;
  return true;
}

// Replacing goes through Place. Otherwise the file is renamed without replacing, or copied and
// then unlinked when the source is on another file system. `sourceKept` reports a success after
// which something still stands at the source name.
bool TreeFolder::MoveIn(WriteFolder fromFolder, const std::string& from, const std::string& name, bool replace,
                        const StopToken& stop, FileIdentity* placed, bool* sourceKept) {
  if (sourceKept != nullptr) *sourceKept = false;
  if (!fd_.ok() || !EntryName::Accepts(name)) {
    error_ = EINVAL;
    return false;
  }
  if (Refused(name)) return false;
  if (replace) {
    if (!Place(fromFolder, from, name, stop, placed)) return false;
    // Place succeeds even when its last unlink failed, so the source name is looked at again.
    if (sourceKept != nullptr) *sourceKept = FileIdentity::At(fromFolder.fd(), from.c_str()).exists;
    return true;
  }
  FileSystem* fs = CurrentFileSystem();
  // Taken before the rename, so that an undo removes only this file and not one that someone else
  // put at the name.
  const FileIdentity made = FileIdentity::At(fromFolder.fd(), from.c_str());
  if (fs->RenameAt(fromFolder, EntryName::Of(from), folder(), EntryName::Of(name), RENAME_NOREPLACE) == 0) {
    if (!StillInPlace([&] {
          // The file goes back to where it came from. If that fails, for instance because the name
          // there is taken again, it is removed from this folder instead.
          if (fs->RenameAt(folder(), EntryName::Of(name), fromFolder, EntryName::Of(from), RENAME_NOREPLACE) != 0)
            RemoveEntry(name, made);
        }))
      return false;
    // A placement whose sync failed may be lost: it is taken back.
    if (!SyncSoon()) {
      if (fs->RenameAt(folder(), EntryName::Of(name), fromFolder, EntryName::Of(from), RENAME_NOREPLACE) != 0)
        RemoveEntry(name, made);
      error_ = EIO;
      return false;
    }
    if (placed != nullptr) *placed = made;
    return true;
  }
  // A taken name ends here with EEXIST; only EXDEV goes on to the copy.
  error_ = errno;
  if (error_ != EXDEV) return false;
  // Another file system: a whole copy written in this folder, then the
  // service's own file goes.
  UniqueFd in(fs->OpenAt(fromFolder, EntryName::Of(from), O_RDONLY | O_NOFOLLOW | O_CLOEXEC, 0));
  if (!in.ok()) {
    error_ = errno;
    return false;
  }
  // `replace` is false here as well, so a file already at the name is refused on this way too.
  if (!CopyIn(in.get(), name, false, stop, placed)) return false;
  // The copy is in place by now, so a source that cannot be removed is only reported and the move
  // still counts as done.
  if (fs->UnlinkAt(fromFolder, EntryName::Of(from)) != 0 && errno != ENOENT) {
    LOG4CXX_WARN(Logger(), "A file stays after its copy was placed: " << Logging::EscapedUtf8(wxString(from.c_str(), wxConvFile)));
    if (sourceKept != nullptr) *sourceKept = true;
  }
  return true;
}

bool TreeFolder::Place(WriteFolder fromFolder, const std::string& from, const std::string& name,
                       const StopToken& stop, FileIdentity* placed) {
  // Replaces what is there; with no `unsynced` to report to, a placement whose sync fails is taken
  // back.
  return PlaceEntry(fromFolder, from, name, stop, placed, true, nullptr);
}

// Puts the entry `from` at `name` by rename. `replace` allows an earlier file to give way.
// `unsynced` chooses what a failed sync means: when null the placement is undone with EIO,
// otherwise it stays and the flag is set.
bool TreeFolder::PlaceEntry(WriteFolder fromFolder, const std::string& from, const std::string& name,
                            const StopToken& stop, FileIdentity* placed, bool replace, bool* unsynced) {
  if (!fd_.ok() || !EntryName::Accepts(name)) {
    error_ = EINVAL;
    return false;
  }
  if (Refused(name)) return false;
  FileSystem* fs = CurrentFileSystem();
  const FileIdentity made = FileIdentity::At(fromFolder.fd(), from.c_str());
  bool exchanged = false;
  // Tried without replacing first, so that `exchanged` is true only when an earlier file was
  // really swapped out and now needs removing or putting back.
  int rc = fs->RenameAt(fromFolder, EntryName::Of(from), folder(), EntryName::Of(name), RENAME_NOREPLACE);
  if (rc != 0 && errno == EEXIST && replace) {
    // Swaps the two names in one step: the new file stands at `name` and the earlier one at
    // `from`, so a second exchange restores both.
    rc = fs->RenameAt(fromFolder, EntryName::Of(from), folder(), EntryName::Of(name), RENAME_EXCHANGE);
    exchanged = rc == 0;
    // A file system that cannot exchange: the earlier file is replaced.
    if (rc != 0 && (errno == EINVAL || errno == ENOSYS || errno == ENOTSUP || errno == EOPNOTSUPP))
      rc = fs->RenameAt(fromFolder, EntryName::Of(from), folder(), EntryName::Of(name), 0);
  }
  if (rc != 0) {
    error_ = errno;
    // The call below passes this same folder as the source, so an EXDEV that came back there would
    // end here instead of staging again without end.
    if (error_ != EXDEV || fromFolder.fd() == fd_.get()) return false;
    // Another file system: a whole copy staged here, then placed from here.
    std::string staged;
    // Lives until the staged copy has been placed or removed.
    UniqueFd held;
    if (!Stage(fromFolder, from, &staged, stop, &held)) {
      // Stage is const and reports through errno, so its error is taken over here.
      error_ = errno;
      return false;
    }
    // Lets the cleanup below remove the staged file only while it is still this one.
    const FileIdentity copy = Entry(staged);
    const bool done = PlaceEntry(folder(), staged, name, stop, placed, replace, unsynced);
    if (done) {
      // The source goes only once its copy stands at `name`; a failure before that leaves it
      // untouched.
      if (fs->UnlinkAt(fromFolder, EntryName::Of(from)) != 0 && errno != ENOENT)
        LOG4CXX_WARN(Logger(), "A file stays after its copy was placed: "
                                   << Logging::EscapedUtf8(wxString(from.c_str(), wxConvFile)));
    } else {
      RemoveEntry(staged, copy);
    }
    return done;
  }
  // An exchange moves folders as readily as files: a folder that stood at
  // `name` goes back, as a rename over it would have failed.
  const bool folderOut = exchanged && FileIdentity::At(fromFolder.fd(), from.c_str()).directory;
  // Renames only: synced before anything is removed or replaced (or now,
  // outside a pass, the earlier file below included); one whose sync
  // failed may be lost, and is taken back as one that was moved away.
  int undo = folderOut ? EISDIR : !InPlace() ? ESTALE : 0;
  // `undo` holds the errno to report, 0 while all is well: EISDIR, ESTALE or EIO, checked in that
  // order. A placement that is to be undone anyway is not synced.
  if (undo == 0 && unsynced != nullptr) {
    // A record: on disk now, or left in place as it may be there already.
    *unsynced = !Sync();
  } else if (undo == 0 && !SyncSoon()) {
    undo = EIO;
  }
  if (undo != 0) {
    // Moved away once it was opened: it is left as it was.
    if (exchanged) {
      // The swap is reversed by the same swap. A plain rename could not do it, as both names are
      // in use.
      if (fs->RenameAt(fromFolder, EntryName::Of(from), folder(), EntryName::Of(name), RENAME_EXCHANGE) != 0)
        LOG4CXX_ERROR(Logger(), "An earlier file cannot be put back: " << Logging::EscapedUtf8(PathOf(name)));
    } else if (fs->RenameAt(folder(), EntryName::Of(name), fromFolder, EntryName::Of(from), RENAME_NOREPLACE) != 0) {
      RemoveEntry(name, made);
    }
    // Set last, because RemoveEntry may have written an error of its own.
    error_ = undo;
    return false;
  }
  // The earlier file now lies where the new one came from.
  if (exchanged && fs->UnlinkAt(fromFolder, EntryName::Of(from)) != 0)
    LOG4CXX_WARN(Logger(), "A replaced file stays under the name its successor came from");
  if (placed != nullptr) *placed = Entry(name);
  return true;
}

// Writes the content of the open file `source` to a staged file in this folder, then places that
// by rename, so readers of `name` see the earlier file or the whole new one.
bool TreeFolder::PlaceCopy(int source, const std::string& name, const StopToken& stop, FileIdentity* placed) {
  if (!fd_.ok() || !EntryName::Accepts(name)) {
    error_ = EINVAL;
    return false;
  }
  if (Refused(name)) return false;
  std::string staged;
  UniqueFd held;
  if (!AtomicFile::StageCopyAt(source, folder(), name, &staged, stop, &held)) {
    error_ = errno;
    return false;
  }
  const FileIdentity copy = Entry(staged);
  if (Place(folder(), staged, name, stop, placed)) return true;
  // Kept aside, since removing the staged file may overwrite the error that matters.
  const int error = error_;
  RemoveEntry(staged, copy);
  error_ = error;
  return false;
}

// Copies `from` into this folder under a staged name, returned in `staged`. Being const it cannot
// set error_, so its failures are in errno. A link at `from` is not followed.
bool TreeFolder::Stage(WriteFolder fromFolder, const std::string& from, std::string* staged, const StopToken& stop,
                       UniqueFd* held) const {
  if (!fd_.ok()) {
    errno = EINVAL;
    return false;
  }
  UniqueFd in(CurrentFileSystem()->OpenAt(fromFolder, EntryName::Of(from), O_RDONLY | O_NOFOLLOW | O_CLOEXEC, 0));
  if (!in.ok()) return false;
  return AtomicFile::StageCopyAt(in.get(), folder(), from, staged, stop, held);
}

bool TreeFolder::CopyIn(int source, const std::string& name, bool replace, const StopToken& stop,
                        FileIdentity* placed) {
  if (!fd_.ok() || !EntryName::Accepts(name)) {
    error_ = EINVAL;
    return false;
  }
  if (Refused(name)) return false;
  // PlaceCopy makes the same checks again and does its own undoing.
  if (replace) return PlaceCopy(source, name, stop, placed);
  if (!AtomicFile::CopyFromAt(source, folder(), EntryName::Of(name), false, stop)) {
    error_ = errno;
    return false;
  }
  // Looked up right after the copy, so that the undo can tell this file from a later one of the
  // same name.
  const FileIdentity made = Entry(name);
  if (!StillInPlace([&] { RemoveEntry(name, made); })) return false;
  if (placed != nullptr) *placed = made;
  return true;
}

bool TreeFolder::WriteIn(const std::string& name, const void* data, size_t length,
                         const AtomicFileOptions& options) {
  // A null pointer is accepted with length 0, which writes an empty file.
  if (data == nullptr && length > 0) {
    error_ = EINVAL;
    return false;
  }
  return WriteInWith(name, [data, length](int fd) { return WriteAll(CurrentFileSystem(), fd, data, length); },
                     options);
}

// Without `options.replace` the file is written straight to its name and removed again if the
// folder has moved. With it, a staged file is filled first and then swapped in through Place.
bool TreeFolder::WriteInWith(const std::string& name, const AtomicFile::Filler& fill,
                             const AtomicFileOptions& options) {
  if (!fd_.ok() || !EntryName::Accepts(name) || !fill) {
    error_ = EINVAL;
    return false;
  }
  if (Refused(name)) return false;
  if (!options.replace) {
    if (!AtomicFile::WriteAtWith(folder(), EntryName::Of(name), fill, options)) {
      error_ = errno;
      return false;
    }
    const FileIdentity made = Entry(name);
    return StillInPlace([&] { RemoveEntry(name, made); });
  }
  // Written whole under a temporary name first, then placed all or nothing.
  std::string staged;
  UniqueFd held;
  if (!AtomicFile::StageAt(folder(), name, fill, options, &staged, &held)) {
    error_ = errno;
    return false;
  }
  const FileIdentity copy = Entry(staged);
  // A rename inside this folder: nothing is copied.
  if (Place(folder(), staged, name, StopToken::Never())) return true;
  const int error = error_;
  RemoveEntry(staged, copy);
  error_ = error;
  return false;
}

// Unlike WriteInWith, it stages in both cases and does not undo a failed sync. Unsure means the
// record stands at its name but may not be on disk; NotWritten means the new record was not
// placed.
RecordWrite TreeFolder::WriteRecordIn(const std::string& name, const std::string& bytes,
                                      const AtomicFileOptions& options) {
  if (!fd_.ok() || !EntryName::Accepts(name)) {
    error_ = EINVAL;
    return RecordWrite::NotWritten;
  }
  if (Refused(name)) return RecordWrite::NotWritten;
  std::string staged;
  UniqueFd held;
  const AtomicFile::Filler fill = [&bytes](int fd) {
    return WriteAll(CurrentFileSystem(), fd, bytes.data(), bytes.size());
  };
  if (!AtomicFile::StageAt(folder(), name, fill, options, &staged, &held)) {
    error_ = errno;
    return RecordWrite::NotWritten;
  }
  const FileIdentity copy = Entry(staged);
  bool unsynced = false;
  if (PlaceEntry(folder(), staged, name, StopToken::Never(), nullptr, options.replace, &unsynced))
    return unsynced ? RecordWrite::Unsure : RecordWrite::Written;
  const int error = error_;
  RemoveEntry(staged, copy);
  error_ = error;
  return RecordWrite::NotWritten;
}

// Returns a descriptor that the caller must close, or -1 with error_ set. Opens for reading skip
// both the check for the service's own files and the check of the folder's place.
int TreeFolder::OpenIn(const std::string& name, int flags, mode_t mode) {
  if (!fd_.ok() || !EntryName::Accepts(name)) {
    error_ = EINVAL;
    return -1;
  }
  // Written only while the folder is still at its place: checked before
  // (a truncation cannot be undone) and after (a file this open made goes
  // again).
  const bool writes = (flags & (O_WRONLY | O_RDWR | O_CREAT | O_TRUNC)) != 0;
  if (writes && Refused(name)) return -1;
  if (writes && !InPlace()) {
    error_ = ESTALE;
    return -1;
  }
  // Must be asked before the open: with O_CREAT it is the only way to tell a file made here, which
  // an undo removes, from an earlier one, which has to stay.
  const bool existed = Entry(name).exists;
  // Non-blocking: a FIFO put at the name must not hold the opener.
  const int fd =
      CurrentFileSystem()->OpenAt(folder(), EntryName::Of(name), flags | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, mode);
  if (fd < 0) {
    error_ = errno;
    return -1;
  }
  // Taken from the descriptor, so it describes the file really opened, whatever the name leads to
  // by now.
  const FileIdentity made = FileIdentity::OfFd(fd);
  // Only a regular file is the service's to read or append to.
  if (!made.regular) {
    close(fd);
    error_ = EINVAL;
    return -1;
  }
  if (writes && !StillInPlace([&] {
        if (!existed) RemoveEntry(name, made);
      })) {
    close(fd);
    return -1;
  }
  return fd;
}

// The file has no name yet, so nothing is checked against the service's own files or the folder's
// place here; LinkIn does both when it gives the file a name.
int TreeFolder::OpenUnnamedIn(mode_t mode) {
  if (!fd_.ok()) {
    error_ = EBADF;
    return -1;
  }
  const int fd = CurrentFileSystem()->OpenUnnamed(folder(), O_WRONLY | O_CLOEXEC, mode);
  if (fd < 0) error_ = errno;
  return fd;
}

bool TreeFolder::LinkIn(int fd, const std::string& name) {
  if (!fd_.ok() || !EntryName::Accepts(name)) {
    error_ = EINVAL;
    return false;
  }
  if (Refused(name)) return false;
  if (CurrentFileSystem()->LinkUnnamed(fd, folder(), EntryName::Of(name)) != 0) {
    error_ = errno;
    return false;
  }
  // Read from the descriptor and not from the name, so the undo removes the entry only while it
  // still is this file. The descriptor stays the caller's to close.
  const FileIdentity linked = FileIdentity::OfFd(fd);
  return StillInPlace([&] { RemoveEntry(name, linked); });
}

// Renames within the folder. A taken `to` without `replace` fails with EEXIST, which SetAside
// relies on to try its next name.
bool TreeFolder::Rename(const std::string& from, const std::string& to, bool replace) {
  if (!fd_.ok() || !EntryName::Accepts(from) || !EntryName::Accepts(to)) {
    error_ = EINVAL;
    return false;
  }
  // Both ends count: `from` would take a file of the service's away, `to` would put another in its
  // place.
  if (Refused(from) || Refused(to)) return false;
  FileSystem* fs = CurrentFileSystem();
  bool exchanged = false;
  int rc = fs->RenameAt(folder(), EntryName::Of(from), folder(), EntryName::Of(to), RENAME_NOREPLACE);
  if (rc != 0 && errno == EEXIST && replace && Entry(to).directory) {
    // A rename over a folder fails; the exchange would not.
    error_ = EISDIR;
    return false;
  }
  if (rc != 0 && errno == EEXIST && replace) {
    // Exchanged, so that a folder moved away meanwhile gets both back.
    rc = fs->RenameAt(folder(), EntryName::Of(from), folder(), EntryName::Of(to), RENAME_EXCHANGE);
    exchanged = rc == 0;
    if (rc != 0 && (errno == EINVAL || errno == ENOSYS || errno == ENOTSUP || errno == EOPNOTSUPP))
      rc = fs->RenameAt(folder(), EntryName::Of(from), folder(), EntryName::Of(to), 0);
  }
  if (rc != 0) {
    error_ = errno;
    return false;
  }
  if (!StillInPlace([&] {
        // The way back matches the way there: an exchange returns both files, and a plain rename
        // goes back only if `from` is still free.
        fs->RenameAt(folder(), EntryName::Of(to), folder(), EntryName::Of(from), exchanged ? RENAME_EXCHANGE : RENAME_NOREPLACE);
      }))
    return false;
  // After an exchange `from` names what stood at `to`. The earlier look at `to` cannot rule out a
  // folder that came in between.
  if (exchanged && Entry(from).directory) {
    // A folder took the target's place meanwhile: it goes back.
    fs->RenameAt(folder(), EntryName::Of(to), folder(), EntryName::Of(from), RENAME_EXCHANGE);
    error_ = EISDIR;
    return false;
  }
  // What lies at `from` now is the replaced file; failing to remove it does not undo the rename.
  if (exchanged && fs->UnlinkAt(folder(), EntryName::Of(from)) != 0)
    LOG4CXX_WARN(Logger(), "A replaced file stays under the name its successor came from");
  return true;
}

bool TreeFolder::RemoveIfSame(const std::string& name, const FileIdentity& expected) {
  // An entry already gone counts as removed.
  if (!Entry(name).exists) return true;
  if (Refused(name)) return false;
  // Nothing is removed from a folder moved away once it was opened.
  if (!InPlace()) {
    error_ = ESTALE;
    return false;
  }
  return RemoveEntry(name, expected);
}

// Checks neither the folder's place nor the service's own files, because it also serves as the
// undo step after the folder was found moved. What protects other files is `expected`: an entry
// that is not regular or not the same file stays, and false comes back with error_ unchanged.
bool TreeFolder::RemoveEntry(const std::string& name, const FileIdentity& expected) {
  const FileIdentity now = Entry(name);
  if (!now.exists) return true;
  if (!now.regular || !now.SameFile(expected)) return false;
  if (CurrentFileSystem()->UnlinkAt(folder(), EntryName::Of(name)) == 0 || errno == ENOENT) return true;
  error_ = errno;
  return false;
}

// Removes an empty folder only, as rmdir does. The place is checked beforehand, and a name already
// gone counts as success.
bool TreeFolder::RemoveFolder(const std::string& name) {
  if (!fd_.ok() || !EntryName::Accepts(name)) {
    error_ = EINVAL;
    return false;
  }
  if (Refused(name)) return false;
  if (!InPlace()) {
    error_ = ESTALE;
    return false;
  }
  // A link is no folder of the tree: rmdir refuses it (ENOTDIR).
  if (CurrentFileSystem()->RmdirAt(folder(), EntryName::Of(name)) == 0 || errno == ENOENT) return true;
  error_ = errno;
  return false;
}

std::string TreeFolder::DatedName(const std::string& name, const std::string& stamp, int attempt) {
  // "a.txt" -> "a.<stamp>.txt"; a name without an extension (or a hidden
  // one like ".profile") gets the stamp at its end.
  const std::string::size_type dot = name.rfind('.');
  // A dot at position 0 starts a hidden name and no extension. Only the last dot counts:
  // "x.tar.gz" with the stamp "S" and attempt 2 becomes "x.tar.S-2.gz".
  const bool extension = dot != std::string::npos && dot != 0;
  const std::string stem = extension ? name.substr(0, dot) : name;
  const std::string ext = extension ? name.substr(dot) : std::string();
  std::string dated = stem + "." + stamp;
  if (attempt > 0) dated += "-" + std::to_string(attempt);
  return dated + ext;
}

// Renames an earlier file to a dated name to free its own. Nothing at the name is a success too,
// with `keptAs` left empty, so a caller can tell the two apart by it.
bool TreeFolder::SetAside(const std::string& name, std::string* keptAs, bool kept) {
  if (keptAs != nullptr) keptAs->clear();
  if (!Entry(name).exists) return true;
  if (Refused(name)) return false;
  // The stamp counts whole seconds, so two files set aside within one second collide; the second
  // then gets "-1" from the next attempt.
  const std::string stamp(wxDateTime::Now().Format("%Y%m%d-%H%M%S").utf8_str());
  for (int n = 0; n < Tollomar::Limits::kMaxDatedNameAttempts; ++n) {
    const std::string aside = DatedName(name, stamp, n);
    // Later attempts only make the name longer, so there is no point in going on.
    if (aside.size() > Tollomar::Limits::kMaxFileNameBytes) break;
    // Rename: never over a file, checked in place and undone otherwise.
    if (Rename(name, aside, false)) {
      if (kept)
        LOG4CXX_WARN(Logger(), "An earlier file of that name is kept as " << Logging::EscapedUtf8(PathOf(aside)));
      if (keptAs != nullptr) *keptAs = aside;
      Sync();
      return true;
    }
    // The file vanished between the look above and the rename, so the name is free already.
    if (error_ == ENOENT) return true;
    if (error_ == ESTALE) {
      LOG4CXX_ERROR(Logger(), "An earlier file is not renamed aside: its folder was moved away: "
                                  << Logging::EscapedUtf8(PathOf(name)));
      return false;
    }
    // Only a taken name is worth another attempt; any other error would come back each time.
    if (error_ != EEXIST) break;
  }
  // A name too long at the first attempt can end the loop before a Rename has set an error; the
  // caller still needs one.
  if (error_ == 0) error_ = EEXIST;
  LOG4CXX_ERROR(Logger(), "An earlier file cannot be renamed aside: " << Logging::EscapedUtf8(PathOf(name)));
  return false;
}

bool TreeFolder::Sync() const { return fd_.ok() && AtomicFile::SyncFolderAt(fd_.get()); }

bool TreeFolder::SyncSoon() const {
  return fd_.ok() && AtomicFile::SyncFolderSoon(fd_.get(), identity_.device, identity_.inode);
}

// Called right after a change, with the step that takes it back. error_ is set after `undo` has
// run, so the caller finds ESTALE even if the undo failed with something else.
bool TreeFolder::StillInPlace(const std::function<void()>& undo) {
  if (InPlace()) return true;
  undo();
  error_ = ESTALE;
  return false;
}

// A held descriptor follows its folder when that is moved, so changes would go on elsewhere
// unnoticed. The path is therefore walked again from the root, and what it leads to must have the
// identity held.
bool TreeFolder::InPlace() const {
  if (!fd_.ok()) return false;
  // A second object is needed: Open clears root_, path_ and identity_, which are passed to it by
  // reference here. It is given no own_, so only the place is tested.
  TreeFolder again;
  return again.Open(root_, path_, false, identity_) == Status::Opened;
}

// --- PlacementTrees -----------------------------------------------------------------------------

void PlacementTrees::Add(const wxString& root) {
  // Trimmed before comparing, so "/srv/a/" and "/srv/a" are one root; an empty one is ignored.
  const wxString trimmed = Trimmed(root);
  if (trimmed.empty()) return;
  for (const wxString& known : roots_)
    if (known == trimmed) return;
  roots_.push_back(trimmed);
}

void PlacementTrees::Clear() { roots_.clear(); }

// The longest matching root wins: with "/srv" and "/srv/docs" known, "/srv/docs/x" belongs to
// "/srv/docs". `root` may be null when only the answer matters.
bool PlacementTrees::RootOf(const wxString& path, wxString* root) const {
  const wxString trimmed = Trimmed(path);
  const wxString* best = nullptr;
  for (const wxString& known : roots_) {
    if (RelativeBelow(known, trimmed, nullptr) && (best == nullptr || known.length() > best->length()))
      best = &known;
  }
  if (best == nullptr) return false;
  if (root != nullptr) *root = *best;
  return true;
}

TreeFolder::Status PlacementTrees::OpenFolder(const wxString& folder, TreeFolder* opened, bool create,
                                              const FileIdentity& expected, mode_t mode,
                                              const TreeFolder::LevelMade& made) const {
  wxString root;
  *opened = TreeFolder();
  // Set before Open, which consults it to refuse the service's own folders and does not clear it.
  opened->own_ = own_;
  if (!RootOf(folder, &root)) return TreeFolder::Status::Outside;
  return opened->Open(root, folder, create, expected, mode, made);
}

// Opens the folder that holds `path`, not the entry itself, whose name goes to `name`; that is
// filled in even when the folder then cannot be opened.
TreeFolder::Status PlacementTrees::OpenFolderOf(const wxString& path, TreeFolder* opened, std::string* name,
                                                bool create) const {
  wxString folder;
  if (!SplitFolderPath(path, &folder, name)) return TreeFolder::Status::Outside;
  return OpenFolder(folder, opened, create);
}

bool SplitFolderPath(const wxString& path, wxString* folder, std::string* name) {
  const int slash = path.Find('/', true);
  // Splits at the last slash: "/srv/a.txt" gives "/srv" and "a.txt", and "/a.txt" gives "/" and
  // "a.txt". "/srv/" and "a.txt" are refused, the one without a name, the other without a folder.
  if (slash == wxNOT_FOUND || static_cast<size_t>(slash) + 1 == path.length()) return false;
  *folder = slash == 0 ? wxString("/") : path.Left(static_cast<size_t>(slash));
  *name = PathBytes(path.Mid(static_cast<size_t>(slash) + 1));
  // Both outputs are written by now, so a caller must go by the result and not by what they hold.
  return EntryName::Accepts(*name);
}

}  // namespace Tollomar
