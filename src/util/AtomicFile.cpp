#include "util/AtomicFile.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "util/FileIdentity.h"
#include "util/FileSystem.h"
#include "util/Limits.h"
#include "util/Logging.h"
#include "util/OpenedFile.h"
#include "util/ServiceFiles.h"
#include "util/UniqueFd.h"

namespace Tollomar {

namespace {

log4cxx::LoggerPtr Logger() {
  static log4cxx::LoggerPtr logger = GetClassLogger("AtomicFile");
  return logger;
}

const char kTempMarker[] = ".tol-";
const char kTempSuffix[] = ".tmp";

// A name nobody else picks for a temporary of `name`: pid, a process-wide
// counter and the clock. O_EXCL settles the rare collision.
std::string TempLeaf(const std::string& name, unsigned attempt) {
  static std::atomic<unsigned long> counter{0};
  struct timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  unsigned long mix = (static_cast<unsigned long>(ts.tv_nsec) << 8) ^
                      (counter.fetch_add(1) * 2654435761UL) ^ attempt;
  char unique[48];
  snprintf(unique, sizeof unique, "%ld%lx", static_cast<long>(getpid()), mix & 0xffffffffUL);
  return "." + name.substr(0, Tollomar::Limits::kMaxTempNamePart) + kTempMarker + unique + kTempSuffix;
}

void Warn(const char* what, const std::string& path, int err) {
  // A stop is no fault of the file's.
  if (err == ECANCELED)
    LOG4CXX_INFO(Logger(), what << " " << path << ": stopped");
  else
    LOG4CXX_WARN(Logger(), what << " " << path << ": " << strerror(err));
}

bool FsyncFolder(FileSystem* fs, int fd) {
  if (fs->Fsync(fd) == 0 || errno == EINVAL || errno == ENOTSUP) return true;
  LOG4CXX_WARN(Logger(), "cannot sync folder: " << strerror(errno));
  return false;
}

// The syncs of one folder asked for by several threads at once: a caller
// returns after a sync of the folder that began after it asked (so after
// its change), and one sync serves every caller that asked before it
// began; false when such a sync failed. No lock is held across the sync.
class FolderSyncs {
 public:
  bool Sync(FileSystem* fs, int fd) {
    struct stat folder {};
    if (fstat(fd, &folder) != 0) return FsyncFolder(fs, fd);
    const std::pair<dev_t, ino_t> id(folder.st_dev, folder.st_ino);
    std::unique_lock<std::mutex> lock(mutex_);
    std::shared_ptr<State>& slot = states_[id];
    if (!slot) slot = std::make_shared<State>();
    const std::shared_ptr<State> state = slot;
    const unsigned long long ticket = ++state->asked;
    while (state->done < ticket) {
      if (state->running) {
        changed_.wait(lock);
        continue;
      }
      state->running = true;
      const unsigned long long from = state->done + 1;
      const unsigned long long covers = state->asked;
      lock.unlock();
      const bool ok = FsyncFolder(fs, fd);
      lock.lock();
      state->running = false;
      state->done = covers;
      if (!ok) state->failed.emplace_back(from, covers);
      if (state->asked == state->done) states_.erase(id);
      changed_.notify_all();
    }
    // The first sync that began after this caller asked failed: the change
    // may be lost (a sync after a failed one proves nothing).
    for (const auto& range : state->failed)
      if (range.first <= ticket && ticket <= range.second) return false;
    return true;
  }

 private:
  struct State {
    unsigned long long asked = 0;
    unsigned long long done = 0;
    // The tickets of the syncs that failed (first, last).
    std::vector<std::pair<unsigned long long, unsigned long long>> failed;
    bool running = false;
  };
  std::mutex mutex_;
  std::condition_variable changed_;
  std::map<std::pair<dev_t, ino_t>, std::shared_ptr<State>> states_;
};

// Syncs the folder so that the rename itself survives a crash. File
// systems that cannot sync a folder say EINVAL or ENOTSUP; that is no
// failure.
bool SyncFolderFd(FileSystem* fs, int fd) {
  static FolderSyncs* syncs = new FolderSyncs();
  return syncs->Sync(fs, fd);
}

// The lock a writer holds on its temporary from its creation until it is
// renamed or removed, on a descriptor of its own (the writing one is
// closed before the rename): a sweep, of this process or another, leaves
// a held temporary alone. None when the lock cannot be had.
UniqueFd HoldTemporary(int fd) {
  UniqueFd hold(fcntl(fd, F_DUPFD_CLOEXEC, 0));
  if (hold.ok() && flock(hold.get(), LOCK_EX | LOCK_NB) != 0) hold.Reset();
  return hold;
}

// Fills the new temporary `fd`, syncs and closes it. False with the
// error in `err` when any step failed (the descriptor is closed anyway).
bool FillAndClose(FileSystem* fs, int fd, const AtomicFile::Filler& fill, const AtomicFileOptions& options,
                  int* err) {
  bool ok = true;
  if (options.exactMode && fchmod(fd, options.mode) != 0) {
    ok = false;
    *err = errno;
  }
  if (ok) {
    ok = fill(fd);
    *err = errno;
  }
  if (ok && fs->Fsync(fd) != 0) {
    ok = false;
    *err = errno;
  }
  // A failed close can mean lost data on some file systems.
  if (fs->Close(fd) != 0 && ok) {
    ok = false;
    *err = errno;
  }
  return ok;
}

// Creates a fresh temporary of `name` in the folder `folder`, fills,
// syncs and closes it; its name in `temp`. On false nothing is left and
// errno holds the cause.
bool StageAtImpl(WriteFolder folder, const std::string& name, const AtomicFile::Filler& fill,
                 const AtomicFileOptions& options, std::string* temp, UniqueFd* held) {
  if (folder.fd() < 0 || !EntryName::Accepts(name)) {
    LOG4CXX_WARN(Logger(), "not a file name: '" << name << "'");
    errno = EINVAL;
    return false;
  }
  FileSystem* fs = CurrentFileSystem();
  int fd = -1;
  for (unsigned attempt = 0; attempt < Limits::kMaxTempNameAttempts && fd < 0; ++attempt) {
    *temp = TempLeaf(name, attempt);
    fd = fs->OpenAt(folder, EntryName::Of(*temp), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, options.mode);
    if (fd < 0 && errno != EEXIST) break;
  }
  if (fd < 0) {
    const int err = errno;
    Warn("cannot create temporary file for", name, err);
    errno = err;
    return false;
  }
  UniqueFd hold = HoldTemporary(fd);
  int err = 0;
  if (FillAndClose(fs, fd, fill, options, &err)) {
    if (held != nullptr) *held = std::move(hold);
    return true;
  }
  fs->UnlinkAt(folder, EntryName::Of(*temp));
  Warn("cannot write", name, err == 0 ? EIO : err);
  errno = err == 0 ? EIO : err;
  return false;
}

bool WriteAtImpl(WriteFolder folder, const EntryName& name, const AtomicFile::Filler& fill,
                 const AtomicFileOptions& options) {
  std::string temp;
  UniqueFd held;
  if (!StageAtImpl(folder, name.str(), fill, options, &temp, &held)) return false;
  FileSystem* fs = CurrentFileSystem();
  const EntryName staged = EntryName::Of(temp);
  if (fs->RenameAt(folder, staged, folder, name, options.replace ? 0 : RENAME_NOREPLACE) != 0) {
    const int err = errno;
    fs->UnlinkAt(folder, staged);
    Warn("cannot write", name.str(), err);
    errno = err;
    return false;
  }
  return SyncFolderFd(fs, folder.fd());
}

// The options of a copy of the open file `in` (its permission bits), with
// `in` read from its start; false (errno) when it cannot be copied.
bool CopyOptions(int in, const std::string& name, bool replace, AtomicFileOptions* options) {
  struct stat st;
  int err = fstat(in, &st) != 0 ? errno : S_ISDIR(st.st_mode) ? EISDIR : 0;
  if (err == 0 && lseek(in, 0, SEEK_SET) < 0) err = errno;
  if (err != 0) {
    Warn("cannot copy to", name, err);
    errno = err;
    return false;
  }
  // Like the toolkit's copy: the source's permission bits, no set-id bits.
  options->mode = st.st_mode & 0777;
  options->exactMode = true;
  options->replace = replace;
  return true;
}

}  // namespace

bool SyncFolder(const std::string& folder) {
  FileSystem* fs = CurrentFileSystem();
  int fd = fs->OpenForReading(folder.c_str(), ReadOpen::Folder);
  if (fd < 0) {
    Warn("cannot open folder", folder, errno);
    return false;
  }
  const bool ok = SyncFolderFd(fs, fd);
  fs->Close(fd);
  return ok;
}

bool IsOwnFile(const struct stat& file) {
  return S_ISREG(file.st_mode) && file.st_uid == geteuid() && file.st_nlink == 1;
}

bool AtomicFile::WriteAt(WriteFolder folder, const EntryName& name, const void* data, size_t length,
                         const AtomicFileOptions& options) {
  if (data == nullptr && length > 0) return false;
  return WriteAtImpl(
      folder, name, [data, length](int fd) { return WriteAll(CurrentFileSystem(), fd, data, length); },
      options);
}

bool AtomicFile::WriteAtWith(WriteFolder folder, const EntryName& name, const Filler& fill,
                             const AtomicFileOptions& options) {
  if (!fill) return false;
  return WriteAtImpl(folder, name, fill, options);
}

bool AtomicFile::CopyFromAt(int in, WriteFolder folder, const EntryName& name, bool replace, const StopToken& stop) {
  if (in < 0) return false;
  FileSystem* fs = CurrentFileSystem();
  AtomicFileOptions options;
  if (!CopyOptions(in, name.str(), replace, &options)) return false;
  return WriteAtImpl(
      folder, name, [fs, in, &stop](int out) { return fs->CopyData(in, out, stop); }, options);
}

bool AtomicFile::StageAt(WriteFolder folder, const std::string& name, const Filler& fill, const AtomicFileOptions& options,
                         std::string* staged, UniqueFd* held) {
  return fill && StageAtImpl(folder, name, fill, options, staged, held);
}

bool AtomicFile::StageCopyAt(int in, WriteFolder folder, const std::string& name, std::string* staged,
                             const StopToken& stop, UniqueFd* held) {
  if (in < 0) return false;
  FileSystem* fs = CurrentFileSystem();
  AtomicFileOptions options;
  if (!CopyOptions(in, name, false, &options)) return false;
  return StageAtImpl(
      folder, name, [fs, in, &stop](int out) { return fs->CopyData(in, out, stop); }, options, staged,
      held);
}

bool AtomicFile::IsStaleTemporaryAt(int folderFd, const char* name, struct stat* found,
                                    const ServiceFiles& own) {
  // A document in the middle of its removal may carry such a name too.
  if (name == nullptr || !IsTemporaryName(wxString(name, wxConvFile)) || OpenedFile::IsRemovalName(name)) return false;
  if (fstatat(folderFd, name, found, AT_SYMLINK_NOFOLLOW) != 0 || !IsOwnFile(*found)) return false;
  // A regular file is identified first: a link to one of the service's
  // files under such a name is never opened (nor taken for stale).
  NamedOpen named = NamedOpen::Failed;
  UniqueFd file(S_ISREG(found->st_mode) ? OpenForReading(folderFd, name, own, &named)
                                        : UniqueFd(CurrentFileSystem()->OpenForReadingAt(
                                              folderFd, EntryName::Of(name), ReadOpen::NoFollowNoWait)));
  if (named == NamedOpen::Own) return false;
  if (file.ok()) {
    struct stat opened;
    if (fstat(file.get(), &opened) != 0 || opened.st_dev != found->st_dev || opened.st_ino != found->st_ino)
      return false;
    // Its writer still runs.
    if (flock(file.get(), LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK) return false;
  } else if (errno != EACCES) {
    // (One the service user may not read cannot tell; it goes as before.)
    return false;
  }
  return true;
}

bool AtomicFile::SyncFolderAt(int folderFd) { return SyncFolderFd(CurrentFileSystem(), folderFd); }

bool AtomicFile::SyncFolderSoon(int folderFd) {
  struct stat folder {};
  if (DeferredFolderSyncs::Current() == nullptr || fstat(folderFd, &folder) != 0) {
    const bool ok = SyncFolderAt(folderFd);
    DeferredFolderSyncs::NoteSync(ok);
    return ok;
  }
  return SyncFolderSoon(folderFd, folder.st_dev, folder.st_ino);
}

bool AtomicFile::SyncFolderSoon(int folderFd, dev_t device, ino_t inode) {
  DeferredFolderSyncs* later = DeferredFolderSyncs::Current();
  if (later == nullptr) {
    const bool ok = SyncFolderAt(folderFd);
    DeferredFolderSyncs::NoteSync(ok);
    return ok;
  }
  later->Add(folderFd, device, inode);
  return true;
}

bool AtomicFile::IsTemporaryName(const wxString& name) {
  if (!name.StartsWith(".")) return false;
  if (name.EndsWith(kTempSuffix) && name.Find(kTempMarker) != wxNOT_FOUND) return true;
  // The document library's writer.
  static const size_t kLibraryRandom = 12;
  const size_t at = name.rfind(".tmp-");
  if (at == wxString::npos || at == 0 || name.length() != at + 5 + kLibraryRandom) return false;
  for (size_t i = at + 5; i < name.length(); ++i) {
    const wxUniChar c = name[i];
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

}  // namespace Tollomar
