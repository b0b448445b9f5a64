// The files and folders of one service instance that nothing outside input
// names (a task row, a client's path, an index) may reach: configuration
// and reader-list files, key file, signer, the home's state folder, the
// log folders, locks, claims, work folders, the databases with their side
// files, published files.
//
// Each file is registered where it is made or opened, by its identity
// (device and inode, with its birth time where the file system keeps one;
// without one, and for every folder, it is held open (O_PATH) while it
// exists, so no file made after its removal takes its inode; one found
// removed is let go at the next addition) and by its name in its folder
// (the folder's identity and the name), so that a name the service or a
// library it drives makes only later (the key file at its first use,
// SQLite's -journal, -wal and -shm) is held as well; a file found at such
// a name is the service's by identity from then on. An entry counts as the
// service's when it is one of the files or folders (by identity: a hard
// link too; a symbolic link is only itself), when its folder holds one of
// them under that name, or when it lies in one of the folders: the folder
// of the entry or any folder above it (through mount points; above the
// root of a mount, the folders its file system holds there:
// FolderAncestors) is one.
// A file with more than one link is also compared with what the few
// registered names lead to now and with the files the service's folders
// hold (listed again only when a folder changed, never per check); a file
// mounted over a name is looked at where it really lies.
//
// The check of an open file is a lookup: no scan of /proc and no listing
// per check. What lies above a folder is walked at most once a second for
// a folder (by identity) while nothing was added.
//
// Every check of any set also asks the process's own set (Process()): the
// files the process itself makes or uses beyond any engine (databases as
// their driver resolved them, diagnostic logs, published files).
//
// Threads: any thread may ask while another adds. A check reads the file
// system on a snapshot of the entries; no lock is held across a file-system
// call but the one that guards the listing of the folders.
#ifndef TOL_UTIL_SERVICEFILES_H
#define TOL_UTIL_SERVICEFILES_H

#include <sys/stat.h>
#include <sys/types.h>
#include <wx/string.h>

#include <chrono>
#include <cstdint>
#include <ctime>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "util/NamePattern.h"
#include "util/UniqueFd.h"

namespace Tollomar {

enum class NamedOpen;

class ServiceFiles {
 public:
  // A file of the service (it need not exist): the name at `path` and,
  // when it exists, the file it leads to (links followed) with its name
  // there. Empty paths are ignored.
  void AddFile(const wxString& path);
  // A folder of the service with everything below it, the same way.
  void AddFolder(const wxString& path);
  // A database file as its driver resolved it (`file`, absolute) and the
  // side files the driver makes beside it: "-journal", "-wal", "-shm" and
  // every super-journal ("-mj" and more).
  void AddDatabase(const std::string& file);
  // Every name of the form `pattern` in the folder `folder`: files a
  // library names as it goes (rolled copies of a log, super-journals),
  // those there now and those made later. A folder that is not there yet
  // is held whole, as AddFolder holds it: the library makes it.
  void AddNamesMatching(const std::string& folder, const NamePattern& pattern);
  // The same for folders, with everything below them: folders a library
  // names as it goes (a log rolled into a folder of each day).
  void AddFoldersMatching(const std::string& folder, const NamePattern& pattern);
  // A file the caller opened (`fd`, any descriptor of it) under `path`:
  // held by the descriptor's identity, without a second open by name, and
  // by its name as AddFile holds it. For a writer that registers each file
  // it opens before it writes.
  void AddOpenedFile(const std::string& path, int fd);
  // Lets go of the file at `path` (its name and what it leads to now): the
  // service is about to remove or replace it itself.
  void DropFile(const wxString& path);

  // The process's own set: what the process makes or uses beyond any
  // engine. Every check of another set asks it too. Never destroyed.
  static ServiceFiles& Process();

  // Whether the entry `name` of the open folder `folderFd` is the
  // service's (see above). An error walking the folders counts as yes.
  bool Holds(int folderFd, const std::string& name) const;
  // Whether the open folder is one of the service's folders or lies in one.
  bool HoldsFolder(int folderFd) const;
  // HoldsFolder for a folder opened below the open folder `rootFd` (or
  // the root itself): the levels up to the root and the folder above it
  // are looked at each time; what lies higher is walked at most once a
  // second for a root (by identity), while the folder above it is the same
  // and no entry was added meanwhile. A folder that is no longer below the
  // root is walked all the way up.
  bool HoldsFolderBelow(int folderFd, int rootFd) const;
  // The same for a folder whose device and inode the caller read.
  bool HoldsFolderBelow(int folderFd, dev_t device, ino_t inode, int rootFd) const;
  // Whether the entry `name` of the open folder is one of the service's
  // files or folders, by its name there or by what it is; the folder's own
  // place is not looked at (a TreeFolder checked it when it was opened).
  bool HoldsEntry(int folderFd, const std::string& name) const;
  // The same for a folder whose device and inode the caller read.
  bool HoldsEntry(int folderFd, dev_t device, ino_t inode, const std::string& name) const;
  // Whether the file or folder at `path` (links followed) is the
  // service's, judged as HoldsOpened judges a file (a folder: by what its
  // file system holds above it); for a path that does not exist, its name
  // in its folder. False when not even its folder exists.
  bool HoldsPath(const wxString& path) const;
  // Whether the open file `fileFd` (any descriptor, O_PATH too), reached as
  // the entry `name` of the open folder `folderFd`, is the service's: by
  // the folders above it as its file system holds them, by its name there,
  // by what it is, or, mounted over that name, by where it really lies.
  // An error examining it counts as yes.
  bool HoldsOpened(int folderFd, const std::string& name, int fileFd) const;

  // Makes `own` one of the sets every OpenForReading checks besides the
  // one it is given, for as long as someone else holds it. Any thread.
  static void Publish(const std::shared_ptr<const ServiceFiles>& own);

 private:
  using Id = std::pair<dev_t, ino_t>;
  // A birth time, where the file system keeps one.
  struct Birth {
    bool known = false;
    long long sec = 0;
    unsigned nsec = 0;
  };
  // A file's name, with its folder held (O_PATH) to look it up again.
  struct NamedFile {
    std::shared_ptr<const UniqueFd> folder;
    std::string name;
  };
  // The names a library makes up in a folder, with the folder held.
  struct PatternFolder {
    std::shared_ptr<const UniqueFd> folder;
    NamePattern pattern;
  };
  struct Entries {
    // By identity. A file without a birth time, and every folder, is held
    // open in `pinned` while it exists.
    std::map<Id, Birth> files;
    std::map<Id, Birth> folders;
    std::map<Id, std::shared_ptr<const UniqueFd>> pinned;
    // (folder, name) of files and of folders; (folder, pattern) of the
    // names a library makes up (rolled logs, super-journals).
    std::set<std::pair<Id, std::string>> fileNames;
    std::set<std::pair<Id, std::string>> folderNames;
    std::set<std::pair<Id, NamePattern>> namePatterns;
    // (folder, pattern) of the names of folders a library makes up.
    std::set<std::pair<Id, NamePattern>> folderPatterns;
    // The files' names, looked up for a file with more than one link.
    std::vector<NamedFile> named;
    // The folders' names, looked up when a file is looked for in them.
    std::vector<NamedFile> namedFolders;
    // The folders of namePatterns, held, with their pattern; the same for
    // folderPatterns.
    std::vector<PatternFolder> patternFolders;
    std::vector<PatternFolder> folderPatternFolders;
    // Counts the additions: a folder's verdict holds for one generation.
    unsigned long generation = 0;
  };
  // What one statx of a descriptor tells.
  struct Examined {
    Id id;
    Birth birth;
    mode_t mode = 0;
    nlink_t nlink = 0;
    uint64_t mount = 0;
  };
  struct RootVerdict {
    unsigned long generation;
    // The folder above the root when the verdict was made.
    std::pair<dev_t, ino_t> parent;
    std::chrono::steady_clock::time_point when;
    bool holds;
  };
  struct FolderVerdict {
    unsigned long generation;
    std::chrono::steady_clock::time_point when;
    bool holds;
  };
  // One folder of the service's (or below one) as listed last: its
  // regular files and subfolders on its device, and its change times then.
  struct Listing {
    std::shared_ptr<const UniqueFd> fd;
    struct timespec mtime {};
    struct timespec ctime {};
    std::map<Id, std::string> files;
    std::vector<std::pair<Id, std::string>> subfolders;
  };

  static bool Examine(int fd, const char* name, Examined* found);
  static bool SameBirth(const Birth& a, const Birth& b);
  static bool HeldById(const std::map<Id, Birth>& held, const Examined& found);
  // The name's folder and the entry it leads to (the file `fd` is open
  // on, when given), recorded; `folder` tells whether a folder is meant.
  void Add(const wxString& path, bool folder, int fd = -1);
  // Records `found` as one of the service's files (a file found at one of
  // its names).
  void Remember(const Examined& found) const;
  static bool NameOf(const std::string& path, std::pair<Id, std::string>* named);
  // The pattern in `folder`, in namePatterns or folderPatterns; the
  // folder, when it is not there, held as a folder instead.
  void AddMatching(const std::string& folder, const NamePattern& pattern, bool folders);
  // Whether some folder is held (by identity, name or pattern).
  static bool AnyFolder(const Entries& entries);
  // Whether the folder `folderFd` (of identity `folder`) has, in its parent
  // `parentFd` (of identity `parent`), a name of the form of one of
  // folderPatterns.
  static bool PatternFolderHeld(const Entries& entries, const Id& folder, int parentFd, const Id& parent);
  static bool NameHeld(const Entries& entries, const std::pair<Id, std::string>& named);
  std::shared_ptr<const Entries> Snapshot() const;
  // Walks up from `folderFd` (`folderId` when known); stops at the folder
  // `stopAt` (when given), whose own verdict is then `aboveStop()`.
  static bool Walk(const Entries& entries, int folderFd, const Id* folderId, const Id* stopAt,
                   const std::function<bool()>& aboveStop);
  bool RootHolds(const Entries& entries, int rootFd, const Id& root) const;
  // Walk for a folder, the verdict kept a second for its identity.
  bool FolderHeld(const Entries& entries, int folderFd, const Id& folder) const;
  // What a name in an open folder leads to, looked at once for every set
  // that judges it.
  struct EntryLook {
    bool folderKnown = false;
    std::pair<Id, std::string> named;
    bool exists = false;
    Examined entry;
  };
  static EntryLook LookAt(int folderFd, const std::string& name);
  static EntryLook LookAt(int folderFd, const Id& folder, const std::string& name);
  bool EntryHeld(const Entries& entries, const EntryLook& look) const;
  // By identity: one of the files or folders, or (more than one link) what
  // a name leads to now or a file one of the folders holds.
  bool FileHeld(const Entries& entries, const Examined& file) const;
  // Whether a folder of the service's (or a folder below it on the file's
  // device) holds an entry that is `file`.
  bool LinkedInFolders(const Entries& entries, const Examined& file) const;
  // The listing of the open folder, listed again when it changed. False
  // when the bound of entries listed is passed.
  bool Listed(const std::shared_ptr<const UniqueFd>& folder, const struct stat& info, size_t* listed,
              Listing** listing) const;
  // Whether the open folder is one of the folders or lies in one, by the
  // folders its file system holds above it (mounts of subfolders too).
  static bool AncestorsHeld(const Entries& entries, int folderFd);
  static std::set<Id> FoldersNow(const Entries& entries);
  // `folder` and `file` are what Examine told of `folderFd` and `fileFd`.
  bool OpenedHeld(const Entries& entries, int folderFd, const Examined& folder, const std::string& name,
                  int fileFd, const Examined& file) const;
  // HoldsOpened of this set, the process's own and every published one
  // but this, each examining the entry once.
  bool HeldAnywhere(int folderFd, const std::string& name, int fileFd, const Examined& file) const;
  friend UniqueFd OpenForReading(int folderFd, const std::string& name, const ServiceFiles& own,
                                 NamedOpen* result, struct stat* info);
  // `check` on this set and on the process's own.
  bool ThisOrProcess(const std::function<bool(const ServiceFiles&)>& check) const;

  mutable std::mutex m_mutex;
  mutable std::shared_ptr<const Entries> m_entries = std::make_shared<Entries>();
  mutable std::map<Id, RootVerdict> m_roots;
  mutable std::map<Id, FolderVerdict> m_folderVerdicts;
  // Guards the listings; held while a folder is listed.
  mutable std::mutex m_listingMutex;
  mutable std::map<Id, Listing> m_listings;
  mutable unsigned long m_listingGeneration = 0;
};

// What OpenForReading found.
enum class NamedOpen : int {
  Opened,
  Gone,        // no such entry
  NotRegular,  // a link, FIFO, device or folder
  Own,         // one of the service's files (`own`, a published set, the process's own)
  Failed       // another error; errno holds it
};

// The one way to open for reading a file that outside input names at any
// remove (a task row, a client, an index, a depositor, a side file one of
// them names, and every path written inside such a file): the entry
// `name` of the open folder `folderFd` is first opened O_PATH without
// following a link, and identified on that descriptor, whose close drops
// no lock; only a regular file that is none of the service's is then
// opened read-only, non-blocking, through that descriptor, and must be the
// same file. The service's are the files `own` holds (the engine's set,
// required: an engine that has none passes an empty set on purpose), those
// of every published set (ServiceFiles::Publish) and of the process's own
// (ServiceFiles::Process: its databases, whose POSIX locks any close of
// the file would drop, and logs, whatever the configuration calls them),
// each a lookup. Without /proc the entry is opened by name again and
// compared, a narrow race. The descriptor on Opened (`info`, when given,
// its fstat); -1 otherwise. Any thread.
UniqueFd OpenForReading(int folderFd, const std::string& name, const ServiceFiles& own, NamedOpen* result,
                        struct stat* info = nullptr);
// The same for `relative` ("name" or "a/b/name") below the open folder
// `rootFd`: its folders are opened without following a link (OpenBeneath),
// ".." or a leading "/" is Gone.
UniqueFd OpenBelowForReading(int rootFd, const std::string& relative, const ServiceFiles& own,
                             NamedOpen* result, struct stat* info = nullptr);

}  // namespace Tollomar

#endif
