// A folder that a placement changed, held open so that the placement can
// be taken back in that very folder wherever it is by then: moved within
// its tree, or out of it and perhaps back. TreeFolder refuses changes in
// a folder no longer at its place; these undo only what the service did
// there itself, and only while the names still hold the very files it
// made or set aside (device and inode), so nothing else is touched
// wherever the folder went.
//
// The descriptors of one folder are shared by every holder in the process
// (HeldFolder copies, and holders of other documents in the same folder),
// so a batch of many documents holds each folder once.
//
// Ownership: shares the descriptor. Threads: a HeldFolder belongs to one
// thread at a time; the sharing is safe from any.
#ifndef TOL_UTIL_HELDFOLDER_H
#define TOL_UTIL_HELDFOLDER_H

#include <memory>
#include <string>
#include <vector>

#include "util/FileIdentity.h"
#include "util/UniqueFd.h"
#include "util/WriteFolder.h"

namespace Tollomar {

class TreeFolder;

class HeldFolder {
 public:
  HeldFolder() = default;
  // Holds the folder `folder` has open; none when it holds none.
  static HeldFolder Of(const TreeFolder& folder);

  explicit operator bool() const { return fd_ != nullptr; }
  int fd() const { return fd_ ? fd_->get() : -1; }
  // Whether this is the folder `folder` has open (device and inode).
  bool Is(const TreeFolder& folder) const;

  // Removes the regular file `name` while it is `expected` (device and
  // inode). True when it was removed or is not there (any more).
  bool RemoveIfSame(const std::string& name, const FileIdentity& expected) const;
  // Renames `from` back to `to` while `from` is `expected` (device and
  // inode), never over an entry at `to`. True when it was renamed; false
  // when `from` is not that file or `to` is taken (EEXIST).
  bool RenameBack(const std::string& from, const std::string& to, const FileIdentity& expected) const;

 private:
  std::shared_ptr<UniqueFd> fd_;
  FileIdentity identity_;
};

// The files placed for one document, each in the folder it was placed in
// (HeldFolder), for a placement that fails to take back. Copies share the
// folders; one thread at a time.
class PlacedFiles {
 public:
  void Add(const TreeFolder& folder, const std::string& name, const FileIdentity& file);
  // Removes every file still at its name in its folder (HeldFolder::
  // RemoveIfSame), wherever the folder is now. True when none stays. The
  // list is kept (a second call finds them gone).
  bool TakeBack() const;
  // Whether every file was placed in `folder` (none counts as all): where
  // the document of a signature file must go to join it.
  bool AllIn(const TreeFolder& folder) const;
  void Clear() { entries_.clear(); }
  bool empty() const { return entries_.empty(); }

 private:
  struct Entry {
    HeldFolder folder;
    std::string name;
    FileIdentity file;
  };
  std::vector<Entry> entries_;
};

}  // namespace Tollomar

#endif
