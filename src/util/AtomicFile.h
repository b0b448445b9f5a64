// The one way the service writes a file: the bytes go to a temporary file
// in the target folder, are synced, and the temporary is renamed over the
// final name; then the folder is synced. Readers see the old file or the
// whole new one, never a part.
#ifndef TOL_UTIL_ATOMICFILE_H
#define TOL_UTIL_ATOMICFILE_H

#include <sys/stat.h>
#include <sys/types.h>
#include <wx/string.h>

#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "ostrelapi/core/StopToken.h"
#include "util/DeferredFolderSyncs.h"
#include "util/EntryName.h"
#include "util/UniqueFd.h"
#include "util/WriteFolder.h"

namespace Tollomar {

using ostrelapi::core::StopToken;

class ServiceFiles;
class UniqueFd;

struct AtomicFileOptions {
  // Permission bits of a new file, passed to open(2) (the umask applies).
  mode_t mode = 0600;
  // Set the bits exactly to `mode` (fchmod), ignoring the umask.
  bool exactMode = false;
  // false: fail when the target exists (checked atomically at the rename).
  bool replace = true;
};

// Stateless; every operation may be called from any thread. All file
// access goes through CurrentFileSystem().
class AtomicFile {
 public:
  // Writes the bytes of the file; `fd` is the temporary file, opened for
  // writing. Returns false to abandon the write. Write through
  // WriteAll(CurrentFileSystem(), fd, ...) so tests can break it.
  using Filler = std::function<bool(int fd)>;

  // Writes the entry `name` of the folder open as `folderFd`. On success
  // the entry holds exactly the new content. On any failure the result is
  // false, the temporary is gone and an existing entry is untouched (the
  // one exception: when only the final sync of the folder fails, the new
  // file is already in place and the result is false). The temporary is
  // "." + the name (at most 64 bytes of it) + ".tol-" + random + ".tmp",
  // created, renamed and, on failure, removed relative to `folderFd` with
  // O_CREAT|O_EXCL|O_NOFOLLOW: a symbolic link at the name is replaced,
  // never written through. A refused name fails with EINVAL. A file known
  // only by its path is written through its FolderEntry.
  static bool WriteAt(WriteFolder folder, const EntryName& name, const void* data, size_t length,
                      const AtomicFileOptions& options = AtomicFileOptions());
  static bool WriteAtWith(WriteFolder folder, const EntryName& name, const Filler& fill,
                          const AtomicFileOptions& options = AtomicFileOptions());
  // Copies the open file `source` (read from its beginning; its offset
  // moves) to the entry as WriteAt does, with the source's permission
  // bits. False when the source cannot be read, when `replace` is false
  // and the entry exists, when the write fails or when `stop` ends the copy
  // (errno ECANCELED; looked at between chunks, FileSystem::CopyData); the
  // entry is then untouched.
  static bool CopyFromAt(int source, WriteFolder folder, const EntryName& name, bool replace, const StopToken& stop);
  // Writes a whole new file under a fresh temporary name of `name`
  // (a name IsTemporaryName knows) in the folder `folderFd`, synced and left
  // there, not renamed; its name in `staged`. On false nothing is left.
  // `held` (when given) receives the writer's hold on the temporary (see
  // IsStaleTemporaryAt), to keep until it is renamed or removed.
  static bool StageAt(WriteFolder folder, const std::string& name, const Filler& fill, const AtomicFileOptions& options,
                      std::string* staged, UniqueFd* held = nullptr);
  // The same with the bytes and permission bits of the open file `source`
  // (a stop as for Copy).
  static bool StageCopyAt(int source, WriteFolder folder, const std::string& name, std::string* staged,
                          const StopToken& stop, UniqueFd* held = nullptr);

  // Syncs the folder open as `folderFd` so that a rename in it survives a
  // crash (SyncFolder below by path). File systems that cannot sync a
  // folder count as synced.
  static bool SyncFolderAt(int folderFd);
  // SyncFolderAt for a change that was a rename of a whole file (it stands
  // at one of its two names at every moment, so a crash before the sync
  // loses nothing as long as nothing is removed meanwhile): while a
  // DeferredFolderSyncs is active on this thread the folder is synced by
  // it later, at the latest before the next removal, otherwise now. True
  // when left for later: what the sync decides is asked of the calling
  // thread's DeferredFolderSyncs::Watch, which counts it either way.
  static bool SyncFolderSoon(int folderFd);
  // The same for a folder whose device and inode the caller read.
  static bool SyncFolderSoon(int folderFd, dev_t device, ino_t inode);

  // Whether a folder entry name is a temporary of one of the service's
  // atomic writers: those above, or the document library's
  // (".<name>.tmp-<12 hex digits>", which its signed outputs pass
  // through). Sweeps remove such files left by a run that ended.
  static bool IsTemporaryName(const wxString& name);

  // Whether the entry `name` of the folder `folderFd` is a temporary
  // (IsTemporaryName) of the service user's own (IsOwnFile) that no writer
  // holds: a writer holds a lock on its temporary from its creation until
  // it is renamed or removed, so a write in progress in this or another
  // process (an instance sharing the tree) is left alone, and one whose
  // process ended is not. `found` receives the entry as looked at, for the
  // caller's removal of exactly that file. The entry is opened only through
  // OpenForReading with the service's files `own`.
  static bool IsStaleTemporaryAt(int folderFd, const char* name, struct stat* found, const ServiceFiles& own);
};

// Whether a file found under a name the service uses (a temporary, a
// record) is one the service made: a regular file of the service user with
// no other link. In a folder others can write, a file of that name and
// anyone else's is theirs (the system sets a file's owner when it is made,
// and no one but root changes it): sweeps leave it alone and no record is
// read from it.
bool IsOwnFile(const struct stat& file);

// Syncs `folder` so that the renames and removals in it survive a crash
// (a file system that cannot sync a folder is no failure); false, with a
// warning, when it cannot be opened or synced. Through CurrentFileSystem();
// any thread.
bool SyncFolder(const std::string& folder);

}  // namespace Tollomar

#endif
