// The file-system calls that the file utilities and AtomicFile make, behind
// a small interface so that tests can make a copy, rename, fsync or removal
// fail and check that nothing is lost.
//
// Every call that creates, writes, renames, links or removes takes a
// WriteFolder and an EntryName: a change by path, or in a folder opened
// any other way than by a holder that may change it, cannot be written
// through it. Opens by path only read (OpenForReading); a path of the
// service's own files becomes a folder and a name in one place
// (OwnFolder, FolderEntry).
#ifndef TOL_UTIL_FILESYSTEM_H
#define TOL_UTIL_FILESYSTEM_H

#include <fcntl.h>
#include <sys/types.h>

#include "ostrelapi/core/StopToken.h"
#include "util/EntryName.h"
#include "util/WriteFolder.h"

namespace Tollomar {

using ostrelapi::core::StopToken;

// How OpenForReading opens a path: read-only in every form (O_RDONLY,
// O_CLOEXEC), no form creates, truncates or writes. The forms combine with
// `|` (ReadOpen::Folder | ReadOpen::NoFollow); every combination reads only.
enum class ReadOpen : unsigned {
  File = 0,      // links followed
  NoFollow = 1,  // O_NOFOLLOW: a link at the last level fails (ELOOP)
  Folder = 2,    // O_DIRECTORY
  NoWait = 4,    // O_NONBLOCK: never a wait for a FIFO's other end
  NoTty = 8,     // O_NOCTTY: a terminal never becomes the controlling one
  // O_PATH: a descriptor that only names what stands there (fstat, the *at
  // calls, /proc/self/fd); nothing is read through it.
  Name = 16,
  FileNoFollow = NoFollow,
  // No link, and never a wait for a FIFO's other end (a file read whole,
  // whatever stands at the path).
  NoFollowNoWait = NoFollow | NoWait | NoTty,
};

constexpr ReadOpen operator|(ReadOpen a, ReadOpen b) {
  return static_cast<ReadOpen>(static_cast<unsigned>(a) | static_cast<unsigned>(b));
}

// The open(2) flags of `how` (O_CLOEXEC among them), for an open the seam
// does not make itself (openat2 in BeneathPath).
int ReadOpenFlags(ReadOpen how);

// Forwarding default: every operation is the POSIX call of the same name
// and reports like it (-1 and errno on failure); a refused EntryName fails
// with EINVAL before any call. A test derives from it and overrides what
// it wants to break: the calls on folders are overridden in their
// descriptor form (protected below), which only a derived class reaches.
class FileSystem {
 public:
  virtual ~FileSystem() = default;

  // open(2) of `path` as `how` says.
  virtual int OpenForReading(const char* path, ReadOpen how);
  // openat(2) of `name` in the open folder `folder` (any descriptor), as
  // `how` says: read-only like OpenForReading.
  int OpenForReadingAt(int folder, const EntryName& name, ReadOpen how);
  // openat(2) of "." in the folder `folder`: the folder itself again (a
  // descriptor of its own, with its own offset), as `how` says.
  int OpenFolderAgain(int folder, ReadOpen how);
  // openat(2) of ".." in the folder `folder`: its parent, as `how` says.
  int OpenParentFolder(int folder, ReadOpen how);
  // openat(2): `name` in the folder `folder`, with O_NOFOLLOW added
  // whatever `flags` say: a link at the name is never followed (ELOOP), so
  // one planted at a file's name cannot send a write elsewhere. The
  // descriptor form below sees `flags` with it.
  int OpenAt(WriteFolder folder, const EntryName& name, int flags, mode_t mode) {
    return OpenAt(folder.fd(), name, flags | O_NOFOLLOW, mode);
  }
  // mkdirat(2).
  int MkdirAt(WriteFolder folder, const EntryName& name, mode_t mode) { return MkdirAt(folder.fd(), name, mode); }
  virtual ssize_t Read(int fd, void* buffer, size_t count);
  virtual ssize_t Write(int fd, const void* data, size_t count);
  virtual int Fsync(int fd);
  // fdatasync(2): the data and the length of `fd`, not its times.
  virtual int DataSync(int fd);
  virtual int Close(int fd);
  // Copies everything from the current offset of `from` to the current
  // offset of `to`; both offsets end after the copy. Holes stay holes: only
  // the data segments of `from` (SEEK_DATA/SEEK_HOLE) are copied, a
  // trailing hole becomes the length (ftruncate); a whole copy into an
  // empty file is a reflink (Clone) where the file system shares blocks.
  // Where `to` holds bytes after its offset, or either is no regular file,
  // every byte is copied. `stop` is looked at before each chunk of at most
  // 64 MiB. False (errno set; ECANCELED after a stop) when a read or write
  // failed or the stop came; `to` then holds a part.
  virtual bool CopyData(int from, int to, const StopToken& stop);
  // copy_file_range(2) of up to `count` bytes from the current offset of
  // `from` to that of `to` (both move on): the count copied, 0 at the end
  // of `from`, -1 (errno) on failure. Where the kernel or the file systems
  // cannot (EXDEV, EINVAL, ENOSYS, EOPNOTSUPP) CopyData reads with Read and
  // writes with Write instead.
  virtual ssize_t CopyRange(int from, int to, size_t count);
  // ioctl FICLONE: the empty file `to` takes `from`'s blocks (copy on
  // write). -1 (errno) where the file system cannot.
  virtual int Clone(int from, int to);
  // A regular file of no name in the folder open as `folder` (openat(2)
  // with O_TMPFILE and `flags`): made without the folder's lock, gone with its
  // last descriptor. -1 (errno) where the file system or kernel cannot
  // (EOPNOTSUPP, EISDIR, EINVAL).
  int OpenUnnamed(WriteFolder folder, int flags, mode_t mode) { return OpenUnnamed(folder.fd(), flags, mode); }
  // Gives the unnamed file `fd` the name `name` in the folder `folder`
  // (linkat(2)); EEXIST when the name is taken.
  int LinkUnnamed(int fd, WriteFolder folder, const EntryName& name) { return LinkUnnamed(fd, folder.fd(), name); }
  // renameat2(2) between folder descriptors; `flags` 0 (replace),
  // RENAME_NOREPLACE (EEXIST when `to` exists, atomically where the file
  // system can) or RENAME_EXCHANGE (both entries swap in one step; EINVAL
  // or ENOSYS where the file system or kernel cannot).
  int RenameAt(WriteFolder fromFolder, const EntryName& from, WriteFolder toFolder, const EntryName& to,
               unsigned flags) {
    return RenameAt(fromFolder.fd(), from, toFolder.fd(), to, flags);
  }
  // unlinkat(2) of a file (never a folder).
  int UnlinkAt(WriteFolder folder, const EntryName& name) { return UnlinkAt(folder.fd(), name); }
  // unlinkat(2) of an empty folder (AT_REMOVEDIR).
  int RmdirAt(WriteFolder folder, const EntryName& name) { return RmdirAt(folder.fd(), name); }

 protected:
  // The calls above on the folder's descriptor: what a test overrides.
  virtual int OpenAt(int folder, const EntryName& name, int flags, mode_t mode);
  virtual int MkdirAt(int folder, const EntryName& name, mode_t mode);
  virtual int OpenUnnamed(int folder, int flags, mode_t mode);
  virtual int LinkUnnamed(int fd, int folder, const EntryName& name);
  virtual int RenameAt(int fromFolder, const EntryName& from, int toFolder, const EntryName& to, unsigned flags);
  virtual int UnlinkAt(int folder, const EntryName& name);
  virtual int RmdirAt(int folder, const EntryName& name);
};

// The file system in use; never null.
FileSystem* CurrentFileSystem();

// Syncs the folders whose syncs the calling thread's pass left for later
// (AtomicFile::SyncFolderSoon), before anything is removed or replaced:
// nothing goes while a placement made before it may still be lost. The
// removals and replacing renames of FileSystem call it first.
void FlushDeferredFolderSyncs();

// Installs `fs` (borrowed; null restores the default) and returns the one
// installed before. Meant for tests: call it while no other thread works
// with files.
FileSystem* SetFileSystem(FileSystem* fs);

// Writes all `count` bytes through fs->Write, retrying short writes and
// EINTR. False (errno set) when a write failed.
bool WriteAll(FileSystem* fs, int fd, const void* data, size_t count);

}  // namespace Tollomar

#endif
