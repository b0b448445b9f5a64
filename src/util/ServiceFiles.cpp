/*
 * Keeps sets of files and folders, by identity (device and inode) and by name within a folder, and
 * tells whether a descriptor, name or path leads to one of them. A change copies the current
 * Entries under m_mutex and swaps the copy in, so a check works on a Snapshot without holding that
 * lock. Checks on folders go up the parents (Walk); checks on files also look for other hard links
 * (FileHeld), and OpenedHeld joins the two. OpenForReading builds on this: it takes hold of a name
 * without opening the file, asks the sets, and only then opens it for reading. Several checks
 * answer "held" when they cannot look, so a false means that the look was made.
 */
#include "util/ServiceFiles.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "util/BeneathPath.h"
#include "util/FileIdentity.h"
#include "util/FileSystem.h"
#include "util/FolderAncestors.h"
#include "util/Limits.h"
#include "util/UniqueFd.h"

namespace Tollomar {

namespace {

// "/a/b" gives "b", but "/a/b/" gives an empty name, which is why callers that take paths from
// outside trim trailing slashes first.
std::string LastName(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool IsName(const std::string& name) { return !name.empty() && name != "." && name != ".."; }

// Empty when the path cannot be resolved, for instance because nothing is there yet; Add and
// HoldsPath then go by the name alone. realpath allocates the buffer itself here, so it is
// released with free.
std::string RealPath(const std::string& path) {
  char* real = realpath(path.c_str(), nullptr);
  if (real == nullptr) return std::string();
  const std::string result(real);
  free(real);
  return result;
}

}  // namespace

void ServiceFiles::AddFile(const wxString& path) { Add(path, false); }

void ServiceFiles::AddFolder(const wxString& path) { Add(path, true); }

// A relative path is ignored. For "/d/a.db" this holds "/d/a.db", "/d/a.db-journal", "/d/a.db-wal"
// and "/d/a.db-shm", whether or not they exist now, because Add keeps names as well as identities.
void ServiceFiles::AddDatabase(const std::string& file) {
  if (file.empty() || file[0] != '/') return;
  for (const char* suffix : {"", "-journal", "-wal", "-shm"})
    AddFile(wxString((file + suffix).c_str(), wxConvFile));
  // Super-journals: "<file>-mj" and eight or nine random hex digits.
  AddNamesMatching(FolderOf(file),
                   NamePattern().Literal(LastName(file) + "-mj").Run(NamePattern::Kind::Hex, 8, 9));
}

void ServiceFiles::AddNamesMatching(const std::string& folder, const NamePattern& pattern) {
  AddMatching(folder, pattern, false);
}

void ServiceFiles::AddFoldersMatching(const std::string& folder, const NamePattern& pattern) {
  AddMatching(folder, pattern, true);
}

// The identity comes from the descriptor, so it is right even when the path has come to lead
// elsewhere. The descriptor stays the caller's: Add works on a duplicate.
void ServiceFiles::AddOpenedFile(const std::string& path, int fd) {
  if (fd < 0) return;
  Add(wxString(path.c_str(), wxConvFile), false, fd);
}

void ServiceFiles::AddMatching(const std::string& folderPath, const NamePattern& pattern, bool folders) {
  if (folderPath.empty() || pattern.empty()) return;
  struct stat info {};
  if (stat(folderPath.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
    // The library makes the folder when it first names a file there: the
    // first folder on the way that is not there yet is held.
    std::string missing = folderPath;
    // With only "/a" there, "/a/b/c" steps up to "/a/b", whose parent exists, and "/a/b" is what
    // gets held. The second test ends the loop at the top, where a folder is its own parent.
    while (stat(FolderOf(missing).c_str(), &info) != 0 && FolderOf(missing) != missing)
      missing = FolderOf(missing);
    AddFolder(wxString(missing.c_str(), wxConvFile));
    return;
  }
  auto folder = std::make_shared<UniqueFd>(
      CurrentFileSystem()->OpenForReading(folderPath.c_str(), ReadOpen::Folder | ReadOpen::Name));
  // The identity is read from the descriptor that is kept, not from the stat of the path above:
  // the path may lead to another folder by now, and pattern and descriptor have to speak of the
  // same one.
  struct stat opened {};
  if (!folder->ok() || fstat(folder->get(), &opened) != 0) return;
  const std::pair<Id, NamePattern> named(Id(opened.st_dev, opened.st_ino), pattern);
  std::lock_guard<std::mutex> lock(m_mutex);
  const std::set<std::pair<Id, NamePattern>>& known =
      folders ? m_entries->folderPatterns : m_entries->namePatterns;
  // A pattern already known for this folder leaves before the copy is made, so adding it again
  // does not raise the generation and the kept verdicts stay usable.
  if (known.count(named) != 0) return;
  std::shared_ptr<Entries> entries = std::make_shared<Entries>(*m_entries);
  if (folders) {
    entries->folderPatterns.insert(named);
    entries->folderPatternFolders.push_back(PatternFolder{std::move(folder), pattern});
  } else {
    entries->namePatterns.insert(named);
    entries->patternFolders.push_back(PatternFolder{std::move(folder), pattern});
  }
  // Folder verdicts and listings are kept together with the generation they were made for. A
  // change to the entries that did not raise it would leave old answers in use.
  ++entries->generation;
  m_entries = entries;
}

// Takes back the name, the folder descriptor held for it and, if a file is there now, that file's
// identity. The identity can only be found while the name still leads to the file, so a caller
// that removes or replaces the file has to call this first for the old identity to go.
void ServiceFiles::DropFile(const wxString& path) {
  const std::string bytes = PathBytes(path);
  std::pair<Id, std::string> named;
  if (bytes.empty() || !NameOf(bytes, &named)) return;
  Examined found;
  const UniqueFd file(CurrentFileSystem()->OpenForReading(bytes.c_str(), ReadOpen::Name));
  const bool exists = file.ok() && Examine(file.get(), "", &found);
  std::lock_guard<std::mutex> lock(m_mutex);
  std::shared_ptr<Entries> entries = std::make_shared<Entries>(*m_entries);
  entries->fileNames.erase(named);
  // A NamedFile carries a descriptor of its folder but no identity, so the folder is asked for it
  // here and compared with the one in the key.
  entries->named.erase(std::remove_if(entries->named.begin(), entries->named.end(),
                                      [&](const NamedFile& file) {
                                        struct stat folder {};
                                        return file.name == named.second &&
                                               fstat(file.folder->get(), &folder) == 0 &&
                                               Id(folder.st_dev, folder.st_ino) == named.first;
                                      }),
                       entries->named.end());
  if (exists) {
    entries->files.erase(found.id);
    entries->pinned.erase(found.id);
  }
  ++entries->generation;
  m_entries = entries;
}

ServiceFiles& ServiceFiles::Process() {
  // Asked by every thread until the process ends: never destroyed.
  static ServiceFiles* const process = new ServiceFiles();
  return *process;
}

// With an empty name it looks at what fd itself names; otherwise at that entry in the folder fd,
// without following a link at its end. On failure `found` is left as it was.
bool ServiceFiles::Examine(int fd, const char* name, Examined* found) {
  struct statx sx {};
  const int flags = (name[0] == '\0' ? AT_EMPTY_PATH : 0) | AT_SYMLINK_NOFOLLOW;
  if (statx(fd, name, flags, STATX_TYPE | STATX_INO | STATX_NLINK | STATX_BTIME | STATX_MNT_ID, &sx) != 0)
    return false;
  found->id = Id(makedev(sx.stx_dev_major, sx.stx_dev_minor), sx.stx_ino);
  found->mode = sx.stx_mode;
  found->nlink = sx.stx_nlink;
  found->birth = Birth();
  // The file system may not report a birth time; the mask tells whether the field was filled.
  // Without it the birth stays unknown. In the same way a mount of 0 stands for "not known", which
  // OpenedHeld tests for.
  if ((sx.stx_mask & STATX_BTIME) != 0) {
    found->birth.known = true;
    found->birth.sec = sx.stx_btime.tv_sec;
    found->birth.nsec = sx.stx_btime.tv_nsec;
  }
  found->mount = (sx.stx_mask & STATX_MNT_ID) != 0 ? sx.stx_mnt_id : 0;
  return true;
}

// An unknown birth time matches any other, so then the inode alone decides. That holds only as
// long as the inode cannot be given to another file, which is why Add keeps a descriptor on files
// without a birth time.
bool ServiceFiles::SameBirth(const Birth& a, const Birth& b) {
  return !a.known || !b.known || (a.sec == b.sec && a.nsec == b.nsec);
}

// The same device and inode with another birth time is a later file that was given the inode of a
// removed one: held with birth 100 s and found with 250 s, it is not held.
bool ServiceFiles::HeldById(const std::map<Id, Birth>& held, const Examined& found) {
  const auto it = held.find(found.id);
  return it != held.end() && SameBirth(it->second, found.birth);
}

// Makes the key a name is held under: the parent folder's identity and the last name, so two
// spellings of one folder give the same key. "/a/b//" becomes the identity of "/a" and "b". The
// entry need not exist, but its parent must; "/" has no last name and fails.
bool ServiceFiles::NameOf(const std::string& path, std::pair<Id, std::string>* named) {
  std::string trimmed = path;
  while (trimmed.size() > 1 && trimmed.back() == '/') trimmed.pop_back();
  const std::string name = LastName(trimmed);
  struct stat parent {};
  if (!IsName(name) || stat(FolderOf(trimmed).c_str(), &parent) != 0) return false;
  *named = {Id(parent.st_dev, parent.st_ino), name};
  return true;
}

bool ServiceFiles::NameHeld(const Entries& entries, const std::pair<Id, std::string>& named) {
  if (entries.fileNames.count(named) != 0 || entries.folderNames.count(named) != 0) return true;
  // The pairs are ordered by folder first, so the loop starts at this folder's first pattern and
  // ends at the next folder. This needs an empty NamePattern to sort before the others.
  for (auto it = entries.namePatterns.lower_bound({named.first, NamePattern()});
       it != entries.namePatterns.end() && it->first == named.first; ++it)
    if (it->second.Matches(named.second)) return true;
  return false;
}

// Collects names, identity and descriptors first, then enters them in one change. A path that goes
// through a link is held under two names, the one given and the one it resolves to. Names are held
// even when nothing exists there, so a file made later is covered too.
void ServiceFiles::Add(const wxString& path, bool folder, int fd) {
  const std::string bytes = PathBytes(path);
  if (bytes.empty()) return;
  // Read from the file system before the lock is taken.
  std::vector<std::pair<Id, std::string>> names;
  std::vector<NamedFile> held;
  std::pair<Id, std::string> named;
  // Pushes to `names` and `held` together or to neither: the entry at one index in both belongs to
  // the same name, and the loop over `fresh` below relies on it.
  const auto hold = [&](const std::string& name) {
    if (!NameOf(name, &named)) return;
    names.push_back(named);
    auto at = std::make_shared<UniqueFd>(
        CurrentFileSystem()->OpenForReading(FolderOf(name).c_str(), ReadOpen::Folder | ReadOpen::Name));
    held.push_back(NamedFile{std::move(at), named.second});
  };
  hold(bytes);
  const std::string real = RealPath(bytes);
  // The file itself; held (O_PATH) where no birth time tells a later file
  // that took its inode from it, and every folder.
  std::shared_ptr<const UniqueFd> pinned;
  Examined found;
  bool exists = false;
  if (fd >= 0) {
    // What the caller opened, whatever the name leads to now.
    if (!real.empty() && real != bytes) hold(real);
    // A duplicate of its own, so the set does not depend on when the caller closes fd;
    // close-on-exec keeps it out of programs the process starts.
    auto pin = std::make_shared<UniqueFd>(fcntl(fd, F_DUPFD_CLOEXEC, 0));
    exists = pin->ok() && Examine(pin->get(), "", &found);
    if (exists && !found.birth.known) pinned = std::move(pin);
  } else if (!real.empty()) {
    if (real != bytes) hold(real);
    auto pin = std::make_shared<UniqueFd>(CurrentFileSystem()->OpenForReading(real.c_str(), ReadOpen::Name));
    exists = pin->ok() && Examine(pin->get(), "", &found);
    // Folders always: what lies in them is judged by their identity alone.
    if (exists && (folder || !found.birth.known)) pinned = std::move(pin);
  }
  std::lock_guard<std::mutex> lock(m_mutex);
  std::shared_ptr<Entries> entries = std::make_shared<Entries>(*m_entries);
  // Files held for want of a birth time that were removed meanwhile: their
  // inode may go to another file once let go.
  for (auto it = entries->pinned.begin(); it != entries->pinned.end();) {
    struct stat now {};
    // A link count of 0 on a held descriptor means that the last name is gone. The identity has to
    // leave the set in the same step as the descriptor: once that is closed, the inode may turn up
    // as an unrelated file, and with no birth time to compare it would count as held. Where fstat
    // fails the entry stays.
    if (fstat(it->second->get(), &now) == 0 && now.st_nlink == 0) {
      entries->files.erase(it->first);
      entries->folders.erase(it->first);
      it = entries->pinned.erase(it);
    } else {
      ++it;
    }
  }
  // A name added again is held once.
  std::set<std::pair<Id, std::string>>& known = folder ? entries->folderNames : entries->fileNames;
  std::vector<bool> fresh;
  // insert tells whether the name was new. Only a new name gets a NamedFile below, so repeated
  // calls for one path do not pile up folder descriptors. A name whose folder could not be opened
  // is still held by its key.
  for (const auto& name : names) fresh.push_back(known.insert(name).second);
  for (size_t i = 0; i < held.size() && i < fresh.size(); ++i)
    if (fresh[i] && held[i].folder->ok())
      (folder ? entries->namedFolders : entries->named).push_back(std::move(held[i]));
  if (exists) {
    (folder ? entries->folders : entries->files)[found.id] = found.birth;
    if (pinned) entries->pinned[found.id] = std::move(pinned);
  }
  ++entries->generation;
  // Replaces the pointer and leaves the old Entries alone: a check that took its snapshot before
  // goes on with a consistent set.
  m_entries = entries;
}

// Keeps the identity of a file that was found through a held name, so it is still recognised once
// it has been renamed or is reached through another link. The generation stays as it is: the kept
// folder verdicts and listings do not depend on file identities, and raising it would throw them
// away for nothing.
void ServiceFiles::Remember(const Examined& found) const {
  std::lock_guard<std::mutex> lock(m_mutex);
  if (HeldById(m_entries->files, found)) return;
  std::shared_ptr<Entries> entries = std::make_shared<Entries>(*m_entries);
  entries->files[found.id] = found.birth;
  m_entries = entries;
}

// The lock covers only the copy of the pointer. What it points to is not changed after it was put
// in place, so the caller may read it for as long as it likes.
std::shared_ptr<const ServiceFiles::Entries> ServiceFiles::Snapshot() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_entries;
}

// Asks this set first and the process-wide one only if that says no. When this is the process-wide
// set it is asked once.
bool ServiceFiles::ThisOrProcess(const std::function<bool(const ServiceFiles&)>& check) const {
  const ServiceFiles& process = Process();
  return check(*this) || (this != &process && check(process));
}

// Goes from the folder up through its parents and tells whether the folder or one above it is
// held. `folderId`, if given, saves the fstat. At `stopAt` the answer for everything above comes
// from `aboveStop`, so the two are given together. A parent that cannot be opened counts as held.
bool ServiceFiles::Walk(const Entries& entries, int folderFd, const Id* folderId, const Id* stopAt,
                        const std::function<bool()>& aboveStop) {
  if (!AnyFolder(entries)) return false;
  UniqueFd current;
  int at = folderFd;
  struct stat info {};
  if (folderId != nullptr) {
    info.st_dev = folderId->first;
    info.st_ino = folderId->second;
  } else if (fstat(at, &info) != 0) {
    return true;
  }
  // The folders already passed on the way up. Say "/srv/x" was added before it existed and the
  // walk starts in "/srv/x/y": at "/srv" the held name "x" is looked up, its identity is found
  // among those passed, and the folder is held.
  std::set<Id> below;
  // Read once the walk goes above the folder (a descriptor's mount never
  // changes); a walk that stops at the folder itself does without.
  uint64_t mount = 0;
  bool mountRead = false;
  for (int level = 0; level < Tollomar::Limits::kMaxServicePathLevels; ++level) {
    const Id id(info.st_dev, info.st_ino);
    if (entries.folders.count(id) != 0) return true;
    // A folder of the service made after it was added: its name here
    // leads to a folder already passed.
    for (auto it = entries.folderNames.lower_bound({id, std::string()});
         it != entries.folderNames.end() && it->first == id; ++it) {
      struct stat entry {};
      if (fstatat(at, it->second.c_str(), &entry, AT_SYMLINK_NOFOLLOW) == 0 &&
          below.count(Id(entry.st_dev, entry.st_ino)) != 0)
        return true;
    }
    // Above the stop the folders are the stop's: a name there leads only
    // to the stop or a folder above it.
    if (stopAt != nullptr && id == *stopAt) return aboveStop();
    UniqueFd parent(CurrentFileSystem()->OpenParentFolder(at, ReadOpen::Folder | ReadOpen::Name));
    struct stat above {};
    if (!parent.ok() || fstat(parent.get(), &above) != 0) return true;
    if (PatternFolderHeld(entries, id, parent.get(), Id(above.st_dev, above.st_ino))) return true;
    // The root of a mount (of a subfolder, say, bind mounts too): what
    // its file system holds above it, however it is reached.
    if (!mountRead) {
      mount = MountIdOf(at);
      mountRead = true;
    }
    const uint64_t parentMount = MountIdOf(parent.get());
    // Three signs of the top of a mount: the parent is the folder itself, the device changes, or
    // only the mount changes, as with a bind mount within one file system. The walk does not go on
    // into the parent's mount; AncestorsHeld judges the folder by its place in its own file
    // system.
    if ((above.st_dev == info.st_dev && above.st_ino == info.st_ino) || above.st_dev != info.st_dev ||
        mount != parentMount)
      return AncestorsHeld(entries, at);
    below.insert(id);
    current = std::move(parent);
    at = current.get();
    info = above;
    mount = parentMount;
  }
  // More levels than the limit allows: the way up was not seen to its end, so the folder counts as
  // held.
  return true;
}

// namedFolders needs no test of its own: Add puts a folder there only together with a new name in
// folderNames.
bool ServiceFiles::AnyFolder(const Entries& entries) {
  return !entries.folders.empty() || !entries.folderNames.empty() || !entries.folderPatterns.empty();
}

// A folder reached through ".." comes without a name, so the name is searched for in the parent by
// inode and then compared with the patterns. Parents without a pattern leave at once, which keeps
// the listing rare. A parent that cannot be listed, or has more entries than the limit, counts as
// held.
bool ServiceFiles::PatternFolderHeld(const Entries& entries, const Id& folder, int parentFd,
                                     const Id& parent) {
  const auto first = entries.folderPatterns.lower_bound({parent, NamePattern()});
  if (first == entries.folderPatterns.end() || first->first != parent) return false;
  // Only a folder that holds such folders is listed: the folder's name is
  // found there.
  const int copy = CurrentFileSystem()->OpenFolderAgain(parentFd, ReadOpen::Folder);
  // fdopendir takes over the descriptor when it succeeds, and closedir closes it; only after a
  // failure is it still ours to close.
  DIR* dir = copy >= 0 ? fdopendir(copy) : nullptr;
  if (dir == nullptr) {
    if (copy >= 0) close(copy);
    return true;
  }
  bool held = false;
  size_t listed = 0;
  while (struct dirent* entry = readdir(dir)) {
    if (++listed > Tollomar::Limits::kMaxEntriesListed) {
      held = true;
      break;
    }
    const std::string name = entry->d_name;
    // The inode in the listing sorts out the other entries without a system call for each. It says
    // nothing of the device, so a match is confirmed with fstatat below.
    if (entry->d_ino != folder.second || !IsName(name)) continue;
    bool matches = false;
    for (auto it = first; it != entries.folderPatterns.end() && it->first == parent && !matches; ++it)
      matches = it->second.Matches(name);
    struct stat found {};
    if (matches && fstatat(parentFd, name.c_str(), &found, AT_SYMLINK_NOFOLLOW) == 0 &&
        Id(found.st_dev, found.st_ino) == folder) {
      held = true;
      break;
    }
  }
  closedir(dir);
  return held;
}

bool ServiceFiles::HoldsFolder(int folderFd) const {
  return ThisOrProcess([&](const ServiceFiles& set) {
    const std::shared_ptr<const Entries> entries = set.Snapshot();
    return Walk(*entries, folderFd, nullptr, nullptr, nullptr);
  });
}

// Judges the root of a walk and everything above it, keeping the verdict because many folders
// below one root ask for the same one. The parent and the held names in it are looked at on each
// call; only the longer walk is kept.
bool ServiceFiles::RootHolds(const Entries& entries, int rootFd, const Id& root) const {
  // The folder above the root, looked at each time: a root moved, or
  // renamed to a name of the service's, is walked anew.
  // Each look goes up from the root itself: a root moved between two of
  // them is judged where it went by the walk below.
  struct stat above {};
  if (fstatat(rootFd, "..", &above, 0) != 0 || !S_ISDIR(above.st_mode)) return true;
  const Id parentId(above.st_dev, above.st_ino);
  for (auto it = entries.folderNames.lower_bound({parentId, std::string()});
       it != entries.folderNames.end() && it->first == parentId; ++it) {
    struct stat entry {};
    if (fstatat(rootFd, ("../" + it->second).c_str(), &entry, AT_SYMLINK_NOFOLLOW) == 0 &&
        Id(entry.st_dev, entry.st_ino) == root)
      return true;
  }
  // Taken before the walk, so a kept verdict ages from the start of the look, not from its end.
  const auto now = std::chrono::steady_clock::now();
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    const auto known = m_roots.find(root);
    // A verdict is used again only for the same entries, under the same parent and for less than
    // kFolderCheckSeconds. A change further up shows once that time is over. The lock is not held
    // during the walk, so two threads may both walk and store; that costs time only.
    if (known != m_roots.end() && known->second.generation == entries.generation &&
        known->second.parent == parentId &&
        now - known->second.when < std::chrono::seconds(Limits::kFolderCheckSeconds))
      return known->second.holds;
  }
  const bool holds = Walk(entries, rootFd, &root, nullptr, nullptr);
  std::lock_guard<std::mutex> lock(m_mutex);
  if (m_roots.size() > Limits::kMaxKeptRootVerdicts) m_roots.clear();
  // Stored with the generation of the snapshot that was walked. If an entry was added meanwhile,
  // the next caller's snapshot has a higher generation and walks anew.
  m_roots[root] = RootVerdict{entries.generation, parentId, now, holds};
  return holds;
}

// Like RootHolds, but without the look at the parent: a folder that was moved keeps its verdict
// until kFolderCheckSeconds have passed or the entries change.
bool ServiceFiles::FolderHeld(const Entries& entries, int folderFd, const Id& folder) const {
  if (!AnyFolder(entries)) return false;
  const auto now = std::chrono::steady_clock::now();
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    const auto known = m_folderVerdicts.find(folder);
    if (known != m_folderVerdicts.end() && known->second.generation == entries.generation &&
        now - known->second.when < std::chrono::seconds(Limits::kFolderCheckSeconds))
      return known->second.holds;
  }
  const bool holds = Walk(entries, folderFd, &folder, nullptr, nullptr);
  std::lock_guard<std::mutex> lock(m_mutex);
  if (m_folderVerdicts.size() > Limits::kMaxKeptFolderVerdicts) m_folderVerdicts.clear();
  m_folderVerdicts[folder] = FolderVerdict{entries.generation, now, holds};
  return holds;
}

bool ServiceFiles::HoldsFolderBelow(int folderFd, int rootFd) const {
  struct stat folder {};
  if (fstat(folderFd, &folder) != 0) return true;
  return HoldsFolderBelow(folderFd, folder.st_dev, folder.st_ino, rootFd);
}

// For folders inside a tree whose root is open: the walk covers the levels up to the root, and
// RootHolds answers for the rest from its kept verdict. For the root itself both identities are
// the same, so the walk stops at its first level. The caller vouches that device and inode are
// those of folderFd.
bool ServiceFiles::HoldsFolderBelow(int folderFd, dev_t device, ino_t inode, int rootFd) const {
  return ThisOrProcess([&](const ServiceFiles& set) {
    const std::shared_ptr<const Entries> entries = set.Snapshot();
    if (!AnyFolder(*entries)) return false;
    const Id folderId(device, inode);
    Id rootId = folderId;
    if (rootFd != folderFd) {
      struct stat root {};
      if (fstat(rootFd, &root) != 0) return true;
      rootId = Id(root.st_dev, root.st_ino);
    }
    return Walk(*entries, folderFd, &folderId, &rootId,
                [&] { return set.RootHolds(*entries, rootFd, rootId); });
  });
}

// Goes from cheap to costly: known identities, then the link count, then what the held names lead
// to now, and last a search of the service's folders. The search is worth its price only for a
// regular file with two or more links, since a single link cannot also lie in one of those
// folders.
bool ServiceFiles::FileHeld(const Entries& entries, const Examined& file) const {
  if (HeldById(entries.files, file) || HeldById(entries.folders, file)) return true;
  // A single link is the name the caller looked at.
  if (!S_ISREG(file.mode) || file.nlink < 2) return false;
  // What the names lead to now: a side file made after the start, a file
  // replaced by a rename.
  for (const NamedFile& named : entries.named) {
    Examined now;
    if (Examine(named.folder->get(), named.name.c_str(), &now) && now.id == file.id) {
      // From now on the first test answers for this file, without asking each name again.
      Remember(now);
      return true;
    }
  }
  // Another name of a file in one of the folders (the claims' lease, a
  // diagnostic log of an earlier day).
  return LinkedInFolders(entries, file);
}

// Joins the identities known when the folders were added with what their names lead to at this
// moment, so a folder made or replaced since then counts too. A link in place of the folder is not
// followed and does not count.
std::set<ServiceFiles::Id> ServiceFiles::FoldersNow(const Entries& entries) {
  std::set<Id> now;
  for (const auto& folder : entries.folders) now.insert(folder.first);
  for (const NamedFile& named : entries.namedFolders) {
    struct stat found {};
    if (fstatat(named.folder->get(), named.name.c_str(), &found, AT_SYMLINK_NOFOLLOW) == 0 &&
        S_ISDIR(found.st_mode))
      now.insert(Id(found.st_dev, found.st_ino));
  }
  return now;
}

// Gives the files and subfolders of one folder, from m_listings if its times have not changed. The
// caller has to hold m_listingMutex. False means that the limit on entries was passed; a folder
// that cannot be listed gives true and an empty listing.
bool ServiceFiles::Listed(const std::shared_ptr<const UniqueFd>& folder, const struct stat& info,
                          size_t* listed, Listing** listing) const {
  const Id id(info.st_dev, info.st_ino);
  Listing& known = m_listings[id];
  *listing = &known;
  // Adding, removing or renaming an entry sets the folder's times. The change time is compared as
  // well because the modification time can be set back by a program.
  if (known.fd && known.mtime.tv_sec == info.st_mtim.tv_sec && known.mtime.tv_nsec == info.st_mtim.tv_nsec &&
      known.ctime.tv_sec == info.st_ctim.tv_sec && known.ctime.tv_nsec == info.st_ctim.tv_nsec)
    return true;
  known = Listing();
  known.fd = folder;
  known.mtime = info.st_mtim;
  known.ctime = info.st_ctim;
  const int copy = dup(folder->get());
  DIR* dir = copy >= 0 ? fdopendir(copy) : nullptr;
  if (dir == nullptr) {
    if (copy >= 0) close(copy);
    // A listing without a descriptor fails the test above, so the next call tries this folder
    // again instead of taking the empty listing for its contents.
    known.fd.reset();
    return true;
  }
  while (struct dirent* entry = readdir(dir)) {
    // The count runs on over the folders of one search, not per folder, and kept listings add
    // nothing to it. The unfinished listing has to be erased, or the next call would take it for a
    // complete one.
    if (++*listed > Tollomar::Limits::kMaxEntriesListed) {
      closedir(dir);
      m_listings.erase(id);
      return false;
    }
    const std::string name = entry->d_name;
    if (!IsName(name)) continue;
    // Some file systems give no type here (DT_UNKNOWN); those entries go on to fstatat, which
    // decides. Links, sockets, pipes and devices are left out.
    if (entry->d_type != DT_DIR && entry->d_type != DT_UNKNOWN && entry->d_type != DT_REG) continue;
    struct stat child {};
    if (fstatat(folder->get(), name.c_str(), &child, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (S_ISREG(child.st_mode) && child.st_dev == info.st_dev)
      known.files[Id(child.st_dev, child.st_ino)] = name;
    // A folder of another file system mounted here is walked too.
    if (S_ISDIR(child.st_mode)) known.subfolders.emplace_back(Id(child.st_dev, child.st_ino), name);
  }
  closedir(dir);
  return true;
}

// Looks for another link of the file in three kinds of places: folders where only names of a
// pattern count, held folders with all that lies below them, and those subfolders of a folder
// whose names match a pattern. The listing lock is held throughout, so searches of one set run one
// after another.
bool ServiceFiles::LinkedInFolders(const Entries& entries, const Examined& file) const {
  if (entries.namedFolders.empty() && entries.patternFolders.empty() && entries.folderPatternFolders.empty())
    return false;
  // Hard links stay on their file system: only the files of folders on
  // the file's device are looked at (a folder of that file system mounted
  // in one of the service's is walked into). A folder is listed again only
  // when it changed since it was listed; up to a bound beyond which the
  // file counts as held.
  std::lock_guard<std::mutex> lock(m_listingMutex);
  if (m_listingGeneration != entries.generation) {
    m_listings.clear();
    m_listingGeneration = entries.generation;
  }
  // "." opens the folder behind a held descriptor again, because one that only names a folder
  // cannot be listed. Other names are opened without following a link, so the search does not
  // leave the service's folders through one.
  const auto openIn = [](int at, const std::string& name) {
    const ReadOpen how = ReadOpen::Folder | ReadOpen::NoFollow;
    FileSystem* fs = CurrentFileSystem();
    return std::make_shared<UniqueFd>(name == "." ? fs->OpenFolderAgain(at, how)
                                                  : fs->OpenForReadingAt(at, EntryName::Of(name), how));
  };
  size_t listed = 0;
  std::set<Id> seen;
  // Folders of names a library makes up: only those names count there.
  for (const PatternFolder& made : entries.patternFolders) {
    const auto folder = openIn(made.folder->get(), ".");
    struct stat info {};
    Listing* listing = nullptr;
    if (!folder->ok() || fstat(folder->get(), &info) != 0 || info.st_dev != file.id.first) continue;
    seen.insert(Id(info.st_dev, info.st_ino));
    if (!Listed(folder, info, &listed, &listing)) return true;
    const auto it = listing->files.find(file.id);
    if (it != listing->files.end() && made.pattern.Matches(it->second)) return true;
  }
  std::vector<std::shared_ptr<const UniqueFd>> pending;
  for (const NamedFile& named : entries.namedFolders)
    pending.push_back(openIn(named.folder->get(), named.name));
  // Folders of names a library makes up: those of their names are walked.
  for (const PatternFolder& made : entries.folderPatternFolders) {
    const auto folder = openIn(made.folder->get(), ".");
    struct stat info {};
    Listing* listing = nullptr;
    // Unlike the loop over patternFolders, this one does not skip a folder on another device: the
    // file's own file system may be mounted further down.
    if (!folder->ok() || fstat(folder->get(), &info) != 0) continue;
    seen.insert(Id(info.st_dev, info.st_ino));
    if (!Listed(folder, info, &listed, &listing)) return true;
    for (const auto& sub : listing->subfolders)
      if (made.pattern.Matches(sub.second)) pending.push_back(openIn(folder->get(), sub.second));
  }
  bool found = false;
  std::set<Id> walked;
  // Ends at the first match. The clean-up of m_listings after it is then skipped, because `seen`
  // lacks the folders that were still waiting and their listings would be lost.
  while (!pending.empty() && !found) {
    const std::shared_ptr<const UniqueFd> folder = std::move(pending.back());
    pending.pop_back();
    struct stat info {};
    if (!folder->ok() || fstat(folder->get(), &info) != 0) continue;
    const Id id(info.st_dev, info.st_ino);
    // A folder can be reached twice, as when "/srv" and "/srv/sub" are both held, or through a
    // bind mount that leads back up; the second time it is passed over, so the loop ends.
    if (!walked.insert(id).second) continue;
    seen.insert(id);
    Listing* listing = nullptr;
    if (!Listed(folder, info, &listed, &listing)) return true;
    found = info.st_dev == file.id.first && listing->files.count(file.id) != 0;
    const int at = listing->fd ? listing->fd->get() : folder->get();
    for (const auto& sub : listing->subfolders) {
      const auto known = m_listings.find(sub.first);
      pending.push_back(known != m_listings.end() && known->second.fd ? known->second.fd
                                                                      : openIn(at, sub.second));
    }
  }
  // Folders no longer reached.
  if (!found)
    for (auto it = m_listings.begin(); it != m_listings.end();)
      it = seen.count(it->first) != 0 ? std::next(it) : m_listings.erase(it);
  return found;
}

// Answers for a folder at the top of a mount, where ".." no longer follows the file system's own
// tree. It compares the folder and its FolderAncestors with the held folders as they are now. A
// folder that cannot be looked at counts as held.
bool ServiceFiles::AncestorsHeld(const Entries& entries, int folderFd) {
  if (entries.folders.empty() && entries.namedFolders.empty()) return false;
  struct stat folder {};
  if (fstat(folderFd, &folder) != 0) return true;
  const std::set<Id> own = FoldersNow(entries);
  if (own.count(Id(folder.st_dev, folder.st_ino)) != 0) return true;
  for (const FolderId& above : FolderAncestors(folderFd))
    if (own.count(above) != 0) return true;
  return false;
}

ServiceFiles::EntryLook ServiceFiles::LookAt(int folderFd, const std::string& name) {
  struct stat folder {};
  if (fstat(folderFd, &folder) != 0) return EntryLook();
  return LookAt(folderFd, Id(folder.st_dev, folder.st_ino), name);
}

ServiceFiles::EntryLook ServiceFiles::LookAt(int folderFd, const Id& folder, const std::string& name) {
  EntryLook look;
  // EntryHeld answers "held" for a look without this mark, so a folder that could not be examined
  // is not taken for one where the name is merely absent.
  look.folderKnown = true;
  look.named = {folder, name};
  look.exists = Examine(folderFd, name.c_str(), &look.entry);
  return look;
}

// The name is judged first and holds even if nothing is there, so a held file that does not exist
// yet is covered. After that the entry has to exist to be held.
bool ServiceFiles::EntryHeld(const Entries& entries, const EntryLook& look) const {
  if (!look.folderKnown) return true;
  const Examined& entry = look.entry;
  if (NameHeld(entries, look.named)) {
    if (look.exists && S_ISREG(entry.mode)) Remember(entry);
    return true;
  }
  if (!look.exists) return false;
  if (FileHeld(entries, entry)) return true;
  // What a registered name leads to now, reached through another spelling
  // of its folder (a file mounted over a name among them).
  for (const NamedFile& file : entries.named) {
    Examined now;
    if (Examine(file.folder->get(), file.name.c_str(), &now) && now.id == entry.id) return true;
  }
  return false;
}

bool ServiceFiles::HoldsOpened(int folderFd, const std::string& name, int fileFd) const {
  Examined folder;
  Examined file;
  if (!Examine(folderFd, "", &folder) || !Examine(fileFd, "", &file)) return true;
  return ThisOrProcess([&](const ServiceFiles& set) {
    const std::shared_ptr<const Entries> entries = set.Snapshot();
    return set.OpenedHeld(*entries, folderFd, folder, name, fileFd, file);
  });
}

// Judges an open file by its name in the folder, its identity and links, and the folders above it,
// in that order. If a file is mounted over the name, the name and folder seen here say nothing of
// where it really lies, so both are judged again at that place.
bool ServiceFiles::OpenedHeld(const Entries& entries, int folderFd, const Examined& folder,
                              const std::string& name, int fileFd, const Examined& file) const {
  if (NameHeld(entries, {folder.id, name})) {
    if (S_ISREG(file.mode)) Remember(file);
    return true;
  }
  if (FileHeld(entries, file) || FolderHeld(entries, folderFd, folder.id)) return true;
  // A file mounted over the name: where its file system holds it.
  if (folder.mount != 0 && file.mount != 0 && folder.mount == file.mount) return false;
  bool mountRoot = false;
  std::string realName;
  const UniqueFd real(OpenMountedFileFolder(fileFd, folderFd, &mountRoot, &realName));
  if (!mountRoot) return false;
  if (!real.ok()) return true;
  struct stat realFolder {};
  if (fstat(real.get(), &realFolder) != 0) return true;
  const std::pair<Id, std::string> there(Id(realFolder.st_dev, realFolder.st_ino), realName);
  if (NameHeld(entries, there)) {
    Remember(file);
    return true;
  }
  // Not taken from the kept verdicts: mounted files are the rare case, and this folder is walked
  // from its own place upwards.
  return Walk(entries, real.get(), nullptr, nullptr, nullptr);
}

bool ServiceFiles::HoldsEntry(int folderFd, const std::string& name) const {
  struct stat folder {};
  if (fstat(folderFd, &folder) != 0) return true;
  return HoldsEntry(folderFd, folder.st_dev, folder.st_ino, name);
}

// Judges the entry alone: the folders above it are not walked, so a caller that has not judged the
// folder yet needs Holds instead. The look is made once and serves both sets.
bool ServiceFiles::HoldsEntry(int folderFd, dev_t device, ino_t inode, const std::string& name) const {
  const EntryLook look = LookAt(folderFd, Id(device, inode), name);
  return ThisOrProcess([&](const ServiceFiles& set) {
    const std::shared_ptr<const Entries> entries = set.Snapshot();
    return set.EntryHeld(*entries, look);
  });
}

bool ServiceFiles::Holds(int folderFd, const std::string& name) const {
  // Looked at only when a set's walk leaves the name to be judged.
  std::optional<EntryLook> look;
  return ThisOrProcess([&](const ServiceFiles& set) {
    const std::shared_ptr<const Entries> entries = set.Snapshot();
    if (Walk(*entries, folderFd, nullptr, nullptr, nullptr)) return true;
    if (!look) look = LookAt(folderFd, name);
    return set.EntryHeld(*entries, *look);
  });
}

// An existing path is judged by what it resolves to, a missing one by its last name in its
// resolved parent: "/srv/a.db-wal" is held before the file is there. An empty path, or one whose
// parent does not exist either, is not held.
bool ServiceFiles::HoldsPath(const wxString& path) const {
  const std::string bytes = PathBytes(path);
  if (bytes.empty()) return false;
  std::string real = RealPath(bytes);
  std::string name;
  std::string folder;
  if (!real.empty()) {
    // The root has neither a last name nor a parent to look it up in, so it is judged as a folder.
    if (real == "/") {
      UniqueFd root(CurrentFileSystem()->OpenForReading("/", ReadOpen::Folder | ReadOpen::Name));
      return !root.ok() || HoldsFolder(root.get());
    }
    folder = FolderOf(real);
    name = LastName(real);
  } else {
    std::string trimmed = bytes;
    while (trimmed.size() > 1 && trimmed.back() == '/') trimmed.pop_back();
    folder = RealPath(FolderOf(trimmed));
    name = LastName(trimmed);
    if (folder.empty() || !IsName(name)) return false;
  }
  UniqueFd opened(CurrentFileSystem()->OpenForReading(folder.c_str(), ReadOpen::Folder | ReadOpen::Name));
  if (!opened.ok()) return true;
  if (real.empty()) return Holds(opened.get(), name);
  // What the name leads to, as the opener judges it: a folder mounted
  // there is looked at where its file system holds it.
  const UniqueFd entry(CurrentFileSystem()->OpenForReadingAt(opened.get(), EntryName::Of(name),
                                                             ReadOpen::Name | ReadOpen::NoFollow));
  struct stat info {};
  // The entry may have gone since it was resolved, or cannot be examined; then the name and its
  // folder decide.
  if (!entry.ok() || fstat(entry.get(), &info) != 0) return Holds(opened.get(), name);
  if (S_ISDIR(info.st_mode)) {
    // A folder is asked for in two ways: as an entry of its parent, which finds a held name, and
    // by a walk from the folder itself, which finds held folders above it.
    const EntryLook look = LookAt(opened.get(), name);
    return ThisOrProcess([&](const ServiceFiles& set) {
      const std::shared_ptr<const Entries> entries = set.Snapshot();
      return set.EntryHeld(*entries, look) || Walk(*entries, entry.get(), nullptr, nullptr, nullptr);
    });
  }
  return HoldsOpened(opened.get(), name, entry.get());
}

// --- The one opener -------------------------------------------------------------------------

namespace {

std::mutex g_publishedMutex;
std::vector<std::weak_ptr<const ServiceFiles>> g_published;

// Asked once and kept for the life of the process, so mounting /proc later has no effect here.
bool ProcMounted() {
  static const bool proc = access("/proc/self/fd", X_OK) == 0;
  return proc;
}

}  // namespace

// Makes the set known to HeldAnywhere of the other sets. Only a weak pointer is kept: the set
// lives as long as its owner wants, and those that are gone are swept out at the next call.
void ServiceFiles::Publish(const std::shared_ptr<const ServiceFiles>& own) {
  if (!own) return;
  std::lock_guard<std::mutex> lock(g_publishedMutex);
  g_published.erase(
      std::remove_if(g_published.begin(), g_published.end(),
                     [](const std::weak_ptr<const ServiceFiles>& set) { return set.expired(); }),
      g_published.end());
  g_published.push_back(own);
}

// Asks this set, the process-wide one and the published ones. The two that are asked anyway are
// left out of the published list, so none of them is asked twice on that account.
bool ServiceFiles::HeldAnywhere(int folderFd, const std::string& name, int fileFd,
                                const Examined& file) const {
  Examined folder;
  if (!Examine(folderFd, "", &folder)) return true;
  std::vector<std::shared_ptr<const ServiceFiles>> published;
  {
    // The lock covers only the gathering. The shared pointers keep the sets alive while they are
    // asked afterwards, which reads the file system and may take long.
    std::lock_guard<std::mutex> lock(g_publishedMutex);
    for (const auto& set : g_published) {
      std::shared_ptr<const ServiceFiles> alive = set.lock();
      if (alive && alive.get() != this && alive.get() != &Process()) published.push_back(std::move(alive));
    }
  }
  std::vector<const ServiceFiles*> sets = {this};
  if (this != &Process()) sets.push_back(&Process());
  for (const auto& set : published) sets.push_back(set.get());
  for (const ServiceFiles* set : sets) {
    const std::shared_ptr<const Entries> entries = set->Snapshot();
    if (set->OpenedHeld(*entries, folderFd, folder, name, fileFd, file)) return true;
  }
  return false;
}

// Opens one entry of a folder, a regular file that is in none of the sets, and tells through
// `result` what became of it. It first takes a descriptor that only names the entry, judges that
// one, and then opens the same file for reading. `info`, if given, is filled only on success.
UniqueFd OpenForReading(int folderFd, const std::string& name, const ServiceFiles& own, NamedOpen* result,
                        struct stat* info) {
  *result = NamedOpen::Failed;
  // The name has to be a single entry of the folder: with a slash or ".." it would lead to a
  // folder other than the one judged.
  if (name.empty() || name.find('/') != std::string::npos || name.find('\0') != std::string::npos ||
      name == "." || name == "..") {
    errno = EINVAL;
    return UniqueFd();
  }
  // Only names the entry: no lock of the process goes with its close.
  FileSystem* fs = CurrentFileSystem();
  const EntryName entry = EntryName::Of(name);
  UniqueFd path(fs->OpenForReadingAt(folderFd, entry, ReadOpen::Name | ReadOpen::NoFollow));
  if (!path.ok()) {
    *result = errno == ENOENT ? NamedOpen::Gone : NamedOpen::Failed;
    return UniqueFd();
  }
  ServiceFiles::Examined found;
  if (!ServiceFiles::Examine(path.get(), "", &found)) return UniqueFd();
  if (!S_ISREG(found.mode)) {
    *result = NamedOpen::NotRegular;
    return UniqueFd();
  }
  // This has to come before the real open. Closing any ordinary descriptor of a file drops the
  // fcntl locks the process has on it, so opening and closing one of the service's own files would
  // already do harm.
  if (own.HeldAnywhere(folderFd, name, path.get(), found)) {
    *result = NamedOpen::Own;
    return UniqueFd();
  }
  // With descriptor 7 this opens "/proc/self/fd/7", the very file that was judged, even if the
  // name leads elsewhere by now. Without /proc the name is opened a second time, and the
  // comparison of identities below tells whether it is still the same file. Not waiting keeps a
  // pipe that took the name from blocking the open.
  UniqueFd file(ProcMounted() ? fs->OpenForReading(("/proc/self/fd/" + std::to_string(path.get())).c_str(),
                                                   ReadOpen::NoWait | ReadOpen::NoTty)
                              : fs->OpenForReadingAt(folderFd, entry, ReadOpen::NoFollowNoWait));
  if (!file.ok()) {
    if (errno == ENOENT) *result = NamedOpen::Gone;
    if (errno == ELOOP || errno == ENXIO || errno == ENODEV) *result = NamedOpen::NotRegular;
    return UniqueFd();
  }
  struct stat opened {};
  if (fstat(file.get(), &opened) != 0) return UniqueFd();
  if (ServiceFiles::Id(opened.st_dev, opened.st_ino) != found.id) {
    // Only without /proc: another file took the name meanwhile.
    const int error = ENOENT;
    // Closing may change errno, so it is set after the descriptor is gone.
    file.Reset();
    *result = NamedOpen::Gone;
    errno = error;
    return UniqueFd();
  }
  if (info != nullptr) *info = opened;
  *result = NamedOpen::Opened;
  return file;
}

// Splits "a/b/c" into the folder "a/b", opened beneath the root, and the name "c", which
// OpenForReading judges and opens. Without a slash the folder part is empty and stands for the
// root. A path that ends in a slash leaves an empty name, which is refused with EINVAL.
UniqueFd OpenBelowForReading(int rootFd, const std::string& relative, const ServiceFiles& own,
                             NamedOpen* result, struct stat* info) {
  *result = NamedOpen::Failed;
  // The kernel ends a name at a NUL: what it would open is not what was named.
  if (relative.find('\0') != std::string::npos) {
    errno = EINVAL;
    return UniqueFd();
  }
  const size_t slash = relative.rfind('/');
  const std::string name = slash == std::string::npos ? relative : relative.substr(slash + 1);
  const UniqueFd folder(OpenBeneath(
      rootFd, slash == std::string::npos ? std::string() : relative.substr(0, slash), ReadOpen::Folder));
  if (!folder.ok()) {
    // These errors mean that the way does not lead to a folder below the root (any more). Others,
    // such as a lack of rights or descriptors, stay Failed, so the caller can tell a missing file
    // from a failure to look.
    if (errno == ENOENT || errno == ELOOP || errno == ENOTDIR || errno == EXDEV) *result = NamedOpen::Gone;
    return UniqueFd();
  }
  return OpenForReading(folder.get(), name, own, result, info);
}

}  // namespace Tollomar
