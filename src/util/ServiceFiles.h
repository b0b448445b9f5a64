// The files and folders of one service instance that nothing outside input
// names (a task row, a client's path, an index) may reach: configuration
// and reader-list files, key file, signer, the home's state folder, the
// log folder, locks, claims and work folders.
//
// Each is kept by its identity (device and inode) when it exists, held
// open (O_PATH) so that no file made after its removal takes its inode,
// and by its name in its folder (the folder's identity and the name), so that a
// name the service makes only later (the key file at its first use, say)
// is held as well. A file's name is also looked up at every check (on a
// held descriptor of its folder): a file that appears or is replaced after
// it was added (SQLite's -wal, -shm and -journal, a configuration written
// anew) is held by what it is now, whatever other name or link reaches it.
// An entry counts as the service's when it is one of the
// files or folders (by identity: a hard link too; a symbolic link is only
// itself), when its folder holds one of them under that name, or when it
// lies in one of the folders: the folder of the entry or any folder above
// it, walking up from the descriptor held (through mount points; above
// the root of a mount, the folders its file system holds there:
// FolderAncestors), is one.
// A file lies in one of the folders by identity, whatever name reaches it:
// a file with more than one link is looked for in the folders (and their
// subfolders on its device, and mounts of its file system in them), and
// for a file opened for reading (HoldsOpened) a file mounted over a name
// is looked at where it really lies.
//
// Threads: any thread may ask while another adds. A check reads the file
// system on a snapshot of the entries; no lock is held across a file-system
// call.
#ifndef TOL_UTIL_SERVICEFILES_H
#define TOL_UTIL_SERVICEFILES_H

#include <sys/stat.h>
#include <sys/types.h>
#include <wx/string.h>

#include "util/UniqueFd.h"

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace Tollomar {

class ServiceFiles {
 public:
  // A file of the service (it need not exist): the name at `path` and,
  // when it exists, the file it leads to (links followed) with its name
  // there. Empty paths are ignored.
  void AddFile(const wxString& path);
  // A folder of the service with everything below it, the same way.
  void AddFolder(const wxString& path);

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
  // Whether the file or folder at `path` (links followed) is the
  // service's, judged as HoldsOpened judges a file (a folder: by what its
  // file system holds above it); for a path that does not exist, its name
  // in its folder. False when not even its folder exists.
  bool HoldsPath(const wxString& path) const;
  // Whether the open file `file` (its fstat) is one of the service's
  // files, by what it is (a hard link too), or lies in one of its folders
  // under another name.
  bool HoldsFile(const struct stat& file) const;
  // Whether the open file `fileFd` (any descriptor, O_PATH too), reached as
  // the entry `name` of the open folder `folderFd`, is the service's: by
  // the folders above it as its file system holds them, by its name there,
  // by what it is, or, mounted over that name, by where it really lies.
  // An error examining it counts as yes.
  bool HoldsOpened(int folderFd, const std::string& name, int fileFd) const;

  // Makes `own` one of the sets every OpenForReading checks besides the
  // one it is given, for as long as someone else holds it. Any thread.
  static void Publish(const std::shared_ptr<const ServiceFiles>& own);
  // Whether a published set other than `checked` holds the open file
  // (HoldsOpened).
  static bool PublishedHold(int folderFd, const std::string& name, int fileFd, const ServiceFiles* checked);

 private:
  using Id = std::pair<dev_t, ino_t>;
  // A file's name, with its folder held (O_PATH) to look it up again.
  struct NamedFile {
    std::shared_ptr<const UniqueFd> folder;
    std::string name;
  };
  struct Entries {
    // By identity; each held open (O_PATH) in `pinned`, so that no file
    // made after its removal takes its inode.
    std::set<Id> files;
    std::set<Id> folders;
    std::vector<std::shared_ptr<const UniqueFd>> pinned;
    // (folder, name) of files and of folders.
    std::set<std::pair<Id, std::string>> fileNames;
    std::set<std::pair<Id, std::string>> folderNames;
    // The files' names, looked up at each check.
    std::vector<NamedFile> named;
    // The folders' names, looked up when a file is looked for in them.
    std::vector<NamedFile> namedFolders;
    // Counts the additions: a root's verdict holds for one generation.
    unsigned long generation = 0;
  };
  struct RootVerdict {
    unsigned long generation;
    // The folder above the root when the verdict was made.
    std::pair<dev_t, ino_t> parent;
    std::chrono::steady_clock::time_point when;
    bool holds;
  };
  // The name's folder and the entry it leads to, recorded; `folder` tells
  // whether a folder is meant.
  void Add(const wxString& path, bool folder);
  static bool NameOf(const std::string& path, std::pair<Id, std::string>* named);
  std::shared_ptr<const Entries> Snapshot() const;
  // Walks up from `folderFd` (`folderId` when known); stops at the folder
  // `stopAt` (when given), whose own verdict is then `aboveStop()`.
  static bool Walk(const Entries& entries, int folderFd, const Id* folderId, const Id* stopAt,
                   const std::function<bool()>& aboveStop);
  bool RootHolds(const Entries& entries, int rootFd, const Id& root) const;
  static bool EntryHeld(const Entries& entries, int folderFd, const std::string& name);
  // By identity: one of the files or folders, what a file's name leads to
  // now, or (more than one link) a file one of the folders holds.
  static bool FileHeld(const Entries& entries, const struct stat& file);
  // The folders as they are now: their identities, the names looked up.
  static std::set<Id> FoldersNow(const Entries& entries);
  // Whether a folder of the service's (or a folder below it on the file's
  // device) holds an entry that is `file`.
  static bool LinkedInFolders(const Entries& entries, const struct stat& file);
  // Whether the open folder is one of the folders or lies in one, by the
  // folders its file system holds above it (mounts of subfolders too).
  static bool AncestorsHeld(const Entries& entries, int folderFd);
  static bool OpenedHeld(const Entries& entries, int folderFd, const std::string& name, int fileFd);

  mutable std::mutex m_mutex;
  std::shared_ptr<const Entries> m_entries = std::make_shared<Entries>();
  mutable std::map<Id, RootVerdict> m_roots;
};

// What OpenForReading found.
enum class NamedOpen {
  Opened,
  Gone,        // no such entry
  NotRegular,  // a link, FIFO, device or folder
  Own,         // one of the service's files (`own`, a published set, held open for writing)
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
// of every published set (ServiceFiles::Publish), and every file the
// process holds open for writing (its databases, logs, journals and locks,
// whatever the configuration calls them): closing any descriptor of a file
// drops every POSIX lock the process holds on it (SQLite's), so such a file
// is never opened here. Without /proc the entry is opened by name again
// and compared, a narrow race, and what the process holds open cannot be
// told. The descriptor on Opened (`info`, when given, its fstat); -1
// otherwise. Any thread.
UniqueFd OpenForReading(int folderFd, const std::string& name, const ServiceFiles& own, NamedOpen* result,
                        struct stat* info = nullptr);
// The same for `relative` ("name" or "a/b/name") below the open folder
// `rootFd`: its folders are opened without following a link (OpenBeneath),
// ".." or a leading "/" is Gone.
UniqueFd OpenBelowForReading(int rootFd, const std::string& relative, const ServiceFiles& own,
                             NamedOpen* result, struct stat* info = nullptr);

}  // namespace Tollomar

#endif
