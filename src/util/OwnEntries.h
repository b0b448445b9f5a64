// What the service made under a name of its own in a folder that others
// can write (the hidden removal names of OpenedFile, the hot folder's
// running markers), so that it is recognised by what it is, never by its
// name: an entry is the folder, the name, and the file the service put
// there, each file and folder by its identity in the one form
// (FileIdentity::ToRecord; lines of earlier versions, device and inode as
// two words, still read), compared by device and inode alone. Only an
// entry whose folder still holds that name for that very file counts;
// anything else that looks the same is someone else's and is left alone.
//
// One record per service home, "<home>/state/own-entries" (0600, in a
// 0700 folder), shared by every engine of the process that names the home:
// each entry is appended before the name is made and marked gone once the
// name is gone. Appends are not synced one by one: whoever makes a name
// calls Sync between the note and the rename or link that makes it, so
// that the entry is on disk before the name can be (a power cut included);
// the names noted before one sync share it. A later start with the same
// home reads what a killed run left (complete lines only: a torn or
// zero-filled tail is dropped) and settles every name it holds in the
// trees it covers (Settle); a start with another home does not know it and
// leaves it alone. The file is rewritten with the open entries when it is
// read and emptied whenever none is open.
//
// A tree is tied to the record of the engine that works in it by its root
// folder (Cover), so that OpenedFile knows, from the root it opens a file
// below, where to record what it makes there.
//
// Thread-safe; every record of the process is reachable from any thread.
#ifndef TOL_UTIL_OWNENTRIES_H
#define TOL_UTIL_OWNENTRIES_H

#include <sys/types.h>
#include <wx/string.h>

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <tuple>

#include "util/FileIdentity.h"

namespace Tollomar {

class OwnEntries : public std::enable_shared_from_this<OwnEntries> {
 public:
  // The record of the service home `home`, read when the process first
  // opens it. Null, with an ERROR logged, when it cannot be read or
  // written; the caller then goes on without one.
  static std::shared_ptr<OwnEntries> ForHome(const wxString& home);
  // The record for what is made below the tree whose root folder is
  // `rootFd`: the one that covers that root; else the only record the
  // process has open; else one kept in memory only (known to this process
  // until it ends). Never null.
  static std::shared_ptr<OwnEntries> Covering(int rootFd);
  // The record of the process with an entry for `name` in the folder
  // `folderFd` that still names that file; null when there is none.
  static std::shared_ptr<OwnEntries> Holding(int folderFd, const std::string& name);

  // Ties the tree whose root folder is `rootFd` to this record for as long
  // as the record is open.
  void Cover(int rootFd);
  // Records that `name` in the folder `folderFd` is, or is about to be,
  // the file `file` (only its device and inode count), replacing an entry
  // of that name. False when the folder cannot be told or the entry not be
  // written (it is then known to this process only).
  bool Note(int folderFd, const std::string& name, const FileIdentity& file);
  // The name is gone, or no longer the service's.
  void Forget(int folderFd, const std::string& name);
  // Makes every entry noted so far durable (fdatasync of the record), for
  // the rename or link that makes its name. Threads that ask at once share
  // one sync that began after their notes; nothing noted since the last
  // sync: no sync. False, with an ERROR logged, when the record cannot be
  // synced (the names then hold against a kill only). True for a record
  // kept in memory.
  bool Sync();
  // Settles, at a start, the entries whose folders lie in the tree whose
  // root folder is `rootFd` (walked without following links, at most 64
  // levels, only while such entries are open): an entry whose name no
  // longer holds its file is dropped; for one that does, `held` is called
  // with the folder, its path below the root (empty for the root) and the
  // name. Entries of folders elsewhere are kept (another tree of the home
  // may hold them).
  void Settle(int rootFd,
              const std::function<void(int folderFd, const std::string& folder, const std::string& name)>& held);

  ~OwnEntries();
  OwnEntries(const OwnEntries&) = delete;
  OwnEntries& operator=(const OwnEntries&) = delete;

  // The record's name in "<home>/state".
  static const char kFileName[];

 private:
  // Folder device, folder inode, name.
  using Key = std::tuple<dev_t, ino_t, std::string>;
  // The folder and the file as noted; only their device and inode count.
  struct Entry {
    FileIdentity folder;
    FileIdentity file;
  };

  OwnEntries() = default;
  bool Load(const std::string& path);
  bool Matches(const Key& key, const FileIdentity& file);
  // Reads the file again when another process (a forked child) wrote to
  // it since this one did. REQUIRES: mutex_ held.
  void Refresh();
  // False when a torn or zero-filled tail was left out.
  bool Replay(const std::string& text);
  bool Append(const std::string& line);
  // Drops the entry `key` (folder `folder`). REQUIRES: mutex_ held.
  void Drop(const Key& key, const FileIdentity& folder);
  std::string Compact() const;
  // The record line that notes `entry` under `name`.
  static std::string Line(const std::string& name, const Entry& entry);

  std::mutex mutex_;
  std::string path_;  // empty: kept in memory only
  int fd_ = -1;
  off_t known_ = 0;  // the file's length as this process left it
  // Lines appended, and how many of them the last finished sync covers.
  uint64_t written_ = 0;
  uint64_t synced_ = 0;
  bool syncing_ = false;
  std::condition_variable syncDone_;
  std::map<Key, Entry> entries_;
};

}  // namespace Tollomar

#endif
