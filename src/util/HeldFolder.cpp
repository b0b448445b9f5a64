/*
 * Undoes single file placements through a duplicate of the folder's descriptor instead of a path.
 * PlacedFiles::Add records each file with a HeldFolder, and TakeBack runs that list through
 * RemoveIfSame. The descriptors come from one process-wide map in Share, which holds weak pointers
 * and so keeps no folder open by itself.
 */
#include "util/HeldFolder.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>

#include <iterator>
#include <map>
#include <mutex>
#include <utility>

#include "util/FileSystem.h"
#include "util/Logging.h"
#include "util/TreeFolder.h"

namespace Tollomar {

namespace {

log4cxx::LoggerPtr Logger() {
  static log4cxx::LoggerPtr logger = GetClassLogger("HeldFolder");
  return logger;
}

// The descriptor a holder of the folder has open already, or a new one.
// A folder held open keeps its inode, so device and inode name it.
std::shared_ptr<UniqueFd> Share(int fd, const FileIdentity& folder) {
  static std::mutex mutex;
  static std::map<std::pair<dev_t, ino_t>, std::weak_ptr<UniqueFd>> held;
  std::lock_guard<std::mutex> lock(mutex);
  for (auto it = held.begin(); it != held.end();) it = it->second.expired() ? held.erase(it) : std::next(it);
  std::weak_ptr<UniqueFd>& slot = held[{folder.device, folder.inode}];
  // The last holder may let go in another thread without this mutex, so the slot is tested and
  // taken in one step.
  if (std::shared_ptr<UniqueFd> shared = slot.lock()) return shared;
  auto shared = std::make_shared<UniqueFd>(fcntl(fd, F_DUPFD_CLOEXEC, 0));
  // On failure the slot stays empty, which counts as expired, so the next call sweeps it out.
  if (!shared->ok()) return nullptr;
  slot = shared;
  return shared;
}

}  // namespace

HeldFolder HeldFolder::Of(const TreeFolder& folder) {
  HeldFolder held;
  if (folder.ok()) held.fd_ = Share(folder.fd(), folder.identity());
  if (held.fd_) held.identity_ = folder.identity();
  return held;
}

bool HeldFolder::Is(const TreeFolder& folder) const {
  return fd_ != nullptr && folder.ok() && identity_.SameFile(folder.identity());
}

bool HeldFolder::RemoveIfSame(const std::string& name, const FileIdentity& expected) const {
  if (!fd_) return false;
  const FileIdentity now = FileIdentity::At(fd(), name.c_str());
  if (!now.exists) return true;
  if (!now.regular || !now.SameFile(expected)) return false;
  if (CurrentFileSystem()->UnlinkAt(WriteFolder(fd()), EntryName::Of(name)) == 0 || errno == ENOENT) return true;
  LOG4CXX_WARN(Logger(), "A file placed for a failed attempt cannot be taken back: " << name);
  return false;
}

bool HeldFolder::RenameBack(const std::string& from, const std::string& to, const FileIdentity& expected) const {
  if (!fd_) return false;
  if (!FileIdentity::At(fd(), from.c_str()).SameFile(expected)) return false;
  if (CurrentFileSystem()->RenameAt(WriteFolder(fd()), EntryName::Of(from), WriteFolder(fd()), EntryName::Of(to), RENAME_NOREPLACE) != 0) return false;
  // The result reports the rename alone; the outcome of this sync does not change it.
  CurrentFileSystem()->Fsync(fd());
  return true;
}

void PlacedFiles::Add(const TreeFolder& folder, const std::string& name, const FileIdentity& file) {
  if (!file.exists) return;
  // When the folder could not be held the entry is still added, so AllIn and TakeBack then give
  // false instead of overlooking the file.
  entries_.push_back(Entry{HeldFolder::Of(folder), name, file});
}

bool PlacedFiles::AllIn(const TreeFolder& folder) const {
  for (const Entry& entry : entries_)
    if (!entry.folder.Is(folder)) return false;
  return true;
}

bool PlacedFiles::TakeBack() const {
  bool none = true;
  // The call stands left of && so that one failure does not stop the rest: with results true,
  // false, true all three files are tried and `none` ends false.
  for (const Entry& entry : entries_) none = entry.folder.RemoveIfSame(entry.name, entry.file) && none;
  return none;
}

}  // namespace Tollomar
