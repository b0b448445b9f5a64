// One file of a folder that others may write (a document in an input
// tree), held by descriptors: its folder, opened below the tree's root
// without following links (BeneathPath), and the file itself, opened
// read-only without following a link, with what it was when opened
// (device, inode, size, modification and change time, link count).
//
// Whatever reads the document reads this descriptor (ContentPath names it
// for code that opens paths), and whatever takes it out of the folder does
// so only while the folder's entry still names exactly that file,
// unchanged (Remove, MoveTo). Nothing that is a link is ever opened, and a
// link put in the file's place is never moved or removed: it is put back.
//
// No write falls between that check and the move or removal: a read lease
// held over both makes another process's open for writing wait (where the
// system grants one). A file opened with `probeLease` that another process
// holds open for writing then is Changed.
//
// Removal is race-free against a file renamed over the entry: the entry is
// first renamed to a hidden removal name in the same folder, checked there
// and only then unlinked; a file that turns out to be another one is
// renamed back (or, when its name was taken again meanwhile, stays under
// the removal name until RestoreRemoval puts it back). A crash between the
// two steps leaves such a hidden name; scans call RestoreRemoval for it.
//
// Ownership: the object owns its two descriptors. Threads: one at a time.
#ifndef TOL_UTIL_OPENEDFILE_H
#define TOL_UTIL_OPENEDFILE_H

#include <string>

#include "util/FileIdentity.h"
#include "util/UniqueFd.h"

namespace Tollomar {

class TreeFolder;

class OpenedFile {
 public:
  enum class OpenResult {
    Opened,
    Gone,          // no such entry (or its folder is gone or a link)
    NotRegular,    // a link, FIFO, device, folder
    Changed,       // not what the scan saw
    BeingWritten,  // another process has it open for writing
    Failed         // another error; errno is kept in error()
  };
  enum class Outcome {
    Done,
    Changed,  // the entry no longer names the opened file, unchanged
    Failed    // a system error; error() holds errno
  };

  OpenedFile() = default;
  OpenedFile(const OpenedFile&) = delete;
  OpenedFile& operator=(const OpenedFile&) = delete;

  // Opens `name` in `folder` (a path relative to the root, empty for the
  // root itself) of the tree whose root folder is `rootFd`. `expected`,
  // when it exists, is what a scan saw of the entry: anything else is
  // Changed. With `probeLease`, a file that another process holds open for
  // writing is BeingWritten; where the system grants no read lease (a
  // file of another user without CAP_LEASE, some file systems) the probe
  // says nothing.
  OpenResult Open(int rootFd, const std::string& folder, const std::string& name, const FileIdentity& expected,
                  bool probeLease);
  void Close();

  bool ok() const { return file_.ok(); }
  int fd() const { return file_.get(); }
  int folderFd() const { return folder_.get(); }
  const std::string& name() const { return name_; }
  const FileIdentity& identity() const { return identity_; }
  int error() const { return error_; }
  // The lease probe at the open was granted: no process had the file open
  // for writing then (a writable shared mapping counts), and the moves and
  // removals hold the lease against new writers. False without the probe,
  // and for a file the system grants this process no lease on (another
  // user's without CAP_LEASE, some file systems): its bytes may change
  // under a writer's mapping without moving its times, so whoever must
  // keep the bytes it read copies them first.
  bool leased() const { return leased_; }

  // A path through which code that opens paths reads exactly this file
  // ("/proc/self/fd/N"); empty when /proc is not mounted.
  std::string ContentPath() const;
  // The entry still names the opened file and the file has not changed.
  bool Unchanged() const;
  // Removes the entry while it names the opened file unchanged.
  Outcome Remove();
  // Places the file as `target` in the folder `to` (a folder of a
  // configured tree, opened from its root without following links) while
  // the entry names it unchanged: renamed there, or, when it has more than
  // one link or lies on another file system, copied there (a new file,
  // written atomically) and its entry then removed. Without `replace` an
  // existing destination fails the move (EEXIST). On Done `placed` is what
  // now lies at the destination and `sourceKept` tells that a copy was
  // placed but the entry could not be removed. On Changed nothing is left
  // at the destination and the entry is as it was.
  Outcome MoveTo(const TreeFolder& to, const std::string& target, bool replace, FileIdentity* placed,
                 bool* sourceKept);
  // Copies the opened file's bytes to `target` in the folder `to`
  // (atomically).
  bool CopyTo(const TreeFolder& to, const std::string& target, bool replace) const;
  // TRANSITIONAL (removed once every engine places through TreeFolder):
  // the folder of `destination` opened by its path.
  Outcome MoveTo(const std::string& destination, bool replace, FileIdentity* placed, bool* sourceKept);
  bool CopyTo(const std::string& destination, bool replace) const;
  // Copies the opened file's bytes to `destination`, a path in a folder
  // only the service writes (its work directory), atomically.
  bool CopyToPrivate(const std::string& destination, bool replace) const;

  // Whether a folder entry is a removal name that Remove left behind.
  static bool IsRemovalName(const char* name);
  // Renames a left removal name back to the entry it came from, unless
  // that name is taken. Any thread.
  static void RestoreRemoval(int folderFd, const char* removalName);

 private:
  Outcome CopyAndRemove(const TreeFolder& to, const std::string& target, bool replace, FileIdentity* placed,
                        bool* sourceKept);
  // Puts `from` of `fromFolder` back as the entry, or leaves it under a
  // removal name when the entry's name is taken.
  void PutBack(int fromFolder, const char* from);

  UniqueFd folder_;
  UniqueFd file_;
  std::string name_;
  FileIdentity identity_;
  bool refuseWriters_ = false;  // opened with probeLease
  bool leased_ = false;
  int error_ = 0;
};

}  // namespace Tollomar

#endif
