#include "util/OwnEntries.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <set>
#include <utility>
#include <vector>

#include "util/AtomicFile.h"
#include "util/ExactInteger.h"
#include "util/FileSystem.h"
#include "util/FolderEntry.h"
#include "util/Limits.h"
#include "util/Logging.h"
#include "util/RecordField.h"
#include "util/SmallFile.h"
#include "util/UniqueFd.h"

namespace Tollomar {

const char OwnEntries::kFileName[] = "own-entries";

namespace {

log4cxx::LoggerPtr Logger() {
  static log4cxx::LoggerPtr logger = GetClassLogger("OwnEntries");
  return logger;
}

const char kHeader[] = "tollomar-own-entries 2\n";
// The older form: the same lines without their checksums.
const char kHeaderUnchecked[] = "tollomar-own-entries 1\n";

struct Root {
  dev_t device;
  ino_t inode;
  std::weak_ptr<OwnEntries> record;
};

// Every record of the process. Never destroyed: engines may let theirs go
// while the process ends.
struct Registry {
  std::mutex mutex;
  std::map<std::string, std::weak_ptr<OwnEntries>> homes;
  std::vector<Root> roots;
  std::shared_ptr<OwnEntries> memory;
};

Registry& TheRegistry() {
  static Registry* registry = new Registry();
  return *registry;
}

// The live home records. REQUIRES: the registry's mutex held.
std::vector<std::shared_ptr<OwnEntries>> LiveHomes(Registry& registry) {
  std::vector<std::shared_ptr<OwnEntries>> live;
  for (auto it = registry.homes.begin(); it != registry.homes.end();) {
    if (std::shared_ptr<OwnEntries> record = it->second.lock()) {
      live.push_back(record);
      ++it;
    } else {
      it = registry.homes.erase(it);
    }
  }
  return live;
}

// The identity at `words[*at]` in the one form of identities (a folder's
// when `directory`), or, in a record of an earlier version (`earlier`),
// device and inode as two words (taken for a file unless `directory`);
// `*at` moves past it. False for damage.
bool ReadIdentity(const std::vector<std::string>& words, bool earlier, bool directory, size_t* at,
                  FileIdentity* id) {
  FileIdentity read;
  if (!earlier) {
    if (!FileIdentity::FromRecord(words[*at], &read) || !read.exists || (directory && !read.directory))
      return false;
    *at += 1;
  } else {
    if (!FileIdentity::FromDeviceInode(words[*at], words[*at + 1], directory, &read)) return false;
    *at += 2;
  }
  *id = read;
  return true;
}

// CRC-32 (IEEE 802.3) of `text`.
uint32_t Crc32(const std::string& text) {
  static const std::array<uint32_t, 256> table = [] {
    std::array<uint32_t, 256> made{};
    for (uint32_t n = 0; n < 256; ++n) {
      uint32_t c = n;
      for (int k = 0; k < 8; ++k) c = (c & 1) != 0 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      made[n] = c;
    }
    return made;
  }();
  uint32_t crc = 0xFFFFFFFFu;
  for (const unsigned char byte : text) crc = table[(crc ^ byte) & 0xFFu] ^ (crc >> 8);
  return crc ^ 0xFFFFFFFFu;
}

// A line of the record: its checksum, then `body`.
std::string Checked(const std::string& body) {
  char sum[9];
  std::snprintf(sum, sizeof sum, "%08x", Crc32(body));
  return std::string(sum) + ' ' + body + '\n';
}

// The body of a checked line; false when its checksum is not right.
bool Unchecked(const std::string& line, std::string* body) {
  if (line.size() < 10 || line[8] != ' ') return false;
  unsigned long long sum = 0;
  if (!ParseDigits(line.substr(0, 8), 16, 0xFFFFFFFFull, &sum)) return false;
  *body = line.substr(9);
  return static_cast<uint32_t>(sum) == Crc32(*body);
}

// The birth time of the entry `name` of `at` (no link followed; "" for
// `at` itself), in nanoseconds since the epoch; 0 where it is not known.
int64_t BornAt(int at, const char* name) {
  struct statx sx;
  const int flags = AT_SYMLINK_NOFOLLOW | (name[0] == '\0' ? AT_EMPTY_PATH : 0);
  if (statx(at, name, flags, STATX_BTIME, &sx) != 0 || (sx.stx_mask & STATX_BTIME) == 0) return 0;
  return static_cast<int64_t>(sx.stx_btime.tv_sec) * 1000000000 + sx.stx_btime.tv_nsec;
}

// Either birth time not known, or both the same.
bool SameBirth(int64_t noted, int64_t now) { return noted == 0 || now == 0 || noted == now; }
// Either file handle not known, or both the same.
bool SameHandle(const std::string& noted, const std::string& now) {
  return noted.empty() || now.empty() || noted == now;
}

// The record whole; false, with why not, when it cannot be read whole
// (never taken for empty: what it holds is not known). The caller tells.
bool ReadAll(const std::string& path, std::string* text, std::string* why) {
  switch (ReadSmallFile(path, static_cast<size_t>(Tollomar::Limits::kMaxOwnEntriesBytes),
                        SmallFileOwner::Anyone, text)) {
    case SmallFileResult::Read:
    case SmallFileResult::Missing:
      return true;
    case SmallFileResult::TooLarge:
      *why = "The own-entries record is larger than the " +
             std::to_string(Tollomar::Limits::kMaxOwnEntriesBytes / (1024 * 1024)) +
             " MiB it may hold and cannot be read";
      return false;
    default:
      *why = "The own-entries record cannot be read";
      return false;
  }
}

// Calls `visit` with each folder of the tree of `rootFd` (the root first,
// then its subfolders, none through a link, at most 64 levels below it)
// and its path below the root, until it returns false.
void WalkFolders(int rootFd, const std::function<bool(int folderFd, const std::string& below)>& visit) {
  struct Level {
    UniqueFd fd;
    std::string path;
    int depth;
  };
  std::vector<Level> folders;
  folders.push_back(Level{UniqueFd(fcntl(rootFd, F_DUPFD_CLOEXEC, 0)), std::string(), 0});
  while (!folders.empty()) {
    Level level = std::move(folders.back());
    folders.pop_back();
    if (!level.fd.ok()) continue;
    if (!visit(level.fd.get(), level.path)) return;
    if (level.depth >= Limits::kMaxFolderDepth) continue;
    const int listing = fcntl(level.fd.get(), F_DUPFD_CLOEXEC, 0);
    DIR* dir = listing >= 0 ? fdopendir(listing) : nullptr;
    if (dir == nullptr) {
      if (listing >= 0) close(listing);
      continue;
    }
    while (struct dirent* entry = readdir(dir)) {
      if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) continue;
      if (entry->d_type != DT_DIR && entry->d_type != DT_UNKNOWN) continue;
      UniqueFd sub(
          CurrentFileSystem()->OpenForReadingAt(level.fd.get(), EntryName::Of(entry->d_name),
                                                ReadOpen::Folder | ReadOpen::NoFollow | ReadOpen::NoWait));
      if (!sub.ok()) continue;
      folders.push_back(Level{std::move(sub), level.path.empty() ? std::string(entry->d_name)
                                                                  : level.path + "/" + entry->d_name,
                              level.depth + 1});
    }
    closedir(dir);
  }
}

}  // namespace

std::shared_ptr<OwnEntries> OwnEntries::ForHome(const wxString& home) {
  std::string folder = PathBytes(home);
  if (folder.empty()) return nullptr;
  // One record per home however it is named.
  if (char* real = realpath(folder.c_str(), nullptr)) {
    folder = real;
    free(real);
  }
  Registry& registry = TheRegistry();
  std::lock_guard<std::mutex> lock(registry.mutex);
  auto found = registry.homes.find(folder);
  if (found != registry.homes.end())
    if (std::shared_ptr<OwnEntries> record = found->second.lock()) return record;
  std::shared_ptr<OwnEntries> record(new OwnEntries());
  {
    std::lock_guard<std::mutex> own(record->mutex_);
    record->home_ = folder;
    record->state_ = folder + "/state";
    record->path_ = record->state_ + "/" + kFileName;
    record->Load();
  }
  // Registered whether usable or not: what is made below its trees waits
  // for it, never for a record kept in memory.
  registry.homes[folder] = record;
  return record;
}

std::shared_ptr<OwnEntries> OwnEntries::Covering(int rootFd) {
  const FileIdentity root = FileIdentity::OfFd(rootFd);
  Registry& registry = TheRegistry();
  std::lock_guard<std::mutex> lock(registry.mutex);
  for (auto it = registry.roots.begin(); it != registry.roots.end();) {
    std::shared_ptr<OwnEntries> record = it->record.lock();
    if (!record) {
      it = registry.roots.erase(it);
      continue;
    }
    if (root.exists && it->device == root.device && it->inode == root.inode) return record;
    ++it;
  }
  const std::vector<std::shared_ptr<OwnEntries>> homes = LiveHomes(registry);
  if (homes.size() == 1) return homes.front();
  if (!registry.memory) registry.memory.reset(new OwnEntries());
  return registry.memory;
}

std::shared_ptr<OwnEntries> OwnEntries::Holding(int folderFd, const std::string& name) {
  const FileIdentity folder = FileIdentity::OfFd(folderFd);
  const FileIdentity file = FileIdentity::At(folderFd, name.c_str());
  if (!folder.exists || !file.exists) return nullptr;
  const int64_t born = BornAt(folderFd, name.c_str());
  const std::string handle = FileSystemAnchor::HandleOf(folderFd, name.c_str());
  const Key key(folder.device, folder.inode, name);
  std::vector<std::shared_ptr<OwnEntries>> records;
  {
    Registry& registry = TheRegistry();
    std::lock_guard<std::mutex> lock(registry.mutex);
    records = LiveHomes(registry);
    if (registry.memory) records.push_back(registry.memory);
  }
  for (const std::shared_ptr<OwnEntries>& record : records)
    if (record->Matches(key, file, born, handle)) return record;
  return nullptr;
}

void OwnEntries::Cover(int rootFd, const wxString& path) {
  const FileIdentity root = FileIdentity::OfFd(rootFd);
  if (!root.exists) return;
  {
    Registry& registry = TheRegistry();
    std::lock_guard<std::mutex> lock(registry.mutex);
    bool known = false;
    for (Root& tree : registry.roots) {
      if (tree.device != root.device || tree.inode != root.inode) continue;
      tree.record = shared_from_this();
      known = true;
    }
    if (!known) registry.roots.push_back(Root{root.device, root.inode, shared_from_this()});
  }
  FileSystemAnchor anchor;
  const bool anchored = FileSystemAnchor::Of(rootFd, PathBytes(path), &anchor);
  bool retagged = false;
  bool renumbered = false;
  bool unmarked = false;
  FileSystemAnchor ofRoot;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (path_.empty()) return;
    if (anchored) {
      FileSystemAnchor& ofDevice = anchorOf_[root.device];
      if (ofDevice.path.empty()) ofDevice = anchor;
      found_[anchor] = root.device;
    }
    Bind();
    // Entries an earlier version noted by device on this file system are
    // noted again with its anchor, which a reboot does not change.
    for (const auto& entry : waiting_)
      unmarked = unmarked || (std::get<0>(entry.first).born == 0 && std::get<0>(entry.first).mark.empty());
    const auto ofDevice = anchorOf_.find(root.device);
    if (ofDevice != anchorOf_.end() && !ofDevice->second.path.empty()) {
      ofRoot = ofDevice->second;
      for (auto& entry : entries_) {
        if (entry.second.anchored) continue;
        if (std::get<0>(entry.first) != root.device) {
          renumbered = true;
          continue;
        }
        Entry again = entry.second;
        again.anchored = true;
        again.anchor = ofDevice->second;
        if (!Append(Line(std::get<2>(entry.first), again))) break;
        entry.second = again;
        retagged = true;
      }
    }
  }
  // Those of a device number no file system has now (its file system came
  // back under another number before this version first read them), and
  // those an earlier version anchored by path and inode alone.
  if ((renumbered || unmarked) && TakeOverRenumbered(rootFd, root.device, ofRoot)) retagged = true;
  if (retagged) Sync();
}

bool OwnEntries::TakeOverRenumbered(int rootFd, dev_t device, const FileSystemAnchor& anchor) {
  // By folder inode: the entries by device number of a device no file
  // system has now, and those of an anchor an earlier version wrote
  // without birth time or mark (which no moved folder can be matched to).
  std::map<ino_t, std::vector<Key>> stale;
  std::map<ino_t, std::vector<Waiting>> unmarked;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    std::map<dev_t, bool> mounted;
    for (const auto& entry : entries_) {
      const dev_t was = std::get<0>(entry.first);
      if (entry.second.anchored || was == device) continue;
      auto known = mounted.find(was);
      if (known == mounted.end()) known = mounted.emplace(was, FileSystemAnchor::Mounted(was)).first;
      if (!known->second) stale[std::get<1>(entry.first)].push_back(entry.first);
    }
    for (const auto& entry : waiting_) {
      const FileSystemAnchor& of = std::get<0>(entry.first);
      if (of.born == 0 && of.mark.empty()) unmarked[std::get<1>(entry.first)].push_back(entry.first);
    }
  }
  if (stale.empty() && unmarked.empty()) return false;
  bool taken = false;
  // The very file noted: its inode, and what else the line kept of it (a
  // rename changes neither size nor modification time). REQUIRES: mutex_.
  const auto same = [](const Entry& noted, const FileIdentity& now, int64_t born, const std::string& handle) {
    return now.exists && noted.file.inode == now.inode &&
           (noted.file.modified == 0 || (noted.file.modified == now.modified && noted.file.size == now.size)) &&
           SameBirth(noted.born, born) && SameHandle(noted.handle, handle);
  };
  // Noted again with the tree's anchor. REQUIRES: mutex_.
  const auto takeOver = [&](Entry again, ino_t folder, const std::string& name) {
    again.folder.device = device;
    again.file.device = device;
    again.anchored = !anchor.path.empty();
    again.anchor = anchor;
    if (!Append(Line(name, again))) return false;
    entries_[Key(device, folder, name)] = again;
    taken = true;
    return true;
  };
  WalkFolders(rootFd, [&](int folderFd, const std::string&) {
    const ino_t here = FileIdentity::OfFd(folderFd).inode;
    const auto look = [&](const std::string& name, FileIdentity* now, int64_t* born, std::string* handle) {
      *now = FileIdentity::At(folderFd, name.c_str());
      *born = BornAt(folderFd, name.c_str());
      *handle = FileSystemAnchor::HandleOf(folderFd, name.c_str());
    };
    FileIdentity now;
    int64_t born = 0;
    std::string handle;
    auto byDevice = stale.find(here);
    if (byDevice != stale.end()) {
      for (const Key& key : byDevice->second) {
        look(std::get<2>(key), &now, &born, &handle);
        std::lock_guard<std::mutex> lock(mutex_);
        auto entry = entries_.find(key);
        if (entry == entries_.end() || !same(entry->second, now, born, handle)) continue;
        const Entry noted = entry->second;
        entries_.erase(entry);
        if (!takeOver(noted, here, std::get<2>(key))) return false;
      }
      stale.erase(byDevice);
    }
    auto byAnchor = unmarked.find(here);
    if (byAnchor != unmarked.end()) {
      for (const Waiting& key : byAnchor->second) {
        look(std::get<2>(key), &now, &born, &handle);
        std::lock_guard<std::mutex> lock(mutex_);
        auto entry = waiting_.find(key);
        if (entry == waiting_.end() || !same(entry->second, now, born, handle)) continue;
        const Entry noted = entry->second;
        waiting_.erase(entry);
        if (!takeOver(noted, here, std::get<2>(key))) return false;
      }
      unmarked.erase(byAnchor);
    }
    return !stale.empty() || !unmarked.empty();
  });
  if (taken)
    LOG4CXX_INFO(Logger(), "Names an earlier version noted on a file system that has another device number or "
                           "path since are known again in "
                               << anchor.path);
  return taken;
}

bool OwnEntries::Note(int folderFd, const std::string& name, int fileFd) {
  const FileIdentity folder = FileIdentity::OfFd(folderFd);
  const FileIdentity file = FileIdentity::OfFd(fileFd);
  if (!folder.exists || !file.exists) return false;
  Entry entry;
  entry.folder = folder;
  entry.file = file;
  entry.born = BornAt(fileFd, "");
  entry.handle = FileSystemAnchor::HandleOf(fileFd, "");
  std::unique_lock<std::mutex> lock(mutex_);
  if (!usable_ && !Recover(lock)) {
    ++refused_;
    ++setbacks_;
    return false;
  }
  Refresh();
  if (!path_.empty()) entry.anchored = AnchorFor(folderFd, folder.device, &entry.anchor);
  if (!Append(Line(name, entry))) {
    ++refused_;
    ++setbacks_;
    return false;
  }
  entries_[Key(folder.device, folder.inode, name)] = entry;
  return true;
}

void OwnEntries::Forget(int folderFd, const std::string& name) {
  const FileIdentity folder = FileIdentity::OfFd(folderFd);
  if (!folder.exists) return;
  std::lock_guard<std::mutex> lock(mutex_);
  Refresh();
  auto it = entries_.find(Key(folder.device, folder.inode, name));
  if (it != entries_.end()) Drop(it);
}

void OwnEntries::Drop(std::map<Key, Entry>::iterator it) {
  const Entry entry = it->second;
  const std::string name = std::get<2>(it->first);
  entries_.erase(it);
  if (entries_.empty() && waiting_.empty() && fd_ >= 0 && usable_) {
    // Nothing open: the file goes back to its first line.
    const off_t header = static_cast<off_t>(sizeof kHeader - 1);
    if (ftruncate(fd_, header) == 0) {
      known_ = header;
      return;
    }
  }
  Append(GoneLine(name, entry));
}

bool OwnEntries::Sync() {
  std::unique_lock<std::mutex> lock(mutex_);
  if (path_.empty()) return true;
  const uint64_t wanted = written_;
  while (synced_ < wanted) {
    if (!usable_ || fd_ < 0) return false;
    // A sync under way may have begun before our note: wait for it, then
    // start one of our own if it did not cover us.
    if (syncing_) {
      syncDone_.wait(lock);
      continue;
    }
    if (known_ > rewriteAt_) {
      // Grown with the lines of names long gone (names stay open through
      // a batch): written whole instead, which syncs it.
      if (Rewrite()) {
        troubled_ = false;
        continue;
      }
      if (!usable_) return false;
      rewriteAt_ = known_ + Tollomar::Limits::kOwnEntriesRewriteFloor;
    }
    syncing_ = true;
    const uint64_t covers = written_;
    const int fd = fd_;
    lock.unlock();
    const bool synced = CurrentFileSystem()->DataSync(fd) == 0;
    const int error = errno;
    lock.lock();
    syncing_ = false;
    syncDone_.notify_all();
    if (!synced) {
      // What the failed sync left on disk is not known: no name noted
      // before it may be made, and the record is written whole before
      // the next note.
      Trouble("The own-entries record cannot be synced (" + std::string(std::strerror(error)) +
              "): " + path_);
      return false;
    }
    troubled_ = false;
    if (covers > synced_) synced_ = covers;
  }
  return true;
}

size_t OwnEntries::Unfound(std::string* where) {
  std::lock_guard<std::mutex> lock(mutex_);
  std::set<std::string> paths;
  for (const auto& entry : waiting_) paths.insert(std::get<0>(entry.first).path);
  if (where != nullptr) {
    where->clear();
    for (const std::string& path : paths) *where += (where->empty() ? "" : " ") + path;
  }
  return waiting_.size();
}

uint64_t OwnEntries::Setbacks() {
  std::lock_guard<std::mutex> lock(mutex_);
  return setbacks_;
}

bool OwnEntries::Usable() {
  std::unique_lock<std::mutex> lock(mutex_);
  return usable_ || Recover(lock);
}

bool OwnEntries::NewTrouble(uint64_t* told, std::string* why) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (troubles_ <= *told) return false;
  *told = troubles_;
  if (why != nullptr) *why = lastTrouble_;
  return true;
}

std::string OwnEntries::path() {
  std::lock_guard<std::mutex> lock(mutex_);
  return path_;
}

void OwnEntries::Settle(int rootFd,
                        const std::function<void(int folderFd, const std::string& folder, const std::string& name)>& held) {
  using FolderId = std::pair<dev_t, ino_t>;
  std::map<FolderId, std::vector<std::string>> open;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    Refresh();
    for (const auto& entry : entries_)
      open[FolderId(std::get<0>(entry.first), std::get<1>(entry.first))].push_back(std::get<2>(entry.first));
  }
  if (open.empty()) return;
  size_t dropped = 0;
  WalkFolders(rootFd, [&](int folderFd, const std::string& below) {
    const FileIdentity here = FileIdentity::OfFd(folderFd);
    auto found = open.find(FolderId(here.device, here.inode));
    if (found == open.end()) return true;
    for (const std::string& name : found->second) {
      const FileIdentity now = FileIdentity::At(folderFd, name.c_str());
      bool holds;
      {
        std::lock_guard<std::mutex> lock(mutex_);
        auto entry = entries_.find(Key(here.device, here.inode, name));
        holds = entry != entries_.end() && now.exists && entry->second.file.SameFile(now) &&
                SameBirth(entry->second.born, BornAt(folderFd, name.c_str())) &&
                SameHandle(entry->second.handle, FileSystemAnchor::HandleOf(folderFd, name.c_str()));
      }
      if (holds) {
        held(folderFd, below, name);
      } else {
        // Noted before a rename or creation that never came, or gone
        // since: nothing of the service's is left under that name.
        Forget(folderFd, name);
        ++dropped;
      }
    }
    open.erase(found);
    return !open.empty();
  });
  if (dropped > 0)
    LOG4CXX_INFO(Logger(), dropped << " name(s) an earlier run noted and no longer holds are dropped from " << path_);
}

OwnEntries::~OwnEntries() {
  if (fd_ >= 0) CurrentFileSystem()->Close(fd_);
}

bool OwnEntries::Matches(const Key& key, const FileIdentity& file, int64_t born, const std::string& handle) {
  std::lock_guard<std::mutex> lock(mutex_);
  for (int pass = 0; pass < 2; ++pass) {
    auto it = entries_.find(key);
    if (it != entries_.end())
      return it->second.file.SameFile(file) && SameBirth(it->second.born, born) &&
             SameHandle(it->second.handle, handle);
    // Not known here: a child of this process may have written it.
    if (pass == 0) Refresh();
  }
  return false;
}

bool OwnEntries::Load() {
  FileSystem* fs = CurrentFileSystem();
  // The record's folder, made once; the home is synced so that a power
  // cut keeps the folder with what the record holds.
  const FolderEntry made = FolderEntry::Of(state_);
  if (made.MakeFolder(0700) != 0) {
    Trouble("The folder of the own-entries record cannot be made (" + std::string(std::strerror(errno)) +
            "): " + state_);
    return false;
  }
  if (made.ok() && !AtomicFile::SyncFolderAt(made.folder().fd())) {
    Trouble("The folder of the own-entries record cannot be synced: " + state_);
    return false;
  }
  std::string text, why;
  if (!ReadAll(path_, &text, &why)) {
    // Never written over: what it holds is not known.
    Trouble(why + ": " + path_);
    return false;
  }
  // The home's file system is anchored by the record's own folder, found
  // before the lines are read (a home renamed is that folder still).
  const UniqueFd state(fs->OpenForReading(state_.c_str(), ReadOpen::Folder));
  FileSystemAnchor anchor;
  if (state.ok() && FileSystemAnchor::Of(state.get(), state_, &anchor)) {
    const dev_t device = FileIdentity::OfFd(state.get()).device;
    FileSystemAnchor& ofDevice = anchorOf_[device];
    if (ofDevice.path.empty()) ofDevice = anchor;
    found_[anchor] = device;
  }
  entries_.clear();
  waiting_.clear();
  std::string damage;
  const Reading reading = Replay(text, &damage);
  if (reading == Reading::Damaged) {
    // Kept as it is: the names it held are not all known, and a record
    // written anew would forget them. The names of the lines that read
    // are known (put back, never made anew).
    Trouble("The own-entries record is damaged (" + damage + ") and kept as it is; move it aside once the hidden " +
            "names it lists are checked: " + path_);
    return false;
  }
  if (reading == Reading::TornTail)
    LOG4CXX_WARN(
        Logger(),
        "The end of the own-entries record was cut short (a power cut); its complete lines are read: "
            << path_);
  const std::string compact = Compact();
  AtomicFileOptions options;
  options.mode = 0600;
  options.exactMode = true;
  const FolderEntry record = FolderEntry::Of(path_);
  const bool compacted =
      record.ok() && AtomicFile::WriteAt(record.folder(), record.name(), compact.data(), compact.size(), options);
  int fd = fs->OpenAt(record.folder(), record.name(), O_WRONLY | O_APPEND | O_NOFOLLOW | O_CLOEXEC, 0600);
  off_t length = static_cast<off_t>(compact.size());
  if (fd >= 0 && !compacted) {
    // Not compacted (a full disk): the record as it stands now, cut back
    // to its last whole line so that what is appended next starts a line
    // of its own; names made from now on are recorded there as before.
    std::string now, unread;
    const bool ours = ReadAll(path_, &now, &unread) && (now.compare(0, sizeof kHeader - 1, kHeader) == 0 ||
                                                        now.compare(0, sizeof kHeader - 1, kHeaderUnchecked) == 0);
    // (Up to the torn tail's first zero-filled line: lines appended after
    // one would make it damage.)
    const size_t end = now.rfind('\n', now.find('\0'));
    length = end == std::string::npos ? 0 : static_cast<off_t>(end + 1);
    if (!ours || ftruncate(fd, length) != 0 || fs->DataSync(fd) != 0) {
      fs->Close(fd);
      fd = -1;
    } else {
      LOG4CXX_WARN(Logger(),
                   "The own-entries record cannot be compacted; it is appended to as it is: " << path_);
    }
  }
  if (fd < 0) {
    Trouble("The own-entries record cannot be written: " + path_);
    return false;
  }
  if (fd_ >= 0) fs->Close(fd_);
  fd_ = fd;
  known_ = length;
  rewriteAt_ = std::max(Tollomar::Limits::kOwnEntriesRewriteFloor, 2 * length);
  synced_ = written_;
  loaded_ = true;
  usable_ = true;
  if (!entries_.empty() || !waiting_.empty())
    LOG4CXX_INFO(Logger(), entries_.size() << " name(s) an earlier run made are known again from " << path_
                                           << (waiting_.empty() ? "" : ", more wait for their file systems"));
  return true;
}

bool OwnEntries::Recover(std::unique_lock<std::mutex>& lock) {
  if (path_.empty()) return true;
  // Never under a sync of the descriptor it replaces.
  while (syncing_) syncDone_.wait(lock);
  if (usable_) return true;
  if (!loaded_) {
    if (!Load()) return false;
    // Read at last (a damaged record taken away, say): a later trouble is
    // told anew.
    troubled_ = false;
  } else {
    if (!Rewrite()) return false;
    usable_ = true;
    LOG4CXX_WARN(Logger(), "The own-entries record is written whole again and used: " << path_);
  }
  if (refused_ > 0) {
    LOG4CXX_WARN(Logger(), refused_ << " name(s) were not made while the own-entries record could not be used "
                                       "(their sources stayed); it is used again: "
                                    << path_);
    refused_ = 0;
  }
  return true;
}

bool OwnEntries::Rewrite() {
  // Written whole from what is known, and synced (AtomicFile).
  const std::string compact = Compact();
  AtomicFileOptions options;
  options.mode = 0600;
  options.exactMode = true;
  const FolderEntry record = FolderEntry::Of(path_);
  if (!record.ok() ||
      !AtomicFile::WriteAt(record.folder(), record.name(), compact.data(), compact.size(), options))
    return false;
  FileSystem* fs = CurrentFileSystem();
  const int fd = fs->OpenAt(record.folder(), record.name(), O_WRONLY | O_APPEND | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) {
    // The descriptor held is of the file just replaced: nothing more goes
    // there.
    Trouble("The own-entries record cannot be opened (" + std::string(std::strerror(errno)) + "): " + path_);
    return false;
  }
  if (fd_ >= 0) fs->Close(fd_);
  fd_ = fd;
  known_ = static_cast<off_t>(compact.size());
  rewriteAt_ = std::max(Tollomar::Limits::kOwnEntriesRewriteFloor, 2 * known_);
  synced_ = written_;
  return true;
}

void OwnEntries::Trouble(const std::string& why) {
  usable_ = false;
  ++setbacks_;
  // One trouble until a sync succeeds again.
  if (troubled_) {
    LOG4CXX_DEBUG(Logger(), why);
    return;
  }
  troubled_ = true;
  ++troubles_;
  lastTrouble_ = why;
  LOG4CXX_ERROR(Logger(),
                why << "; no name of the service's is made in folders others write until it can be used");
}

void OwnEntries::Refresh() {
  struct stat st;
  if (fd_ < 0 || !usable_ || fstat(fd_, &st) != 0 || st.st_size == known_) return;
  std::string text, why;
  if (!ReadAll(path_, &text, &why)) {
    Trouble(why + ": " + path_);
    return;
  }
  std::map<Key, Entry> entries;
  std::map<Waiting, Entry> waiting;
  entries.swap(entries_);
  waiting.swap(waiting_);
  std::string damage;
  if (Replay(text, &damage) == Reading::Damaged) {
    // What this process knew stands; the file is not appended to again.
    entries_.swap(entries);
    waiting_.swap(waiting);
    Trouble("The own-entries record is damaged (" + damage + "): " + path_);
    return;
  }
  known_ = static_cast<off_t>(text.size());
}

bool OwnEntries::Found(const FileSystemAnchor& anchor, dev_t* device) {
  auto it = found_.find(anchor);
  if (it == found_.end()) {
    dev_t now = 0;
    if (!anchor.Find(&now)) {
      // Its path names it no more: the same folder (inode, and birth time
      // or file handle) under another path, which this run found (a tree
      // or the home renamed, a file system mounted elsewhere). Never by
      // the inode alone, which another folder may have now.
      const auto moved = std::find_if(found_.begin(), found_.end(), [&anchor](const auto& known) {
        return anchor.SameFolder(known.first, false);
      });
      if (moved == found_.end()) return false;
      now = moved->second;
    }
    it = found_.emplace(anchor, now).first;
  }
  *device = it->second;
  return true;
}

void OwnEntries::Bind() {
  for (auto it = waiting_.begin(); it != waiting_.end();) {
    dev_t device = 0;
    if (!Found(std::get<0>(it->first), &device)) {
      ++it;
      continue;
    }
    Entry entry = it->second;
    entry.folder.device = device;
    entry.file.device = device;
    entries_[Key(device, entry.folder.inode, std::get<2>(it->first))] = entry;
    it = waiting_.erase(it);
  }
}

bool OwnEntries::AnchorFor(int folderFd, dev_t device, FileSystemAnchor* anchor) {
  auto it = anchorOf_.find(device);
  if (it == anchorOf_.end()) {
    // No tree of this file system is covered: its top folder, looked for
    // once (an empty path: none found).
    FileSystemAnchor top;
    if (FileSystemAnchor::TopOf(folderFd, &top)) found_[top] = device;
    it = anchorOf_.emplace(device, top).first;
  }
  if (it->second.path.empty()) return false;
  *anchor = it->second;
  return true;
}

namespace {

// A line of the record, read: "+" or "-", the entry's name, the entry.
// `checked`: the current form (the body of a checked line), else the
// older one. False when the words are no line of that form.
template <typename EntryT>
bool ReadLine(const std::vector<std::string>& words, bool checked, bool* added, std::string* name,
              EntryT* entry) {
  const bool anchored = words[0] == "+@" || words[0] == "-@";
  *added = words[0] == "+" || words[0] == "+@";
  if (!*added && words[0] != "-" && words[0] != "-@") return false;
  size_t at = 1;
  bool earlier = false;
  bool born = false;
  if (checked) {
    // "+@ <anchor> <folder> <name> <file> <born> <handle>", "-@ <anchor>
    // <folder> <name>", the anchor four words (FileSystemAnchor); without
    // an anchor "+ <folder> <name> <file> <born> <handle>" and "- <folder>
    // <name>"; a birth time or handle not known is "-".
    const size_t expected = (anchored ? 4 : 0) + (*added ? 6 : 3);
    if (words.size() != expected) return false;
    if (anchored) {
      if (!FileSystemAnchor::FromRecord(words[1], words[2], words[3], words[4], &entry->anchor)) return false;
      entry->anchored = true;
      at = 5;
    }
  } else if (anchored) {
    // The older form: "+@ <anchor> <folder> <name> <file> [<born>]" and
    // "-@ <anchor> <folder> <name>", the anchor three words; without it
    // "+ <folder> <name> <file> [<born>]" and "- <folder> <name>". Earlier
    // versions wrote no birth time, or a folder and a file as two words
    // each, device and inode.
    if ((*added ? words.size() != 7 && words.size() != 8 : words.size() != 6) ||
        !FileSystemAnchor::FromRecord(words[1], words[2], words[3], "-", &entry->anchor))
      return false;
    entry->anchored = true;
    at = 4;
    born = words.size() == 8;
  } else {
    const size_t current = *added ? 4 : 3;
    if (words.size() < current || words.size() > current + (*added ? 2 : 1)) return false;
    earlier = words.size() == current + (*added ? 2 : 1);
    born = *added && words.size() == current + 1;
  }
  if (!ReadIdentity(words, earlier, true, &at, &entry->folder) || !RecordField::Decode(words[at++], name) ||
      name->empty() || (*added && !ReadIdentity(words, earlier, false, &at, &entry->file)))
    return false;
  if (checked && *added) {
    long long time = 0;
    if (words[at] != "-" && (!ParseExactInt64(words[at], &time) || time == 0)) return false;
    entry->born = time;
    if (words[at + 1] != "-" && (!RecordField::Decode(words[at + 1], &entry->handle) || entry->handle.empty()))
      return false;
  } else if (born) {
    long long time = 0;
    if (!ParseExactInt64(words[at], &time) || time == 0) return false;
    entry->born = time;
  }
  return true;
}

}  // namespace

OwnEntries::Reading OwnEntries::Replay(const std::string& text, std::string* damage) {
  if (text.empty()) return Reading::Whole;
  const bool checked = text.compare(0, sizeof kHeader - 1, kHeader) == 0;
  if (!checked && text.compare(0, sizeof kHeaderUnchecked - 1, kHeaderUnchecked) != 0) {
    if (damage != nullptr) *damage = "its first line is not the record's";
    return Reading::Damaged;
  }
  bool torn = false;
  bool whole = true;
  std::string firstDamage;
  // The first line with NUL bytes since the last line that read (0: none).
  size_t zeroed = 0;
  size_t number = 1;
  // A line without its end was cut short by a kill, one with NUL bytes by a
  // power cut (the length reached the disk before the bytes): not read, at
  // the end only. Appends follow the last one synced, so a line that reads
  // after one with NUL bytes makes that one a synced line, damaged since:
  // the name it held may exist.
  for (const std::string& line : RecordField::Lines(text.substr(sizeof kHeader - 1), &torn)) {
    ++number;
    if (line.find('\0') != std::string::npos) {
      whole = false;
      if (zeroed == 0) zeroed = number;
      continue;
    }
    if (zeroed != 0 && firstDamage.empty()) firstDamage = "line " + std::to_string(zeroed);
    zeroed = 0;
    // A record of the older form may hold lines of the current one,
    // appended where it could not be written anew.
    std::string body = line;
    const bool lineChecked = Unchecked(line, &body);
    if (!lineChecked) body = line;
    bool added = false;
    std::string name;
    Entry entry;
    if ((checked && !lineChecked) || !ReadLine(RecordField::Words(body), lineChecked, &added, &name, &entry)) {
      // Damage: the lines after it are still read, for the names they hold.
      if (firstDamage.empty()) firstDamage = "line " + std::to_string(number);
      continue;
    }
    Apply(added, name, entry);
  }
  if (!firstDamage.empty()) {
    if (damage != nullptr) *damage = firstDamage;
    return Reading::Damaged;
  }
  return whole && !torn ? Reading::Whole : Reading::TornTail;
}

void OwnEntries::Apply(bool added, const std::string& name, Entry entry) {
  if (entry.anchored) {
    // The device the anchor's file system has now, whatever it had.
    dev_t device = 0;
    if (!Found(entry.anchor, &device)) {
      const Waiting key(entry.anchor, entry.folder.inode, name);
      if (added)
        waiting_[key] = entry;
      else
        waiting_.erase(key);
      return;
    }
    entry.folder.device = device;
    entry.file.device = device;
    // The line an earlier version wrote for it by device (noted again
    // with its anchor at a Cover) is this one, whatever device it named.
    for (auto it = entries_.begin(); it != entries_.end();) {
      const bool twin = !it->second.anchored && std::get<1>(it->first) == entry.folder.inode &&
                        std::get<2>(it->first) == name && (!added || it->second.file.inode == entry.file.inode);
      it = twin ? entries_.erase(it) : std::next(it);
    }
  }
  const Key key(entry.folder.device, entry.folder.inode, name);
  if (added)
    entries_[key] = entry;
  else
    entries_.erase(key);
}

std::string OwnEntries::Compact() const {
  std::string out = kHeader;
  for (const auto& entry : entries_) out += Line(std::get<2>(entry.first), entry.second);
  for (const auto& entry : waiting_) out += Line(std::get<2>(entry.first), entry.second);
  return out;
}

std::string OwnEntries::Line(const std::string& name, const Entry& entry) {
  const std::string rest = entry.folder.ToRecord() + ' ' + RecordField::Encode(name) + ' ' +
                           entry.file.ToRecord() + ' ' +
                           (entry.born != 0 ? std::to_string(entry.born) : std::string("-")) + ' ' +
                           (entry.handle.empty() ? std::string("-") : RecordField::Encode(entry.handle));
  return Checked(entry.anchored ? "+@ " + entry.anchor.ToRecord() + ' ' + rest : "+ " + rest);
}

std::string OwnEntries::GoneLine(const std::string& name, const Entry& entry) {
  const std::string rest = entry.folder.ToRecord() + ' ' + RecordField::Encode(name);
  return Checked(entry.anchored ? "-@ " + entry.anchor.ToRecord() + ' ' + rest : "- " + rest);
}

// REQUIRES: mutex_ held.
bool OwnEntries::Append(const std::string& line) {
  if (path_.empty()) return true;
  if (fd_ < 0 || !usable_) return false;
  FileSystem* fs = CurrentFileSystem();
  if (!WriteAll(fs, fd_, line.data(), line.size())) {
    const int error = errno;
    // A part of the line may stand: cut back, so that no later line is
    // read as its end; written whole before the next note.
    if (ftruncate(fd_, known_) != 0)
      LOG4CXX_ERROR(Logger(), "The own-entries record cannot be cut back: " << path_);
    Trouble("The own-entries record cannot be written (" + std::string(std::strerror(error)) + "): " + path_);
    return false;
  }
  known_ += static_cast<off_t>(line.size());
  ++written_;
  return true;
}

}  // namespace Tollomar
