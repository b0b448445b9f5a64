/*
 * Turns a path into an open folder and a name in it, after deciding whether a change there is
 * allowed. OwnFolder::Hold keeps descriptors for an owner's layout; OwnFolder::Of then matches a
 * path by its names against the held folders and walks down from the descriptor of the one that
 * fits. FolderEntry splits off the last name and also refuses an entry that is or lies in a
 * document folder, while files named by the operator go through their own list and ByPath. The
 * lists are process-wide, under three mutexes, so layouts, document folders and configured files
 * must be registered before the paths that depend on them are used.
 */
#include "util/FolderEntry.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <vector>

#include "util/FileIdentity.h"
#include "util/FileSystem.h"
#include "util/FolderAncestors.h"
#include "util/Logging.h"
#include "util/TrustedFile.h"

namespace Tollomar {

namespace {

// Built at the first use, so it does not depend on the order in which static objects are
// initialised.
log4cxx::LoggerPtr Logger() {
  static log4cxx::LoggerPtr logger = GetClassLogger("OwnFolder");
  return logger;
}

std::mutex& DocumentsMutex() {
  static std::mutex mutex;
  return mutex;
}

// The owner is only a key here and is not dereferenced. Guarded by DocumentsMutex.
std::map<const void*, std::vector<std::string>>& Documents() {
  static std::map<const void*, std::vector<std::string>> folders;
  return folders;
}

// Returns a copy, so that the lock is not held while the caller opens the folders. A folder noted
// by two owners appears twice.
std::vector<std::string> DocumentFolders() {
  std::lock_guard<std::mutex> lock(DocumentsMutex());
  std::vector<std::string> all;
  for (const auto& noted : Documents()) all.insert(all.end(), noted.second.begin(), noted.second.end());
  return all;
}

// The document folder that the open folder `fd` is or lies in; empty when
// none.
std::string DocumentFolderHolding(int fd) {
  const std::vector<std::string> documents = DocumentFolders();
  if (documents.empty()) return std::string();
  const FileIdentity self = FileIdentity::OfFd(fd);
  std::set<FolderId> ids;
  bool ancestorsRead = false;
  for (const std::string& folder : documents) {
    // As the engines open it: a link given as the folder is followed.
    const UniqueFd held(CurrentFileSystem()->OpenForReading(folder.c_str(), ReadOpen::Name | ReadOpen::Folder));
    const FileIdentity document = held.ok() ? FileIdentity::OfFd(held.get()) : FileIdentity();
    if (!document.directory) continue;
    // Device and inode are compared, not the text of the path, so a link or another spelling of
    // the same folder matches too.
    if (self.exists && document.device == self.device && document.inode == self.inode) return folder;
    // The walk up to the root is the costly part: it is done at most once, and not at all when the
    // first folder that opens is `fd` itself.
    if (!ancestorsRead) {
      ids = FolderAncestors(fd);
      ancestorsRead = true;
    }
    if (ids.count(FolderId(document.device, document.inode)) != 0) return folder;
  }
  return std::string();
}

// A change the code asked for where the service's own files never are: a
// fault of that code.
void Refuse(const std::string& refusal) {
  // With NDEBUG the refusal is only logged and the caller reports the failure; without it the
  // process ends here.
  LOG4CXX_ERROR(Logger(), refusal);
#ifndef NDEBUG
  std::fprintf(stderr, "%s\n", refusal.c_str());
  std::abort();
#endif
}

void Refuse(const std::string& path, const std::string& document) {
  Refuse("A change of the service's own files in " + path +
         " was refused: the folder is or lies in the document folder " + document);
}

// --- The held own folders ------------------------------------------------------------------

// The names of a path, "." and empty ones left out; false for "..".
bool Names(const std::string& path, std::vector<std::string>* names) {
  // "/a//./b/" gives a and b; "/" and "" give no names and true. The leading "/" is lost, so
  // callers keep that apart. After false, `names` may already hold the part before the "..", and
  // must not be used as it is.
  size_t begin = 0;
  while (begin <= path.size()) {
    size_t end = path.find('/', begin);
    if (end == std::string::npos) end = path.size();
    const std::string name = path.substr(begin, end - begin);
    begin = end + 1;
    if (name.empty() || name == ".") continue;
    if (name == "..") return false;
    names->push_back(name);
  }
  return true;
}

// One own folder of a held layout: the deepest folder of its path that
// existed when it was held, and the names below that one.
struct Held {
  OwnFolder::Wanted wanted;
  // Keeps "/a" and "a" apart, whose names are equal.
  bool absolute = false;
  std::vector<std::string> names;
  // Later opens start from this descriptor, so they reach the folder that was held even if its
  // path is renamed or a link in it is turned elsewhere.
  UniqueFd anchor;
  // For /srv/a/b held when only /srv existed, `names` is srv, a, b and `rest` is a, b. Empty when
  // the anchor is the folder itself.
  std::vector<std::string> rest;
  // A fresh folder's: the folder it was made in.
  UniqueFd parent;
};

// Guards both HeldFolders and FreshFolders.
std::mutex& HeldMutex() {
  static std::mutex mutex;
  return mutex;
}

// The shared pointers let one entry belong to several owners (Share) and keep its descriptor open
// for an OwnFolder::Of at work while the owner lets go.
std::map<const void*, std::vector<std::shared_ptr<const Held>>>& HeldFolders() {
  static std::map<const void*, std::vector<std::shared_ptr<const Held>>> held;
  return held;
}

// The fresh folders made since the start (OwnFolder::MakeFresh): own
// folders of their own, whatever layout is held.
std::vector<std::shared_ptr<const Held>>& FreshFolders() {
  static std::vector<std::shared_ptr<const Held>> fresh;
  return fresh;
}


// Opens `names` below `from` one level at a time, no link followed; -1
// with errno when one is missing or no folder.
int OpenBelow(int from, const std::vector<std::string>& names, size_t count) {
  FileSystem* fs = CurrentFileSystem();
  // A descriptor of its own, so the walk can replace it without touching `from`. With a count of 0
  // it is already the result.
  UniqueFd folder(fs->OpenFolderAgain(from, ReadOpen::Folder));
  // Each level is opened from the one above before it takes that one's place; a failed open ends
  // the loop.
  for (size_t i = 0; i < count && folder.ok(); ++i)
    folder.Reset(fs->OpenForReadingAt(folder.get(), EntryName::Of(names[i]), ReadOpen::Folder | ReadOpen::NoFollow));
  return folder.ok() ? folder.Release() : -1;
}

// The files the operator names (NoteConfiguredFile): as names, or, for a
// path that goes through "..", as written.
struct ConfiguredFile {
  bool absolute;
  // Empty marks a path through "..", which is then matched by `written`; a path with no names at
  // all is not noted.
  std::vector<std::string> names;
  std::string written;
  // How many times it is noted and not forgotten.
  int notes;
};

std::mutex& ConfiguredMutex() {
  static std::mutex mutex;
  return mutex;
}

std::vector<ConfiguredFile>& ConfiguredFiles() {
  static std::vector<ConfiguredFile> files;
  return files;
}

// A text shorter than `start` compares unequal, so no separate check of the length is needed.
bool StartsWith(const std::string& text, const std::string& start) {
  return text.compare(0, start.size(), start) == 0;
}

// `name` is `noted`, or a name kept beside it under its name.
bool KeptBeside(const std::string& name, const std::string& noted) {
  // For a noted "conf", the names "conf", "conf_1" and "conf.broken-7" fit; "conf.bak" and
  // "config" do not.
  return name == noted || StartsWith(name, noted + "_") || StartsWith(name, noted + ".broken-");
}

// The folder part of a path as written (up to its last "/") and its name.
std::pair<std::string, std::string> SplitWritten(const std::string& path) {
  // The "/" stays with the folder: "a/b" gives "a/" and "b", "/b" gives "/" and "b", and "b" gives
  // "" and "b". The comparison in IsConfigured thus keeps "/b" and "b" apart.
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return {std::string(), path};
  return {path.substr(0, slash + 1), path.substr(slash + 1)};
}

// `path` is a noted file, or one kept beside it under its name.
bool IsConfigured(const std::string& path) {
  // The look at path[0] below needs a path that is not empty.
  if (path.empty() || path.find('\0') != std::string::npos) return false;
  std::vector<std::string> names;
  const bool byNames = Names(path, &names) && !names.empty();
  const bool absolute = path[0] == '/';
  const std::pair<std::string, std::string> written = SplitWritten(path);
  std::lock_guard<std::mutex> lock(ConfiguredMutex());
  for (const ConfiguredFile& file : ConfiguredFiles()) {
    if (file.names.empty()) {
      // Through "..": only the folder as it was written.
      const std::pair<std::string, std::string> noted = SplitWritten(file.written);
      if (noted.first == written.first && KeptBeside(written.second, noted.second)) return true;
      continue;
    }
    if (!byNames || file.absolute != absolute || file.names.size() != names.size()) continue;
    // The folder names must be equal one by one; only the last name may differ, in the ways
    // KeptBeside allows. The sizes were found equal above, so the range in `names` is long enough.
    if (!std::equal(file.names.begin(), file.names.end() - 1, names.begin())) continue;
    if (KeptBeside(names.back(), file.names.back())) return true;
  }
  return false;
}

}  // namespace

void NoteConfiguredFile(const std::string& path) {
  if (path.empty() || path.find('\0') != std::string::npos) return;
  ConfiguredFile file{path[0] == '/', {}, path, 1};
  // Names found before a ".." are dropped, because the empty list is what sends IsConfigured to
  // the comparison as written.
  if (!Names(path, &file.names)) file.names.clear();
  else if (file.names.empty()) return;
  std::lock_guard<std::mutex> lock(ConfiguredMutex());
  for (ConfiguredFile& noted : ConfiguredFiles())
    if (noted.absolute == file.absolute && noted.names == file.names && noted.written == file.written) {
      // Counted, so that of two holders of the same file one can forget it while it stays noted
      // for the other.
      ++noted.notes;
      return;
    }
  ConfiguredFiles().push_back(std::move(file));
}

// Compares the text as it was noted: a file noted as "/a//b" is not forgotten by "/a/b". An
// unknown path changes nothing.
void ForgetConfiguredFile(const std::string& path) {
  std::lock_guard<std::mutex> lock(ConfiguredMutex());
  std::vector<ConfiguredFile>& files = ConfiguredFiles();
  for (auto it = files.begin(); it != files.end(); ++it)
    if (it->written == path) {
      // Erasing makes `it` invalid, so the loop must be left at once.
      if (--it->notes == 0) files.erase(it);
      return;
    }
}

void NoteConfiguredFile(const wxString& path) { NoteConfiguredFile(PathBytes(path)); }

void ForgetConfiguredFile(const wxString& path) { ForgetConfiguredFile(PathBytes(path)); }

bool CheckConfigured(const std::string& path) {
  if (IsConfigured(path)) return true;
  Refuse("A change of the file " + path + " was refused: the operator names no such file");
  // Set after Refuse, because logging may change errno.
  errno = EPERM;
  return false;
}

bool CheckConfigured(const wxString& path) { return CheckConfigured(PathBytes(path)); }

OwnFolder::OwnFolder(std::string path, int fd, int error) : path_(std::move(path)), fd_(fd), error_(error) {}

// The path is not opened as it stands: it only picks a held folder, and the opening starts at that
// folder's anchor. A path that no entry covers is refused even if the folder exists.
OwnFolder OwnFolder::Of(const std::string& path) {
  // A NUL would end the path early.
  if (path.find('\0') != std::string::npos) {
    errno = EINVAL;
    return OwnFolder(path, -1, EINVAL);
  }
  // A ".." leaves the folder it names.
  std::vector<std::string> names;
  if (!Names(path, &names)) {
    Refuse("An own folder at " + path + " was refused: the path goes up through \"..\"");
    errno = EINVAL;
    return OwnFolder(path, -1, EINVAL);
  }
  const bool absolute = !path.empty() && path[0] == '/';
  std::vector<std::shared_ptr<const Held>> all;
  bool anyHeld = false;
  {
    // The entries are copied under the lock and used after it, so that slow opens do not hold up
    // other threads. The copied pointers keep the anchors open meanwhile.
    std::lock_guard<std::mutex> lock(HeldMutex());
    // Fresh folders do not count here: with no owner registered, even a path inside one is
    // refused.
    anyHeld = !HeldFolders().empty();
    for (const auto& owner : HeldFolders()) all.insert(all.end(), owner.second.begin(), owner.second.end());
    all.insert(all.end(), FreshFolders().begin(), FreshFolders().end());
  }
  // Before a layout is decided, and after the last one is let go, the
  // service has no own folder.
  if (!anyHeld) {
    Refuse("An own folder at " + path + " was refused: no layout is held");
    errno = EPERM;
    return OwnFolder(path, -1, EPERM);
  }
  for (const std::shared_ptr<const Held>& held : all) {
    // With /a/b held, /a is too short and is passed over; /a/b fits, and /a/b/c fits only where
    // the entry was wanted as `whole`.
    if (held->absolute != absolute || names.size() < held->names.size()) continue;
    if (names.size() > held->names.size() && !held->wanted.whole) continue;
    if (!std::equal(held->names.begin(), held->names.end(), names.begin())) continue;
    // First what was missing when the folder was held, then what the path adds. For a/b/c held
    // with `rest` c and the path a/b/c/d, the walk from the anchor a/b is c, d.
    std::vector<std::string> below = held->rest;
    below.insert(below.end(), names.begin() + held->names.size(), names.end());
    const int fd = OpenBelow(held->anchor.get(), below, below.size());
    if (fd < 0) {
      // The first entry that fits decides: when its folder cannot be opened, that error is the
      // answer and no further entry is tried.
      const int error = errno;
      return OwnFolder(path, -1, error);
    }
    // Made since the start: the rule of the held ones.
    if (!held->rest.empty() && !held->wanted.shared && names.size() == held->names.size()) {
      // Hold could examine only folders that existed then, so one made later is examined here at
      // each opening. Shared folders and folders further below are left out, as are those that
      // Hold has examined.
      const std::string why = TrustedFile::FolderRefusal(fd);
      if (!why.empty()) {
        close(fd);
        LOG4CXX_ERROR(Logger(), "The own folder " << path << " is refused: " << why);
        errno = EPERM;
        return OwnFolder(path, -1, EPERM);
      }
    }
    return OwnFolder(path, fd, 0);
  }
  Refuse("An own folder at " + path + " was refused: no own folder of the layout holds it");
  errno = EPERM;
  return OwnFolder(path, -1, EPERM);
}

OwnFolder OwnFolder::Of(const wxString& path) { return Of(PathBytes(path)); }

// Tells what `path` is among the held folders themselves. 1: a fresh folder, or one that existed
// when it was held; 0: one that did not exist then, with `folder` set to the folder above it and
// `name` to its last name; -1: none of them, outputs untouched.
int OwnFolder::Above(const std::string& path, OwnFolder* folder, std::string* name) {
  std::vector<std::string> names;
  if (path.find('\0') != std::string::npos || !Names(path, &names) || names.empty()) return -1;
  const bool absolute = path[0] == '/';
  std::lock_guard<std::mutex> lock(HeldMutex());
  for (const std::shared_ptr<const Held>& fresh : FreshFolders())
    if (fresh->absolute == absolute && fresh->names == names) return 1;
  for (const auto& owner : HeldFolders())
    for (const std::shared_ptr<const Held>& held : owner.second) {
      if (held->absolute != absolute || held->names != names) continue;
      if (held->rest.empty()) return 1;
      // One level less than `rest`, since the last one may still have to be made; with a single
      // name in `rest` this just opens the anchor again. The answer is 0 even when the open fails,
      // so the caller must look at the state of `folder`.
      const int fd = OpenBelow(held->anchor.get(), held->rest, held->rest.size() - 1);
      *folder = OwnFolder(path, fd, fd < 0 ? errno : 0);
      *name = held->rest.back();
      return 0;
    }
  return -1;
}

// Replaces whatever `owner` held before. Each refusal carries the index of its folder in `folders`
// and the reason; a refused folder is not held, so OwnFolder::Of will not find it by this entry.
std::vector<std::pair<size_t, std::string>> OwnFolder::Hold(const void* owner, const std::vector<Wanted>& folders) {
  std::vector<std::pair<size_t, std::string>> refusals;
  std::vector<std::shared_ptr<const Held>> held;
  FileSystem* fs = CurrentFileSystem();
  for (size_t index = 0; index < folders.size(); ++index) {
    const Wanted& wanted = folders[index];
    auto one = std::make_shared<Held>();
    one->wanted = wanted;
    one->absolute = !wanted.path.empty() && wanted.path[0] == '/';
    // An empty path or one through ".." is passed over without an entry among the refusals.
    if (wanted.path.empty() || !Names(wanted.path, &one->names)) continue;
    // The deepest folder of the path that exists, as the operator named it.
    size_t depth = one->names.size();
    // Tries the whole path first, then one name less each time. With only /a there, /a/b/c is
    // tried as "/a/b/c/", "/a/b/" and "/a/", which leaves depth 1 and b, c as the rest. At depth 0
    // the last try is "/" or "./".
    for (;; --depth) {
      std::string prefix = one->absolute ? "/" : "./";
      for (size_t i = 0; i < depth; ++i) prefix += one->names[i] + "/";
      one->anchor.Reset(fs->OpenForReading(prefix.c_str(), ReadOpen::Folder));
      if (one->anchor.ok() || depth == 0) break;
    }
    if (!one->anchor.ok()) continue;
    one->rest.assign(one->names.begin() + depth, one->names.end());
    // A folder still to be made has nothing to examine yet; OwnFolder::Of does it once the folder
    // is there.
    if (one->rest.empty() && !wanted.shared) {
      const std::string why = TrustedFile::FolderRefusal(one->anchor.get());
      if (!why.empty()) {
        refusals.emplace_back(index, why);
        continue;
      }
    }
    held.push_back(std::move(one));
  }
  // The lock is taken only now, when all is opened and examined, so other threads see either the
  // owner's old list or the complete new one.
  std::lock_guard<std::mutex> lock(HeldMutex());
  HeldFolders()[owner] = std::move(held);
  return refusals;
}

// Makes a new folder and registers it as an own folder. On success `pattern` holds the name that
// mkdtemp chose, which is also the path to give to RemoveFresh.
OwnFolder OwnFolder::MakeFresh(std::string* pattern) {
  const std::string suffix = "XXXXXX";
  // mkdtemp needs the six X at the end, and a NUL would make it see a shorter pattern.
  if (pattern->size() < suffix.size() || pattern->compare(pattern->size() - suffix.size(), suffix.size(), suffix) != 0 ||
      pattern->find('\0') != std::string::npos) {
    errno = EINVAL;
    return OwnFolder(*pattern, -1, EINVAL);
  }
  if (mkdtemp(&(*pattern)[0]) == nullptr) {
    const int error = errno;
    return OwnFolder(*pattern, -1, error);
  }
  // Opened through ByPath, because the layout does not know the folder yet; the check against the
  // document folders applies all the same.
  OwnFolder made = ByPath(*pattern);
  if (!made.ok()) return made;
  auto one = std::make_shared<Held>();
  one->wanted = Wanted{"TMPDIR", *pattern, true, false};
  one->absolute = !pattern->empty() && (*pattern)[0] == '/';
  if (!Names(*pattern, &one->names)) {
    errno = EINVAL;
    return OwnFolder(*pattern, -1, EINVAL);
  }
  // A second descriptor, since `made` goes to the caller and the entry must outlive it.
  one->anchor.Reset(CurrentFileSystem()->OpenFolderAgain(made.fd(), ReadOpen::Folder));
  if (!one->anchor.ok()) {
    const int error = errno;
    return OwnFolder(*pattern, -1, error);
  }
  const size_t slash = pattern->rfind('/');
  // The folder above: "/tmp/x" gives "/tmp", "/x" gives "/" and "x" gives ".".
  const std::string above = slash == std::string::npos ? "." : slash == 0 ? "/" : pattern->substr(0, slash);
  one->parent.Reset(CurrentFileSystem()->OpenForReading(above.c_str(), ReadOpen::Folder));
  std::lock_guard<std::mutex> lock(HeldMutex());
  FreshFolders().push_back(std::move(one));
  return made;
}

// Removes only a folder that MakeFresh registered and that is still listed; another path fails
// with ENOENT.
bool OwnFolder::RemoveFresh(const std::string& path) {
  std::vector<std::string> names;
  if (path.find('\0') != std::string::npos || !Names(path, &names) || names.empty()) {
    errno = EINVAL;
    return false;
  }
  const bool absolute = path[0] == '/';
  std::lock_guard<std::mutex> lock(HeldMutex());
  std::vector<std::shared_ptr<const Held>>& fresh = FreshFolders();
  for (auto it = fresh.begin(); it != fresh.end(); ++it) {
    const Held& held = **it;
    if (held.absolute != absolute || held.names != names) continue;
    // Only the folder made: what stands at its name now must be it.
    struct stat made {}, now {};
    // The name is looked up in the parent opened by MakeFresh, not by path again. Links are not
    // followed, so a link put at the name has an inode of its own and ends in ESTALE.
    if (!held.parent.ok() || fstat(held.anchor.get(), &made) != 0 ||
        fstatat(held.parent.get(), names.back().c_str(), &now, AT_SYMLINK_NOFOLLOW) != 0 ||
        made.st_dev != now.st_dev || made.st_ino != now.st_ino) {
      errno = ESTALE;
      return false;
    }
    // The folder must be empty. After a failure it stays listed, so the call can be made again
    // once it has been emptied.
    if (CurrentFileSystem()->RmdirAt(WriteFolder(held.parent.get()), EntryName::Of(names.back())) != 0) return false;
    fresh.erase(it);
    return true;
  }
  errno = ENOENT;
  return false;
}

// Each anchor closes when its last shared pointer goes, which may be later if Share gave it to
// another owner. Fresh folders stay listed.
void OwnFolder::Forget(const void* owner) {
  std::lock_guard<std::mutex> lock(HeldMutex());
  HeldFolders().erase(owner);
}

// Gives `to` the entries of `from` whose setting is listed, in place of what `to` had. The same
// descriptors are used; nothing is opened or examined again.
void OwnFolder::Share(const void* from, const void* to, const std::vector<std::string>& settings) {
  std::lock_guard<std::mutex> lock(HeldMutex());
  const auto held = HeldFolders().find(from);
  // `from` holds nothing (its layout was let go): `to` keeps what it has.
  if (held == HeldFolders().end()) return;
  // Collected before the map changes, so `from` and `to` may be the same owner.
  std::vector<std::shared_ptr<const Held>> shared;
  for (const std::shared_ptr<const Held>& one : held->second)
    if (std::find(settings.begin(), settings.end(), one->wanted.setting) != settings.end()) shared.push_back(one);
  // The owner is removed rather than left with an empty list, because OwnFolder::Of takes any
  // owner in the map as a sign that a layout is held.
  if (shared.empty())
    HeldFolders().erase(to);
  else
    HeldFolders()[to] = std::move(shared);
}

// Opens the path as it stands, links followed, without asking the held layout. It serves
// configured files and MakeFresh; other entries go through OwnFolder::Of.
OwnFolder OwnFolder::ByPath(const std::string& path) {
  if (path.find('\0') != std::string::npos) {
    errno = EINVAL;
    return OwnFolder(path, -1, EINVAL);
  }
  UniqueFd fd(CurrentFileSystem()->OpenForReading(path.c_str(), ReadOpen::Folder));
  if (!fd.ok()) {
    const int error = errno;
    return OwnFolder(path, -1, error);
  }
  // Asked of the open descriptor and not of the path, so the answer is about the very folder that
  // is handed out.
  const std::string document = DocumentFolderHolding(fd.get());
  if (!document.empty()) {
    Refuse(path, document);
    errno = EPERM;
    return OwnFolder(path, -1, EPERM);
  }
  return OwnFolder(path, fd.Release(), 0);
}

FolderEntry FolderEntry::Of(const std::string& path) { return FolderEntry(path, false); }

FolderEntry FolderEntry::Of(const wxString& path) { return FolderEntry(PathBytes(path), false); }

ConfiguredEntry FolderEntry::OfConfigured(const std::string& path) { return ConfiguredEntry(path); }

ConfiguredEntry FolderEntry::OfConfigured(const wxString& path) { return ConfiguredEntry(PathBytes(path)); }

// Ends in one of three states: an open folder with a name in it, `stands_` for a held folder that
// needs no making, or `error_` with the reason, also left in errno.
FolderEntry::FolderEntry(const std::string& path, bool configured) : path_(path) {
  const std::string::size_type slash = path.rfind('/');
  name_ = EntryName::Of(slash == std::string::npos ? path : path.substr(slash + 1));
  if (!name_.ok()) {
    error_ = errno = EINVAL;
    return;
  }
  // Asked before anything is opened, because ByPath below does not look at the list of configured
  // files.
  if (configured && !IsConfigured(path)) {
    Refuse("A change of the file " + path + " was refused: the operator names no such file");
    error_ = errno = EPERM;
    return;
  }
  // A held folder itself: the folder above it is opened only to make it.
  std::string last;
  // Asked first, since the folder above a held one is often no own folder: with only /srv/a held,
  // OwnFolder::Of would refuse /srv, and /srv/a could not be made.
  const int above = configured ? -1 : OwnFolder::Above(path, &folder_, &last);
  if (above == 1) {
    stands_ = true;
    return;
  }
  if (above != 0) folder_ = configured ? OwnFolder::ByPath(FolderOf(path)) : OwnFolder::Of(FolderOf(path));
  if (!folder_.ok()) {
    error_ = errno = folder_.error();
    return;
  }
  // The entry itself a document folder: renamed or removed, the documents
  // would go with it.
  if (DocumentFolders().empty()) return;
  // Only a real folder opens here. A file, a link or a missing name gives no descriptor, and so no
  // refusal.
  const UniqueFd entry(CurrentFileSystem()->OpenForReadingAt(folder_.fd(), name_,
                                                              ReadOpen::Name | ReadOpen::Folder | ReadOpen::NoFollow));
  const std::string document = entry.ok() ? DocumentFolderHolding(entry.get()) : std::string();
  if (!document.empty()) {
    Refuse(path, document);
    // Lets the folder go, so that the refused entry keeps no way to make the change.
    folder_ = OwnFolder();
    error_ = errno = EPERM;
  }
}

int FolderEntry::Unlink() const {
  if (!ok()) {
    // Other calls may have changed errno since the constructor, so the kept reason is put back.
    errno = error_;
    return -1;
  }
  return CurrentFileSystem()->UnlinkAt(folder(), name_);
}

int FolderEntry::MakeFolder(mode_t mode) const {
  // This comes first because such an entry was left without an open folder.
  if (stands_) return 0;
  if (!ok()) {
    errno = error_;
    return -1;
  }
  if (CurrentFileSystem()->MkdirAt(folder(), name_, mode) == 0) return 0;
  if (errno != EEXIST) return -1;
  // A folder already at the name counts as success, so two callers may make the same one; anything
  // else there is ENOTDIR.
  if (FileIdentity::At(folder_.fd(), name_.str().c_str()).directory) return 0;
  errno = ENOTDIR;
  return -1;
}

bool ConfiguredEntry::Write(const void* data, size_t length, const AtomicFileOptions& options) const {
  if (!ok()) {
    errno = error();
    return false;
  }
  // The write goes through the folder opened by the constructor, so a change of the path since
  // then does not send it elsewhere.
  return AtomicFile::WriteAt(entry_.folder(), entry_.name(), data, length, options);
}

bool ConfiguredEntry::WriteWith(const AtomicFile::Filler& fill, const AtomicFileOptions& options) const {
  if (!ok()) {
    errno = error();
    return false;
  }
  return AtomicFile::WriteAtWith(entry_.folder(), entry_.name(), fill, options);
}

bool ConfiguredEntry::CopyFrom(int source, bool replace, const StopToken& stop) const {
  if (!ok()) {
    errno = error();
    return false;
  }
  return AtomicFile::CopyFromAt(source, entry_.folder(), entry_.name(), replace, stop);
}

int ConfiguredEntry::SetAside(const EntryName& aside) const {
  if (!ok()) {
    errno = error();
    return -1;
  }
  const std::string kept = entry_.name().str() + ".broken-";
  // For "conf", the name "conf.broken-1" is accepted; "conf.old" and a bare "conf.broken-" are
  // refused.
  if (!aside.ok() || !StartsWith(aside.str(), kept) || aside.str().size() == kept.size()) {
    Refuse("A change of the file " + path() + " was refused: " + aside.str() + " is no name kept beside it");
    errno = EPERM;
    return -1;
  }
  // RENAME_NOREPLACE protects a file set aside earlier: if the name is taken, the call fails with
  // EEXIST and both files stay as they are.
  return CurrentFileSystem()->RenameAt(entry_.folder(), entry_.name(), entry_.folder(), aside, RENAME_NOREPLACE);
}

// Replaces the owner's earlier list and leaves out empty paths. The paths are converted before the
// lock is taken.
void NoteDocumentFolders(const void* owner, const std::vector<wxString>& folders) {
  std::vector<std::string> paths;
  for (const wxString& folder : folders)
    if (!folder.empty()) paths.push_back(PathBytes(folder));
  std::lock_guard<std::mutex> lock(DocumentsMutex());
  Documents()[owner] = std::move(paths);
}

// When `from` has noted nothing, `to` keeps its list; otherwise it is replaced by a copy, which
// later changes to `from` do not reach.
void ShareDocumentFolders(const void* from, const void* to) {
  std::lock_guard<std::mutex> lock(DocumentsMutex());
  const auto noted = Documents().find(from);
  if (noted == Documents().end()) return;
  std::vector<std::string> paths = noted->second;
  Documents()[to] = std::move(paths);
}

void ForgetDocumentFolders(const void* owner) {
  {
    // The inner block releases this lock before OwnFolder::Forget takes HeldMutex, so the two are
    // not held together.
    std::lock_guard<std::mutex> lock(DocumentsMutex());
    Documents().erase(owner);
  }
  OwnFolder::Forget(owner);
}

}  // namespace Tollomar
