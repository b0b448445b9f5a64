// The files and folders of one service instance that nothing outside input
// names (a task row, a client's path, an index) may reach: configuration
// and reader-list files, key file, signer, the home's state folder, the
// log folder, locks, claims and work folders.
//
// Each is kept by its identity (device and inode) when it exists, and by
// its name in its folder (the folder's identity and the name), so that a
// name the service makes only later (the key file at its first use, say)
// is held as well. An entry counts as the service's when it is one of the
// files or folders (by identity: a hard link too; a symbolic link is only
// itself), when its folder holds one of them under that name, or when it
// lies in one of the folders: the folder of the entry or any folder above
// it, walking up from the descriptor held (through mount points), is one.
//
// Threads: any thread may ask while another adds (an internal lock); the
// checks read the file system and take no other lock.
#ifndef TOL_UTIL_SERVICEFILES_H
#define TOL_UTIL_SERVICEFILES_H

#include <sys/types.h>
#include <wx/string.h>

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
  // Whether the file or folder at `path` (links followed) is the
  // service's; for a path that does not exist, its name in its folder.
  // False when not even its folder exists.
  bool HoldsPath(const wxString& path) const;

 private:
  using Id = std::pair<dev_t, ino_t>;
  // The name's folder and the entry it leads to, recorded; `folder` tells
  // whether a folder is meant.
  void Add(const wxString& path, bool folder);
  void AddName(const std::string& path, bool folder);
  bool HoldsFolderLocked(int folderFd) const;

  mutable std::mutex m_mutex;
  std::set<Id> m_files;
  std::set<Id> m_folders;
  // (folder, name) of files and of folders.
  std::set<std::pair<Id, std::string>> m_fileNames;
  std::set<std::pair<Id, std::string>> m_folderNames;
};

}  // namespace Tollomar

#endif
