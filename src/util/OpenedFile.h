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
// A file is put back to its name only while the name is free: one that
// took the name meanwhile is newer and is never removed or replaced. The
// opened file itself, when its put-back finds its name taken, stays under
// a removal name (displaced()): Remove and MoveTo then act on it there, so
// that its holder can place it elsewhere (the error tree); it never comes
// back to its name behind the newer file.
// Every removal name is recorded with the file it holds (OwnEntries, the
// record covering the root the file was opened below) before it is made,
// and only a recorded one that still holds that file is ever put back: a
// hidden file of that look made by anyone else stays as it is.
//
// Ownership: the object owns its two descriptors. Threads: one at a time.
#ifndef TOL_UTIL_OPENEDFILE_H
#define TOL_UTIL_OPENEDFILE_H

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "ostrelapi/core/StopToken.h"
#include "util/FileIdentity.h"
#include "util/UniqueFd.h"
#include "util/WriteFolder.h"

namespace Tollomar {

using ostrelapi::core::StopToken;

class DeferredFolderSyncs;
class DeferredRemovals;
class FolderSyncOutcome;
class OwnEntries;
class ServiceFiles;
class TreeFolder;

class OpenedFile {
 public:
  enum class OpenResult {
    Opened,
    Gone,          // no such entry (or its folder is gone or a link)
    NotRegular,    // a link, FIFO, device, folder
    Changed,       // not what the scan saw
    BeingWritten,  // another process has it open for writing
    Own,           // one of the service's own files (OpenForReading)
    Failed         // another error; errno is kept in error()
  };
  enum class Outcome {
    Done,
    Changed,  // the entry no longer names the opened file, unchanged
    Failed    // a system error; error() holds errno
  };
  // What RestoreRemoval did.
  enum class Restore {
    Restored,
    NameTaken,  // another file holds the name: it stays under the removal name
    NotOurs,    // no removal name the service recorded for the file it holds
    Failed      // another error; errno holds it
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
  // says nothing. The file is identified before it is opened
  // (OpenForReading, with the engine's set `own`): one of the service's
  // own files is never opened, Own with error() EPERM.
  OpenResult Open(int rootFd, const std::string& folder, const std::string& name,
                  const FileIdentity& expected, bool probeLease, const ServiceFiles& own);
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
  // The entry still names the opened file and the file has not changed
  // (for a displaced file: its removal name does).
  bool Unchanged() const;
  // A move of the file failed and its name was taken meanwhile: it waits
  // under a removal name in its folder, never to return to its name.
  bool displaced() const { return displaced_; }
  // Removes the entry while it names the opened file unchanged. With
  // `ifKeptLater`, inside a pass (DeferredRemovals::Current) the removal
  // is finished on the pass's behalf (Done at once): the file goes to its
  // removal name once a sync of the record covers the note (one sync for
  // every removal noted meanwhile), and is unlinked at the pass's end;
  // `ifKeptLater` is called if either cannot be done (the file is then at
  // its name, where that is free). One that changed meanwhile stays for a
  // later pass. Only for a document whose stored result the next start
  // recognises: a kill before the pass's end brings it back. Failed, the
  // entry untouched, when the removal name cannot be recorded on disk
  // first.
  Outcome Remove(const std::function<void()>& ifKeptLater = nullptr);
  // Places the file as `target` in the folder `to` (a folder of a
  // configured tree, opened from its root without following links) while
  // the entry names it unchanged: renamed there, or, when it has more than
  // one link or lies on another file system, copied there (a new file,
  // written atomically) and its entry then removed. Without `replace` an
  // existing destination fails the move (EEXIST); with it, an earlier file
  // there is first set aside in `to` (TreeFolder::SetAside, unannounced;
  // never lost to a kill) and removed once the file is in. On Done
  // `placed` is what now lies at the destination and `sourceKept` tells
  // that a copy was placed but the entry could not be removed. On Changed
  // nothing is left at the destination and the entry is as it was. A
  // folder `to` moved away meanwhile (TreeFolder::InPlace) gets the file
  // back out and the earlier file back in: Failed with error() ESTALE. A
  // copy looks at `stop` between chunks; a stopped one is Failed with
  // error() ECANCELED, the entry and the destination as they were. A
  // sync of `to` made at once (outside a pass) that fails takes the move
  // back the same way: Failed with error() EIO.
  Outcome MoveTo(TreeFolder& to, const std::string& target, bool replace, const StopToken& stop,
                 FileIdentity* placed, bool* sourceKept);
  // Copies the opened file's bytes to `target` in the folder `to`
  // (TreeFolder::CopyIn, stopped as it is).
  bool CopyTo(TreeFolder& to, const std::string& target, bool replace, const StopToken& stop) const;
  // Puts `from`, a file of the service's own in the folder `fromFolder`
  // (a work file), in the entry's place while the entry names the opened file unchanged (the
  // result of a document signed in place). `to` is the file's own folder,
  // opened from its root (TreeFolder). Under the same read lease as
  // MoveTo the two are exchanged in one step; the opened file is dropped
  // only once the entry is seen to have been it and `to` is still at its
  // place below its root (TreeFolder::InPlace), otherwise they are
  // exchanged back. Across file systems `from` is first copied into the
  // folder under a temporary name (AtomicFile::StageCopyAt). Where the
  // file system cannot exchange, one rename over the entry right after the
  // check. Done: `placed` (when given) is what now lies at the entry and
  // `from` is gone. Changed: the entry is not the opened file unchanged;
  // nothing was replaced. Failed: error() holds errno, ESTALE when `to`
  // was moved away from its place, ECANCELED when `stop` ended the copy;
  // nothing was replaced; EIO when the folder's sync failed (exchanged
  // back; where the file system cannot exchange, the entry was replaced and
  // may be lost).
  Outcome ReplaceWith(const TreeFolder& to, WriteFolder fromFolder, const std::string& from, const StopToken& stop,
                      FileIdentity* placed);

  // Whether a folder entry has the look of a removal name (whoever made
  // it).
  static bool IsRemovalName(const char* name);
  // Renames a removal name that the service recorded, and that still holds
  // the file recorded, back to the entry it came from, unless that name is
  // taken (NameTaken: the file there is newer; the caller takes the one
  // waiting elsewhere). Any other name is left alone. Any thread.
  static Restore RestoreRemoval(int folderFd, const char* removalName);
  // The entry a removal name came from; empty for any other name.
  static std::string OriginalName(const std::string& removalName);

 private:
  Outcome CopyAndRemove(TreeFolder& to, const std::string& target, bool replace, const StopToken& stop,
                        FileIdentity* placed, bool* sourceKept);
  // ReplaceWith's step for `from` in the folder `fromFolder`, which lies
  // on the folder's file system.
  Outcome Exchange(const TreeFolder& to, WriteFolder fromFolder, const std::string& from, FileIdentity* placed);
  // Puts `from` of `fromFolder` back as the entry, or leaves it under a
  // removal name when the entry's name is taken; `itself`: it is the
  // opened file (displaced then), not a file renamed over its entry.
  void PutBack(WriteFolder fromFolder, const char* from, bool itself);
  // The opened file now lies as `entry` of its folder.
  void Moved(const std::string& entry);
  // Remove's steps once `removal` is on disk in the record: the rename
  // while the entry names the file unchanged, its check, and the unlink
  // (left to `later` when given).
  // `placed`: the outcome of the syncs of the placements this removal
  // follows (null for none); a failed one puts the file back.
  Outcome RemoveAs(const std::string& removal, DeferredRemovals* later, const std::function<void()>& ifKept,
                   const std::shared_ptr<const FolderSyncOutcome>& placed);
  // The same file with descriptors of its own, for a removal finished on
  // another thread; null when they cannot be had.
  std::unique_ptr<OpenedFile> Duplicate() const;
  friend class DeferredRemovals;

  UniqueFd folder_;
  UniqueFd file_;
  std::string name_;
  // Where the file lies in its folder: its name, or a removal name.
  std::string entry_;
  bool displaced_ = false;
  FileIdentity identity_;
  bool refuseWriters_ = false;  // opened with probeLease
  bool leased_ = false;
  int error_ = 0;
  // Where the removal names made in this file's folder are recorded.
  std::shared_ptr<OwnEntries> ownEntries_;
};

// The last steps of the removals a pass makes (OpenedFile::Remove with
// `ifKeptLater`), taken off the signing threads. A removal comes noted in
// the record, not synced (Queue): a thread of its own (the committer)
// gathers what is queued for a moment (kGatherFor, or until kGathered
// wait), syncs the record once for every removal noted up to then,
// renames each to its removal name, and keeps it for later. A document under its
// removal name is unlinked at the pass's end (Flush, or the destructor),
// or once the oldest has waited five seconds (the same thread sees to
// that, whatever the pass is busy with), or when 4,096 wait; always after
// the folder syncs pending before it, and only when the syncs of the
// placements it follows succeeded (those its thread's
// DeferredFolderSyncs::Watch asked for up to its Queue): after a failed
// one the file comes back under its name, untold, for the next pass to
// settle as after a power cut. One whose file changed meanwhile
// (written through a descriptor opened before) comes back under its name
// for a later pass; a kill before leaves the removal name, which the next
// scan puts back (RestoreRemoval). A record that cannot be synced fails
// every removal it would have covered: those files stay at their names.
//
// The folder syncs it waits for are those active on the thread of its
// first Queue or Add (DeferredFolderSyncs::Current), which must outlive
// it.
// Threads: any thread may queue or add while another flushes; a Flush
// returns once every removal queued or added before it is done and told,
// whichever thread took it up (`ifKept` of one that could not be made runs
// on the thread that took it up, any of these or the committer's, once
// that one's work is done). Active makes it the calling thread's.
class DeferredRemovals {
 public:
  DeferredRemovals() = default;
  // Flushes, and ends the committer.
  ~DeferredRemovals();
  DeferredRemovals(const DeferredRemovals&) = delete;
  DeferredRemovals& operator=(const DeferredRemovals&) = delete;

  // How long the oldest removal waits for its unlink at most.
  static constexpr std::chrono::seconds kLongestWait{5};
  // How long the committer gathers queued removals for one sync at most,
  // and how many it gathers before it syncs at once.
  static constexpr std::chrono::milliseconds kGatherFor{20};
  static constexpr size_t kGathered = 64;

  // `file`'s removal name `removal` is noted in its record, not yet
  // synced: renamed once a sync covers it. `ifKept` is called when the
  // removal cannot be made. False when it cannot be kept for later (the
  // caller finishes the removal itself).
  bool Queue(std::unique_ptr<OpenedFile> file, const std::string& removal, std::function<void()> ifKept);
  // `removal` of the folder `folderFd` holds `file` (as it was right after
  // the rename, change time included), recorded in `owner`;
  // `alsoForget`, when not empty, is a record of `owner` that goes with it.
  // `ifKept` is called (on the flushing thread) when it cannot be unlinked.
  // `placed`: the outcome of the syncs it waits for (null for none).
  // False when it cannot be kept for later (the caller unlinks it now).
  bool Add(int folderFd, const std::string& removal, const FileIdentity& file, std::shared_ptr<OwnEntries> owner,
           const std::string& alsoForget, std::function<void()> ifKept,
           std::shared_ptr<const FolderSyncOutcome> placed = nullptr);
  void Flush();

  class Active {
   public:
    explicit Active(DeferredRemovals* removals);
    ~Active();
    Active(const Active&) = delete;
    Active& operator=(const Active&) = delete;

   private:
    DeferredRemovals* previous_;
  };
  static DeferredRemovals* Current();

 private:
  struct Queued {
    std::unique_ptr<OpenedFile> file;
    std::string removal;
    std::function<void()> ifKept;
    std::shared_ptr<const FolderSyncOutcome> placed;
  };
  struct Removal {
    std::pair<dev_t, ino_t> folder;
    std::string name;
    FileIdentity file;
    std::shared_ptr<OwnEntries> owner;
    std::string alsoForget;
    std::function<void()> ifKept;
    std::shared_ptr<const FolderSyncOutcome> placed;
  };
  // Starts the committer when it is not running. REQUIRES: mutex_ held.
  bool Started();
  // The committer's thread: commits what is queued at once, and flushes
  // once the oldest removal has waited kLongestWait.
  void Watch();
  // Syncs the records of what is queued and renames each; the reports of
  // removals that cannot be made go to `kept`, for Tell.
  void Commit(std::vector<std::function<void()>>* kept);
  // The unlinks, under `flushing_`; reports to `kept`, for Tell.
  void Unlink(std::vector<std::function<void()>>* kept);
  // Counts reports taken up, so that a Flush waits until they are told.
  void Taken(const std::vector<std::function<void()>>& kept);
  // Runs the reports taken up, on the calling thread, with no lock held.
  void Tell(const std::vector<std::function<void()>>& kept);

  // Held by a commit from its taking the queue to its last rename.
  std::mutex committing_;
  // Held by a flush from its taking the list to its last unlink.
  std::mutex flushing_;
  // Guards what follows.
  std::mutex mutex_;
  std::condition_variable wake_;
  // Reports taken up and not yet told.
  int telling_ = 0;
  std::condition_variable told_;
  std::vector<Queued> queued_;
  std::chrono::steady_clock::time_point firstQueued_;
  std::map<std::pair<dev_t, ino_t>, UniqueFd> folders_;
  std::vector<Removal> removals_;
  std::chrono::steady_clock::time_point oldest_;
  DeferredFolderSyncs* syncs_ = nullptr;
  bool ending_ = false;
  std::thread timer_;
};

}  // namespace Tollomar

#endif
