#include "util/OwnEntries.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>

#include "util/AtomicFile.h"
#include "util/FileSystem.h"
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

const char kHeader[] = "tollomar-own-entries 1\n";
// Far beyond what open entries take: a larger file is no record of ours.
const off_t kMaxBytes = 16 * 1024 * 1024;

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

bool ReadAll(const std::string& path, std::string* text) {
  switch (ReadSmallFile(path, static_cast<size_t>(kMaxBytes), SmallFileOwner::Anyone, text)) {
    case SmallFileResult::Read:
    case SmallFileResult::Missing:
      return true;
    case SmallFileResult::TooLarge:
      LOG4CXX_WARN(Logger(), "An own-entries record too large to be one is not read: " << path);
      return true;
    default:
      return false;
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
  const std::string state = folder + "/state";
  if (mkdir(state.c_str(), 0700) != 0 && errno != EEXIST) {
    LOG4CXX_ERROR(Logger(), "The folder of the own-entries record cannot be made: " << state);
    return nullptr;
  }
  std::shared_ptr<OwnEntries> record(new OwnEntries());
  if (!record->Load(state + "/" + kFileName)) return nullptr;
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
  const Key key(folder.device, folder.inode, name);
  std::vector<std::shared_ptr<OwnEntries>> records;
  {
    Registry& registry = TheRegistry();
    std::lock_guard<std::mutex> lock(registry.mutex);
    records = LiveHomes(registry);
    if (registry.memory) records.push_back(registry.memory);
  }
  for (const std::shared_ptr<OwnEntries>& record : records)
    if (record->Matches(key, file)) return record;
  return nullptr;
}

void OwnEntries::Cover(int rootFd) {
  const FileIdentity root = FileIdentity::OfFd(rootFd);
  if (!root.exists) return;
  Registry& registry = TheRegistry();
  std::lock_guard<std::mutex> lock(registry.mutex);
  for (Root& known : registry.roots) {
    if (known.device != root.device || known.inode != root.inode) continue;
    known.record = shared_from_this();
    return;
  }
  registry.roots.push_back(Root{root.device, root.inode, shared_from_this()});
}

bool OwnEntries::Note(int folderFd, const std::string& name, const FileIdentity& file) {
  const FileIdentity folder = FileIdentity::OfFd(folderFd);
  if (!folder.exists || !file.exists) return false;
  const Entry entry{folder, file};
  std::lock_guard<std::mutex> lock(mutex_);
  Refresh();
  entries_[Key(folder.device, folder.inode, name)] = entry;
  return Append(Line(name, entry));
}

void OwnEntries::Forget(int folderFd, const std::string& name) {
  const FileIdentity folder = FileIdentity::OfFd(folderFd);
  if (!folder.exists) return;
  std::lock_guard<std::mutex> lock(mutex_);
  Refresh();
  Drop(Key(folder.device, folder.inode, name), folder);
}

void OwnEntries::Drop(const Key& key, const FileIdentity& folder) {
  if (entries_.erase(key) == 0) return;
  if (entries_.empty() && fd_ >= 0) {
    // Nothing open: the file goes back to its first line.
    const off_t header = static_cast<off_t>(sizeof kHeader - 1);
    if (ftruncate(fd_, header) == 0) {
      known_ = header;
      return;
    }
  }
  Append("- " + folder.ToRecord() + ' ' + RecordField::Encode(std::get<2>(key)) + '\n');
}

bool OwnEntries::Sync() {
  std::unique_lock<std::mutex> lock(mutex_);
  if (path_.empty()) return true;
  const uint64_t wanted = written_;
  while (synced_ < wanted) {
    if (fd_ < 0) return false;
    // A sync under way may have begun before our note: wait for it, then
    // start one of our own if it did not cover us.
    if (syncing_) {
      syncDone_.wait(lock);
      continue;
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
      LOG4CXX_ERROR(Logger(), "The own-entries record cannot be synced (" << error << "): " << path_);
      return false;
    }
    if (covers > synced_) synced_ = covers;
  }
  return true;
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
  struct Level {
    UniqueFd fd;
    std::string path;
    int depth;
  };
  std::vector<Level> folders;
  folders.push_back(Level{UniqueFd(fcntl(rootFd, F_DUPFD_CLOEXEC, 0)), std::string(), 0});
  size_t dropped = 0;
  while (!folders.empty() && !open.empty()) {
    Level level = std::move(folders.back());
    folders.pop_back();
    if (!level.fd.ok()) continue;
    const FileIdentity here = FileIdentity::OfFd(level.fd.get());
    auto found = open.find(FolderId(here.device, here.inode));
    if (found != open.end()) {
      for (const std::string& name : found->second) {
        const FileIdentity now = FileIdentity::At(level.fd.get(), name.c_str());
        bool holds;
        {
          std::lock_guard<std::mutex> lock(mutex_);
          auto entry = entries_.find(Key(here.device, here.inode, name));
          holds = entry != entries_.end() && now.exists && entry->second.file.SameFile(now);
        }
        if (holds) {
          held(level.fd.get(), level.path, name);
        } else {
          // Noted before a rename or creation that never came, or gone
          // since: nothing of the service's is left under that name.
          Forget(level.fd.get(), name);
          ++dropped;
        }
      }
      open.erase(found);
    }
    if (level.depth >= 64) continue;
    // The subfolders, none through a link.
    const int listing = fcntl(level.fd.get(), F_DUPFD_CLOEXEC, 0);
    DIR* dir = listing >= 0 ? fdopendir(listing) : nullptr;
    if (dir == nullptr) {
      if (listing >= 0) close(listing);
      continue;
    }
    while (struct dirent* entry = readdir(dir)) {
      if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) continue;
      if (entry->d_type != DT_DIR && entry->d_type != DT_UNKNOWN) continue;
      UniqueFd sub(openat(level.fd.get(), entry->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
      if (!sub.ok()) continue;
      folders.push_back(Level{std::move(sub), level.path.empty() ? std::string(entry->d_name)
                                                                  : level.path + "/" + entry->d_name,
                              level.depth + 1});
    }
    closedir(dir);
  }
  if (dropped > 0)
    LOG4CXX_INFO(Logger(), dropped << " name(s) an earlier run noted and no longer holds are dropped from " << path_);
}

OwnEntries::~OwnEntries() {
  if (fd_ >= 0) CurrentFileSystem()->Close(fd_);
}

bool OwnEntries::Matches(const Key& key, const FileIdentity& file) {
  std::lock_guard<std::mutex> lock(mutex_);
  for (int pass = 0; pass < 2; ++pass) {
    auto it = entries_.find(key);
    if (it != entries_.end()) return it->second.file.SameFile(file);
    // Not known here: a child of this process may have written it.
    if (pass == 0) Refresh();
  }
  return false;
}

bool OwnEntries::Load(const std::string& path) {
  std::string text;
  if (!ReadAll(path, &text)) {
    LOG4CXX_ERROR(Logger(), "The own-entries record cannot be read: " << path);
    return false;
  }
  if (!Replay(text))
    LOG4CXX_WARN(Logger(), "The end of the own-entries record was cut short (a power cut); its complete lines are read: "
                               << path);
  const std::string compact = Compact();
  AtomicFileOptions options;
  options.mode = 0600;
  options.exactMode = true;
  FileSystem* fs = CurrentFileSystem();
  off_t length = static_cast<off_t>(compact.size());
  const bool compacted = AtomicFile::Write(path.c_str(), compact.data(), compact.size(), options);
  if (!compacted) {
    // Not compacted (a full disk): the record as it is, cut back to its
    // last whole line so that what is appended next starts a line of its
    // own; names made from now on are recorded there as before.
    const size_t end = text.rfind('\n');
    length = end == std::string::npos ? 0 : static_cast<off_t>(end + 1);
    if (text.compare(0, sizeof kHeader - 1, kHeader) != 0 || length < static_cast<off_t>(sizeof kHeader - 1)) {
      LOG4CXX_ERROR(Logger(), "The own-entries record cannot be written: " << path);
      return false;
    }
    LOG4CXX_WARN(Logger(), "The own-entries record cannot be compacted; it is appended to as it is: " << path);
  }
  fd_ = fs->Open(path.c_str(), O_WRONLY | O_APPEND | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd_ >= 0 && !compacted && (ftruncate(fd_, length) != 0 || fs->DataSync(fd_) != 0)) {
    fs->Close(fd_);
    fd_ = -1;
  }
  if (fd_ < 0) {
    LOG4CXX_ERROR(Logger(), "The own-entries record cannot be written: " << path);
    return false;
  }
  path_ = path;
  known_ = length;
  if (!entries_.empty())
    LOG4CXX_INFO(Logger(), entries_.size() << " name(s) an earlier run made are known again from " << path);
  return true;
}

void OwnEntries::Refresh() {
  struct stat st;
  if (fd_ < 0 || fstat(fd_, &st) != 0 || st.st_size == known_) return;
  std::string text;
  if (!ReadAll(path_, &text)) return;
  entries_.clear();
  Replay(text);
  known_ = static_cast<off_t>(text.size());
}

bool OwnEntries::Replay(const std::string& text) {
  if (text.compare(0, sizeof kHeader - 1, kHeader) != 0) {
    if (!text.empty()) LOG4CXX_WARN(Logger(), "An own-entries record of another kind is not read");
    return true;
  }
  bool torn = false;
  bool whole = true;
  // A line without its end was cut short by a kill, one with NUL bytes by a
  // power cut (the length reached the disk before the bytes): not read.
  for (const std::string& line : RecordField::Lines(text.substr(sizeof kHeader - 1), &torn)) {
    if (line.find('\0') != std::string::npos) {
      whole = false;
      continue;
    }
    // "+ <folder> <name> <file>", "- <folder> <name>"; records of earlier
    // versions give a folder and a file as two words each.
    const std::vector<std::string> words = RecordField::Words(line);
    const bool added = words[0] == "+";
    if (!added && words[0] != "-") continue;
    const size_t current = added ? 4 : 3;
    if (words.size() != current && words.size() != current + (added ? 2 : 1)) continue;
    const bool earlier = words.size() != current;
    Entry entry;
    std::string name;
    size_t at = 1;
    if (!ReadIdentity(words, earlier, true, &at, &entry.folder) || !RecordField::Decode(words[at++], &name) ||
        name.empty() || (added && !ReadIdentity(words, earlier, false, &at, &entry.file)))
      continue;
    const Key key(entry.folder.device, entry.folder.inode, name);
    if (added)
      entries_[key] = entry;
    else
      entries_.erase(key);
  }
  return whole && !torn;
}

std::string OwnEntries::Compact() const {
  std::string out = kHeader;
  for (const auto& entry : entries_) out += Line(std::get<2>(entry.first), entry.second);
  return out;
}

std::string OwnEntries::Line(const std::string& name, const Entry& entry) {
  return "+ " + entry.folder.ToRecord() + ' ' + RecordField::Encode(name) + ' ' + entry.file.ToRecord() +
         '\n';
}

// REQUIRES: mutex_ held.
bool OwnEntries::Append(const std::string& line) {
  if (path_.empty()) return true;
  if (fd_ < 0) return false;
  if (!WriteAll(CurrentFileSystem(), fd_, line.data(), line.size())) {
    LOG4CXX_ERROR(Logger(), "The own-entries record cannot be written: " << path_);
    return false;
  }
  known_ += static_cast<off_t>(line.size());
  ++written_;
  return true;
}

}  // namespace Tollomar
