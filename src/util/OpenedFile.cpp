#include "util/OpenedFile.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <sys/random.h>
#include <unistd.h>

#include <cstring>
#include <system_error>

#include "logging/LogText.h"
#include "util/AtomicFile.h"
#include "util/BeneathPath.h"
#include "util/FileSystem.h"
#include "util/Limits.h"
#include "util/Logging.h"
#include "util/OwnEntries.h"
#include "util/ServiceFiles.h"
#include "util/TreeFolder.h"

namespace Tollomar {

namespace {

log4cxx::LoggerPtr Logger() {
  static log4cxx::LoggerPtr logger = GetClassLogger("OpenedFile");
  return logger;
}

const char kRemovalPrefix[] = ".tol-rm-";
// Prefix, eight hex digits, "-".
const size_t kRemovalHead = sizeof kRemovalPrefix - 1 + 9;

// ".tol-rm-<8 hex>-<name>"; empty when the name is too long for it.
std::string RemovalName(const std::string& name) {
  if (name.size() + kRemovalHead > Tollomar::Limits::kMaxFileNameBytes) return std::string();
  unsigned int random = 0;
  if (getrandom(&random, sizeof random, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof random))
    random = static_cast<unsigned int>(getpid()) * 2654435761U ^ static_cast<unsigned int>(clock());
  char head[32];
  snprintf(head, sizeof head, "%s%08x-", kRemovalPrefix, random);
  return head + name;
}

// A read lease on an opened file, held for the object's life. Refused
// (EAGAIN) exactly while another process has the file open for writing:
// that is the probe at the open, where it is let go at once. Held from the
// last check of a file to the rename or removal that follows it (never
// over a copy), it makes another process's open for writing wait until it
// is let go, so no write falls between the two. Not granted at all for a
// file of another user without CAP_LEASE or on some file systems, where
// the checks alone have to do. A lease break is announced with SIGURG,
// which is ignored, instead of the default SIGIO, which would end the
// process.
class WriteBarrier {
 public:
  explicit WriteBarrier(int fd) : fd_(fd) {
    if (fcntl(fd_, F_SETSIG, SIGURG) != 0) return;
    held_ = fcntl(fd_, F_SETLEASE, F_RDLCK) == 0;
    beingWritten_ = !held_ && errno == EAGAIN;
  }
  ~WriteBarrier() {
    if (held_) fcntl(fd_, F_SETLEASE, F_UNLCK);
  }
  WriteBarrier(const WriteBarrier&) = delete;
  WriteBarrier& operator=(const WriteBarrier&) = delete;

  bool beingWritten() const { return beingWritten_; }
  bool held() const { return held_; }

 private:
  int fd_;
  bool held_ = false;
  bool beingWritten_ = false;
};

}  // namespace

OpenedFile::OpenResult OpenedFile::Open(int rootFd, const std::string& folder, const std::string& name,
                                        const FileIdentity& expected, bool probeLease,
                                        const ServiceFiles& own) {
  Close();
  error_ = 0;
  UniqueFd dir(OpenBeneath(rootFd, folder, ReadOpen::Folder));
  if (!dir.ok()) {
    error_ = errno;
    return errno == ENOENT || errno == ELOOP || errno == ENOTDIR || errno == EXDEV ? OpenResult::Gone
                                                                                   : OpenResult::Failed;
  }
  if (name.empty() || name.find('/') != std::string::npos || name == "." || name == "..") {
    error_ = EINVAL;
    return OpenResult::Failed;
  }
  // Identified before it is opened (never one of the service's files),
  // non-blocking: a FIFO put in the document's place must not hold the
  // opener until someone writes to it.
  NamedOpen named = NamedOpen::Failed;
  struct stat info {};
  UniqueFd file(OpenForReading(dir.get(), name, own, &named, &info));
  if (!file.ok()) {
    error_ = named == NamedOpen::Own ? EPERM : errno;
    if (named == NamedOpen::Gone) return OpenResult::Gone;
    if (named == NamedOpen::Own) return OpenResult::Own;
    if (named == NamedOpen::NotRegular) return OpenResult::NotRegular;
    return OpenResult::Failed;
  }
  const FileIdentity opened = FileIdentity::FromStat(info);
  if (!opened.regular) return OpenResult::NotRegular;
  if (expected.exists && !opened.Same(expected)) return OpenResult::Changed;
  bool leased = false;
  if (probeLease) {
    const WriteBarrier probe(file.get());
    if (probe.beingWritten()) return OpenResult::BeingWritten;
    leased = probe.held();
  }
  folder_ = std::move(dir);
  file_ = std::move(file);
  name_ = name;
  entry_ = name;
  displaced_ = false;
  identity_ = opened;
  refuseWriters_ = probeLease;
  ownEntries_ = OwnEntries::Covering(rootFd);
  leased_ = leased;
  return OpenResult::Opened;
}

void OpenedFile::Close() {
  file_.Reset();
  folder_.Reset();
  name_.clear();
  entry_.clear();
  displaced_ = false;
  identity_ = FileIdentity();
  refuseWriters_ = false;
  ownEntries_.reset();
  leased_ = false;
}

std::string OpenedFile::ContentPath() const {
  static const bool proc = access("/proc/self/fd", X_OK) == 0;
  if (!proc || !file_.ok()) return std::string();
  return "/proc/self/fd/" + std::to_string(file_.get());
}

bool OpenedFile::Unchanged() const {
  if (!file_.ok()) return false;
  if (!FileIdentity::OfFd(file_.get()).Same(identity_)) return false;
  return FileIdentity::At(folder_.get(), entry_.c_str()).Same(identity_);
}

OpenedFile::Outcome OpenedFile::Remove(const std::function<void()>& ifKeptLater) {
  if (!file_.ok()) return Outcome::Changed;
  FileSystem* fs = CurrentFileSystem();
  std::string removal;
  {
    const WriteBarrier barrier(file_.get());
    if ((refuseWriters_ && barrier.beingWritten()) || !Unchanged()) return Outcome::Changed;
    removal = RemovalName(name_);
    if (removal.empty()) {
      // No room for a removal name: the check just made has to do.
      if (fs->UnlinkAt(WriteFolder(folder_.get()), EntryName::Of(entry_)) == 0) return Outcome::Done;
      error_ = errno;
      return errno == ENOENT ? Outcome::Changed : Outcome::Failed;
    }
  }
  // Recorded first, on disk: a kill or power cut between the two steps
  // leaves a name the next start knows to be the service's. A name the
  // next start would not know is never made: the removal fails instead.
  if (!ownEntries_->Note(folder_.get(), removal, file_.get())) {
    error_ = errno != 0 ? errno : EIO;
    return Outcome::Failed;
  }
  // Inside a pass the rename waits for a sync of the record that covers
  // the notes of every removal made meanwhile.
  DeferredRemovals* later = ifKeptLater ? DeferredRemovals::Current() : nullptr;
  if (later != nullptr) {
    std::unique_ptr<OpenedFile> copy = Duplicate();
    if (copy && later->Queue(std::move(copy), removal, ifKeptLater)) return Outcome::Done;
  }
  if (!ownEntries_->Sync()) {
    error_ = EIO;
    ownEntries_->Forget(folder_.get(), removal);
    return Outcome::Failed;
  }
  return RemoveAs(removal, later, ifKeptLater, DeferredFolderSyncs::Watched());
}

OpenedFile::Outcome OpenedFile::RemoveAs(const std::string& removal, DeferredRemovals* later,
                                         const std::function<void()>& ifKept,
                                         const std::shared_ptr<const FolderSyncOutcome>& placed) {
  FileSystem* fs = CurrentFileSystem();
  {
    const WriteBarrier barrier(file_.get());
    if ((refuseWriters_ && barrier.beingWritten()) || !Unchanged()) {
      ownEntries_->Forget(folder_.get(), removal);
      return Outcome::Changed;
    }
    if (fs->RenameAt(WriteFolder(folder_.get()), EntryName::Of(entry_), WriteFolder(folder_.get()), EntryName::Of(removal), RENAME_NOREPLACE) != 0) {
      error_ = errno;
      ownEntries_->Forget(folder_.get(), removal);
      return error_ == ENOENT ? Outcome::Changed : Outcome::Failed;
    }
  }
  // Whatever the entry named at the rename is now under the removal name,
  // where no writer of the folder looks for it. (The rename itself moved
  // its change time on.)
  const FileIdentity renamed = FileIdentity::At(folder_.get(), removal.c_str());
  if (!renamed.SameAfterRename(identity_)) {
    PutBack(WriteFolder(folder_.get()), removal.c_str(), false);
    return Outcome::Changed;
  }
  const std::string left = entry_;
  if (later != nullptr && later->Add(folder_.get(), removal, renamed, ownEntries_,
                                     IsRemovalName(left.c_str()) ? left : std::string(), ifKept, placed))
    return Outcome::Done;
  if (placed != nullptr) {
    // The placements it follows are on disk first, or it stays.
    FlushDeferredFolderSyncs();
    if (placed->Failed()) {
      error_ = EIO;
      PutBack(WriteFolder(folder_.get()), removal.c_str(), true);
      return Outcome::Failed;
    }
  }
  if (fs->UnlinkAt(WriteFolder(folder_.get()), EntryName::Of(removal)) != 0) {
    error_ = errno;
    PutBack(WriteFolder(folder_.get()), removal.c_str(), true);
    return Outcome::Failed;
  }
  ownEntries_->Forget(folder_.get(), removal);
  if (IsRemovalName(left.c_str())) ownEntries_->Forget(folder_.get(), left);
  return Outcome::Done;
}

std::unique_ptr<OpenedFile> OpenedFile::Duplicate() const {
  std::unique_ptr<OpenedFile> copy(new OpenedFile());
  copy->folder_.Reset(fcntl(folder_.get(), F_DUPFD_CLOEXEC, 0));
  copy->file_.Reset(fcntl(file_.get(), F_DUPFD_CLOEXEC, 0));
  if (!copy->folder_.ok() || !copy->file_.ok()) return nullptr;
  copy->name_ = name_;
  copy->entry_ = entry_;
  copy->displaced_ = displaced_;
  copy->identity_ = identity_;
  copy->refuseWriters_ = refuseWriters_;
  copy->leased_ = leased_;
  copy->ownEntries_ = ownEntries_;
  return copy;
}

OpenedFile::Outcome OpenedFile::MoveTo(TreeFolder& to, const std::string& target, bool replace,
                                       const StopToken& stop, FileIdentity* placed, bool* sourceKept) {
  *sourceKept = false;
  if (!to.ok() || target.empty() || target.find('/') != std::string::npos) {
    error_ = EINVAL;
    return Outcome::Failed;
  }
  // A file with other links stays theirs: the destination gets a file of
  // its own.
  if (identity_.links > 1) {
    if (!Unchanged()) return Outcome::Changed;
    return CopyAndRemove(to, target, replace, stop, placed, sourceKept);
  }
  FileSystem* fs = CurrentFileSystem();
  // An earlier file goes aside first, under a name a kill leaves visible,
  // so that the move can be undone whole. Without one, the look under the
  // lease below is the only one needed: a change it misses, none before
  // it would have seen.
  const FileIdentity earlier = to.Entry(target);
  std::string aside;
  if (earlier.exists) {
    if (!Unchanged()) return Outcome::Changed;
    error_ = !replace ? EEXIST : earlier.directory ? EISDIR : 0;
    if (error_ != 0) return Outcome::Failed;
    if (!to.SetAside(target, &aside, false)) {
      error_ = to.error() != 0 ? to.error() : EEXIST;
      return Outcome::Failed;
    }
  }
  const auto earlierBack = [&] {
    if (!aside.empty() && fs->RenameAt(to.folder(), EntryName::Of(aside), to.folder(), EntryName::Of(target), RENAME_NOREPLACE) != 0)
      LOG4CXX_ERROR(Logger(), "An earlier file stays under its dated name: " << Logging::EscapedUtf8(to.PathOf(aside)));
  };
  int renamed;
  {
    const WriteBarrier barrier(file_.get());
    if ((refuseWriters_ && barrier.beingWritten()) || !Unchanged()) {
      earlierBack();
      return Outcome::Changed;
    }
    renamed = fs->RenameAt(WriteFolder(folder_.get()), EntryName::Of(entry_), to.folder(), EntryName::Of(target), RENAME_NOREPLACE);
    if (renamed != 0) error_ = errno;
  }
  if (renamed != 0) {
    earlierBack();
    if (error_ == ENOENT) return Outcome::Changed;
    if (error_ == EEXIST) return Outcome::Failed;
    // Another file system, or a folder the source may not leave: a whole
    // copy, then the entry goes.
    return CopyAndRemove(to, target, replace, stop, placed, sourceKept);
  }
  const FileIdentity at = FileIdentity::At(to.fd(), target.c_str());
  const bool itself = at.SameAfterRename(identity_);
  // Another file renamed over the entry just before, or a folder moved
  // away once it was opened: the file goes back, the earlier one too.
  if (!itself || !to.InPlace()) {
    PutBack(to.folder(), target.c_str(), itself);
    earlierBack();
    if (!itself) return Outcome::Changed;
    error_ = ESTALE;
    return Outcome::Failed;
  }
  // One rename: the document stood whole at one of its names throughout.
  // A sync made now that failed may lose it: it goes back, as above.
  if (!to.SyncSoon()) {
    PutBack(to.folder(), target.c_str(), true);
    earlierBack();
    error_ = EIO;
    return Outcome::Failed;
  }
  // Left a removal name it waited under: that name is the service's no more.
  if (IsRemovalName(entry_.c_str())) ownEntries_->Forget(folder_.get(), entry_);
  if (!aside.empty() && FileIdentity::At(to.fd(), aside.c_str()).SameFile(earlier))
    fs->UnlinkAt(to.folder(), EntryName::Of(aside));
  if (placed != nullptr) *placed = at;
  return Outcome::Done;
}

OpenedFile::Outcome OpenedFile::CopyAndRemove(TreeFolder& to, const std::string& target, bool replace,
                                              const StopToken& stop, FileIdentity* placed, bool* sourceKept) {
  FileSystem* fs = CurrentFileSystem();
  FileIdentity copy;
  if (!file_.ok() || !to.CopyIn(file_.get(), target, replace, stop, &copy)) {
    error_ = file_.ok() ? to.error() : EBADF;
    return Outcome::Failed;
  }
  const Outcome removed = Remove();
  if (removed == Outcome::Changed) {
    if (FileIdentity::At(to.fd(), target.c_str()).SameFile(copy)) fs->UnlinkAt(to.folder(), EntryName::Of(target));
    return Outcome::Changed;
  }
  if (placed != nullptr) *placed = copy;
  *sourceKept = removed == Outcome::Failed;
  return Outcome::Done;
}

bool OpenedFile::CopyTo(TreeFolder& to, const std::string& target, bool replace,
                        const StopToken& stop) const {
  return file_.ok() && to.ok() && to.CopyIn(file_.get(), target, replace, stop);
}

OpenedFile::Outcome OpenedFile::ReplaceWith(const TreeFolder& to, WriteFolder fromFolder, const std::string& from,
                                            const StopToken& stop, FileIdentity* placed) {
  if (!file_.ok() || !to.ok() || from.empty() || !to.identity().SameFile(FileIdentity::OfFd(folder_.get()))) {
    error_ = EINVAL;
    return Outcome::Failed;
  }
  const Outcome outcome = Exchange(to, fromFolder, from, placed);
  if (outcome != Outcome::Failed || error_ != EXDEV) return outcome;
  // Another file system (or mount): a whole copy staged in the folder
  // first, outside the lease, which is never held over a copy.
  FileSystem* fs = CurrentFileSystem();
  std::string staged;
  UniqueFd held;
  if (!to.Stage(fromFolder, from, &staged, stop, &held)) {
    error_ = errno;
    return Outcome::Failed;
  }
  const FileIdentity copy = FileIdentity::At(to.fd(), staged.c_str());
  const Outcome staging = Exchange(to, to.folder(), staged, placed);
  if (staging == Outcome::Done) {
    if (fs->UnlinkAt(fromFolder, EntryName::Of(from)) != 0 && errno != ENOENT)
      LOG4CXX_WARN(Logger(), "A work file stays after its copy replaced a document");
  } else if (FileIdentity::At(to.fd(), staged.c_str()).SameFile(copy)) {
    fs->UnlinkAt(to.folder(), EntryName::Of(staged));
  }
  return staging;
}

OpenedFile::Outcome OpenedFile::Exchange(const TreeFolder& to, WriteFolder fromFolder, const std::string& from,
                                         FileIdentity* placed) {
  FileSystem* fs = CurrentFileSystem();
  bool exchanged = false;
  int renamed;
  {
    const WriteBarrier barrier(file_.get());
    if ((refuseWriters_ && barrier.beingWritten()) || displaced_ || !Unchanged()) return Outcome::Changed;
    renamed = fs->RenameAt(fromFolder, EntryName::Of(from), to.folder(), EntryName::Of(name_), RENAME_EXCHANGE);
    exchanged = renamed == 0;
    // A file system that cannot exchange: the rename right after the check.
    if (renamed != 0 && (errno == EINVAL || errno == ENOSYS || errno == ENOTSUP || errno == EOPNOTSUPP))
      renamed = fs->RenameAt(fromFolder, EntryName::Of(from), to.folder(), EntryName::Of(name_), 0);
    if (renamed != 0) error_ = errno;
  }
  if (renamed != 0) {
    if (error_ == ENOENT && !to.Entry(name_).exists) return Outcome::Changed;
    return Outcome::Failed;
  }
  if (exchanged) {
    // What left the entry must be the opened file, and the folder must
    // still be where it was checked; otherwise both go back.
    const bool wasDocument = FileIdentity::At(fromFolder.fd(), from.c_str()).SameAfterRename(identity_);
    const bool inPlace = wasDocument && to.InPlace();
    if (!inPlace) {
      if (fs->RenameAt(fromFolder, EntryName::Of(from), to.folder(), EntryName::Of(name_), RENAME_EXCHANGE) != 0)
        LOG4CXX_ERROR(Logger(), "A replaced document cannot be put back (" << errno << ")");
      if (!wasDocument) return Outcome::Changed;
      error_ = ESTALE;
      return Outcome::Failed;
    }
  }
  // The replaced document goes only once the exchange is on disk; a
  // failed sync may lose it, so it is exchanged back.
  if (!to.Sync()) {
    error_ = EIO;
    if (exchanged && fs->RenameAt(fromFolder, EntryName::Of(from), to.folder(), EntryName::Of(name_), RENAME_EXCHANGE) != 0)
      LOG4CXX_ERROR(Logger(), "A replaced document cannot be put back (" << errno << ")");
    else if (exchanged)
      Moved(name_);
    return Outcome::Failed;
  }
  if (exchanged && fs->UnlinkAt(fromFolder, EntryName::Of(from)) != 0)
    LOG4CXX_WARN(Logger(), "A replaced document stays under its work name (" << errno << ")");
  if (placed != nullptr) *placed = to.Entry(name_);
  return Outcome::Done;
}

void OpenedFile::PutBack(WriteFolder fromFolder, const char* from, bool itself) {
  FileSystem* fs = CurrentFileSystem();
  const bool underRemovalName = fromFolder.fd() == folder_.get() && IsRemovalName(from);
  // Only to a free name: a file that took it meanwhile is newer.
  if (fs->RenameAt(fromFolder, EntryName::Of(from), WriteFolder(folder_.get()), EntryName::Of(name_), RENAME_NOREPLACE) == 0) {
    if (underRemovalName) ownEntries_->Forget(folder_.get(), from);
    if (itself) Moved(name_);
    return;
  }
  const bool taken = errno == EEXIST;
  // The file that waits is recorded as what it is: another one than the
  // document may have taken the removal name.
  const UniqueFd waiting(
      fs->OpenForReadingAt(fromFolder.fd(), EntryName::Of(from), ReadOpen::Name | ReadOpen::NoFollow));
  std::string waitsAs = from;
  if (underRemovalName) {
    if (waiting.ok()) ownEntries_->Note(folder_.get(), from, waiting.get());
    ownEntries_->Sync();
  } else {
    waitsAs = RemovalName(name_);
    // Its hidden name only once the record holds it on disk; else it stays
    // where it is.
    const bool recorded = !waitsAs.empty() && waiting.ok() &&
                          ownEntries_->Note(folder_.get(), waitsAs, waiting.get()) && ownEntries_->Sync();
    if (!recorded || fs->RenameAt(fromFolder, EntryName::Of(from), WriteFolder(folder_.get()), EntryName::Of(waitsAs), RENAME_NOREPLACE) != 0) {
      LOG4CXX_ERROR(Logger(),
                    "A file renamed over a document cannot be put back (" << (recorded ? errno : EIO) << ")");
      if (!waitsAs.empty()) ownEntries_->Forget(folder_.get(), waitsAs);
      return;
    }
  }
  if (!itself) {
    LOG4CXX_WARN(Logger(), "A file renamed over a document waits under a hidden name until its name is free");
    return;
  }
  Moved(waitsAs);
  if (!taken) {
    LOG4CXX_WARN(Logger(), "A document waits under a hidden name until it can be put back");
    return;
  }
  // Never back over the newer file at its name: its holder places it.
  LOG4CXX_WARN(Logger(), "A document whose name was taken meanwhile waits under a hidden name");
  displaced_ = true;
}

void OpenedFile::Moved(const std::string& entry) {
  entry_ = entry;
  // Only the service's rename moved its change time.
  const FileIdentity now = FileIdentity::At(folder_.get(), entry_.c_str());
  if (now.SameAfterRename(identity_) && FileIdentity::OfFd(file_.get()).Same(now)) identity_ = now;
}

bool OpenedFile::IsRemovalName(const char* name) {
  if (std::strncmp(name, kRemovalPrefix, sizeof kRemovalPrefix - 1) != 0) return false;
  const size_t length = std::strlen(name);
  return length > kRemovalHead && name[kRemovalHead - 1] == '-';
}

OpenedFile::Restore OpenedFile::RestoreRemoval(int folderFd, const char* removalName) {
  if (!IsRemovalName(removalName)) return Restore::NotOurs;
  // Only a name the service made for the file it still holds: any other
  // file of that look is a hidden file of someone else's.
  const std::shared_ptr<OwnEntries> owner = OwnEntries::Holding(folderFd, removalName);
  if (!owner || !FileIdentity::At(folderFd, removalName).regular) return Restore::NotOurs;
  const char* original = removalName + kRemovalHead;
  // Only to a free name: a file that took it meanwhile is newer.
  if (CurrentFileSystem()->RenameAt(WriteFolder(folderFd), EntryName::Of(removalName), WriteFolder(folderFd), EntryName::Of(original),
                                    RENAME_NOREPLACE) != 0)
    return errno == EEXIST ? Restore::NameTaken : Restore::Failed;
  owner->Forget(folderFd, removalName);
  LOG4CXX_INFO(Logger(), "A file left under a hidden removal name is back under its own name");
  return Restore::Restored;
}

std::string OpenedFile::OriginalName(const std::string& removalName) {
  return IsRemovalName(removalName.c_str()) ? removalName.substr(kRemovalHead) : std::string();
}

namespace {
thread_local DeferredRemovals* t_deferredRemovals = nullptr;
}  // namespace

DeferredRemovals::Active::Active(DeferredRemovals* removals) : previous_(t_deferredRemovals) {
  t_deferredRemovals = removals;
}

DeferredRemovals::Active::~Active() { t_deferredRemovals = previous_; }

DeferredRemovals* DeferredRemovals::Current() { return t_deferredRemovals; }

DeferredRemovals::~DeferredRemovals() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    ending_ = true;
  }
  wake_.notify_all();
  if (timer_.joinable()) timer_.join();
  Flush();
}

bool DeferredRemovals::Started() {
  if (timer_.joinable()) return true;
  // Without its thread nothing would bound the wait: not kept.
  try {
    timer_ = std::thread([this] { Watch(); });
  } catch (const std::system_error&) {
    return false;
  }
  return true;
}

bool DeferredRemovals::Queue(std::unique_ptr<OpenedFile> file, const std::string& removal,
                             std::function<void()> ifKept) {
  bool full;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (ending_ || !Started()) return false;
    if (syncs_ == nullptr) syncs_ = DeferredFolderSyncs::Current();
    if (queued_.empty()) firstQueued_ = std::chrono::steady_clock::now();
    queued_.push_back(Queued{std::move(file), removal, std::move(ifKept), DeferredFolderSyncs::Watched()});
    full = queued_.size() >= Tollomar::Limits::kMaxQueuedRemovals;
    if (queued_.size() == 1 || queued_.size() == kGathered) wake_.notify_all();
  }
  if (full) {
    // The committer does not keep up: this thread takes its share.
    std::vector<std::function<void()>> kept;
    Commit(&kept);
    Tell(kept);
  }
  return true;
}

bool DeferredRemovals::Add(int folderFd, const std::string& removal, const FileIdentity& file,
                           std::shared_ptr<OwnEntries> owner, const std::string& alsoForget,
                           std::function<void()> ifKept, std::shared_ptr<const FolderSyncOutcome> placed) {
  const FileIdentity folder = FileIdentity::OfFd(folderFd);
  if (!folder.exists) return false;
  const std::pair<dev_t, ino_t> id(folder.device, folder.inode);
  bool due = false;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // While it ends, only its own last flush adds: that flush unlinks it.
    if (!ending_ && !Started()) return false;
    if (folders_.count(id) == 0) {
      UniqueFd held(fcntl(folderFd, F_DUPFD_CLOEXEC, 0));
      if (!held.ok()) return false;
      folders_.emplace(id, std::move(held));
    }
    if (syncs_ == nullptr) syncs_ = DeferredFolderSyncs::Current();
    const auto now = std::chrono::steady_clock::now();
    const bool first = removals_.empty();
    if (first) oldest_ = now;
    removals_.push_back(
        Removal{id, removal, file, std::move(owner), alsoForget, std::move(ifKept), std::move(placed)});
    due = removals_.size() >= Tollomar::Limits::kMaxRemovalsAwaitingUnlink;
    if (first) wake_.notify_all();
  }
  if (due) {
    // Only the unlinks: a commit may be what added it.
    std::vector<std::function<void()>> kept;
    {
      std::lock_guard<std::mutex> flushing(flushing_);
      Unlink(&kept);
    }
    Tell(kept);
  }
  return true;
}

void DeferredRemovals::Watch() {
  std::unique_lock<std::mutex> lock(mutex_);
  while (!ending_) {
    if (!queued_.empty()) {
      // The removals of the next moments share the sync (and the notes
      // made while it runs share the next one).
      const auto due = firstQueued_ + kGatherFor;
      if (queued_.size() < kGathered && std::chrono::steady_clock::now() < due) {
        wake_.wait_until(lock, due);
        continue;
      }
      lock.unlock();
      std::vector<std::function<void()>> kept;
      Commit(&kept);
      Tell(kept);
      lock.lock();
      continue;
    }
    if (removals_.empty()) {
      wake_.wait(lock);
      continue;
    }
    // Never before the deadline: a wake-up ahead of it waits again.
    const auto deadline = oldest_ + kLongestWait;
    if (std::chrono::steady_clock::now() < deadline) {
      wake_.wait_until(lock, deadline);
      continue;
    }
    lock.unlock();
    Flush();
    lock.lock();
  }
}

void DeferredRemovals::Flush() {
  // Told once the locks are given up: a report may wait for locks of its
  // own.
  std::vector<std::function<void()>> kept;
  Commit(&kept);
  Tell(kept);
  kept.clear();
  {
    std::lock_guard<std::mutex> flushing(flushing_);
    Unlink(&kept);
  }
  Tell(kept);
  // Reports another thread took up before are told too.
  std::unique_lock<std::mutex> lock(mutex_);
  told_.wait(lock, [this] { return telling_ == 0; });
}

void DeferredRemovals::Taken(const std::vector<std::function<void()>>& kept) {
  if (kept.empty()) return;
  std::lock_guard<std::mutex> lock(mutex_);
  ++telling_;
}

void DeferredRemovals::Tell(const std::vector<std::function<void()>>& kept) {
  if (kept.empty()) return;
  for (const std::function<void()>& report : kept) report();
  std::lock_guard<std::mutex> lock(mutex_);
  --telling_;
  told_.notify_all();
}

void DeferredRemovals::Commit(std::vector<std::function<void()>>* kept) {
  std::lock_guard<std::mutex> committing(committing_);
  std::vector<Queued> due;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    due.swap(queued_);
  }
  if (due.empty()) return;
  // One sync of each record covers every note made before it.
  std::map<OwnEntries*, bool> synced;
  for (const Queued& queued : due) {
    OwnEntries* record = queued.file->ownEntries_.get();
    if (synced.count(record) == 0) synced[record] = record->Sync();
  }
  for (Queued& queued : due) {
    OpenedFile& file = *queued.file;
    if (!synced[file.ownEntries_.get()]) {
      // Not on disk: its name is not made; the file stays at its name.
      file.ownEntries_->Forget(file.folder_.get(), queued.removal);
      if (queued.ifKept) kept->push_back(queued.ifKept);
      continue;
    }
    const OpenedFile::Outcome outcome = file.RemoveAs(queued.removal, this, queued.ifKept, queued.placed);
    if (outcome == OpenedFile::Outcome::Changed) {
      LOG4CXX_INFO(Logger(), "A document changed before its removal: it stays for a later pass");
    } else if (outcome == OpenedFile::Outcome::Failed) {
      LOG4CXX_ERROR(Logger(),
                    "A removed document cannot be renamed for its removal (" << file.error() << ")");
      if (queued.ifKept) kept->push_back(queued.ifKept);
    }
  }
  Taken(*kept);
}

void DeferredRemovals::Unlink(std::vector<std::function<void()>>* kept) {
  std::vector<Removal> due;
  std::map<std::pair<dev_t, ino_t>, UniqueFd> folders;
  DeferredFolderSyncs* syncs;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    due.swap(removals_);
    folders.swap(folders_);
    syncs = syncs_;
  }
  if (due.empty()) return;
  // The placements made before these removals are on disk first (the
  // calling thread may be none of the pass's, the timer's).
  if (syncs != nullptr) syncs->Flush();
  FileSystem* fs = CurrentFileSystem();
  for (const Removal& removal : due) {
    const int folder = folders[removal.folder].get();
    const FileIdentity now = FileIdentity::At(folder, removal.name.c_str());
    if (!now.exists) {
      // Taken by someone else meanwhile: nothing of it is left to record.
      removal.owner->Forget(folder, removal.name);
      if (!removal.alsoForget.empty()) removal.owner->Forget(folder, removal.alsoForget);
      continue;
    }
    // A placement it follows may be lost (its folder's sync failed): the
    // document comes back, untold as signed, and the next pass settles it
    // as it would after a power cut.
    if (removal.placed != nullptr && removal.placed->Failed()) {
      if (OpenedFile::RestoreRemoval(folder, removal.name.c_str()) != OpenedFile::Restore::Restored) {
        LOG4CXX_WARN(Logger(), "A document whose result may not be on disk waits under a hidden name");
        continue;
      }
      if (!removal.alsoForget.empty()) removal.owner->Forget(folder, removal.alsoForget);
      LOG4CXX_WARN(Logger(), "A document whose result may not be on disk stays for the next pass");
      continue;
    }
    // Written meanwhile through a descriptor opened before (its change time
    // tells even when size and times were put back): a later pass takes it
    // as it is now.
    if (!now.Same(removal.file)) {
      if (OpenedFile::RestoreRemoval(folder, removal.name.c_str()) != OpenedFile::Restore::Restored)
        LOG4CXX_WARN(Logger(), "A document changed during its removal waits under a hidden name");
      continue;
    }
    if (fs->UnlinkAt(WriteFolder(folder), EntryName::Of(removal.name)) != 0) {
      // As a removal that failed at once: back under its name, and told.
      LOG4CXX_ERROR(Logger(), "A removed document cannot be unlinked (" << errno << ")");
      OpenedFile::RestoreRemoval(folder, removal.name.c_str());
      if (removal.ifKept) kept->push_back(removal.ifKept);
      continue;
    }
    removal.owner->Forget(folder, removal.name);
    if (!removal.alsoForget.empty()) removal.owner->Forget(folder, removal.alsoForget);
  }
  Taken(*kept);
}

}  // namespace Tollomar
