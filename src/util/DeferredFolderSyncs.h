// The folder syncs a pass leaves for later (AtomicFile::SyncFolderSoon),
// and what became of them: a placement counts only once its folder's sync
// succeeded, so whoever tells a success or removes a source asks for the
// outcome of the syncs its placements asked for (Watch).
#ifndef TOL_UTIL_DEFERREDFOLDERSYNCS_H
#define TOL_UTIL_DEFERREDFOLDERSYNCS_H

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "util/UniqueFd.h"

namespace Tollomar {

// What became of the folder syncs asked for during one Watch: each sync is
// done once a flush (or a sync made at once) covered it. Threads: any; the
// flush that runs a sync records it here.
class FolderSyncOutcome {
 public:
  // Every sync asked for so far is done.
  bool Done() const;
  // A sync asked for failed (done or not, the placement may be lost).
  bool Failed() const;
  // Every sync asked for is done and none failed.
  bool Synced() const { return Done() && !Failed(); }

 private:
  friend class DeferredFolderSyncs;
  void Asked();
  void Finished(bool ok);

  mutable std::mutex mutex_;
  unsigned asked_ = 0;
  unsigned done_ = 0;
  bool failed_ = false;
};

// The folder syncs a pass leaves for later (SyncFolderSoon): each folder
// synced once, when the pass ends (Flush, or the destructor), when the
// oldest has waited a second, or before the pass removes or replaces a
// file (FlushDeferredFolderSyncs). Threads: any thread may add while another
// flushes; a Flush returns once every sync asked for before it is done,
// whichever thread took it up, and runs what was to follow them (Then) on
// its own thread. Active makes it the one of the calling thread.
class DeferredFolderSyncs {
 public:
  DeferredFolderSyncs() = default;
  ~DeferredFolderSyncs() { Flush(); }
  DeferredFolderSyncs(const DeferredFolderSyncs&) = delete;
  DeferredFolderSyncs& operator=(const DeferredFolderSyncs&) = delete;

  // Keeps `folderFd` for the next flush (its device and inode as the
  // caller read them), or syncs it now when it cannot be kept. The sync
  // counts in the calling thread's Watch, when one is open.
  void Add(int folderFd, dev_t device, ino_t inode);
  // Runs `after` once every sync asked for before is done (by the flush
  // that covers them, on the thread that flushes). What it may tell, it
  // asks of the outcome it watched (FolderSyncOutcome::Synced).
  void Then(std::function<void()> after);
  // Syncs what is kept. False when one of those syncs failed.
  bool Flush();

  class Active {
   public:
    explicit Active(DeferredFolderSyncs* syncs);
    ~Active();
    Active(const Active&) = delete;
    Active& operator=(const Active&) = delete;

   private:
    DeferredFolderSyncs* previous_;
  };
  static DeferredFolderSyncs* Current();

  // Collects the outcome of the folder syncs the calling thread asks for
  // through AtomicFile::SyncFolderSoon (deferred or made at once) while it
  // lives: the syncs a document's placements wait for. Watches nest; an
  // inner one's syncs count in the outer one too.
  class Watch {
   public:
    Watch();
    ~Watch();
    Watch(const Watch&) = delete;
    Watch& operator=(const Watch&) = delete;
    const std::shared_ptr<FolderSyncOutcome>& outcome() const { return outcome_; }

   private:
    friend class DeferredFolderSyncs;
    std::shared_ptr<FolderSyncOutcome> outcome_;
    Watch* outer_;
  };
  // The outcome of the calling thread's innermost Watch; null without one.
  static std::shared_ptr<const FolderSyncOutcome> Watched();
  // Records a sync made at once on the calling thread (SyncFolderSoon
  // outside a pass) in its Watches.
  static void NoteSync(bool ok);

 private:
  struct Kept {
    UniqueFd folder;
    // The outcomes that wait for this sync.
    std::vector<std::shared_ptr<FolderSyncOutcome>> waiting;
  };
  // Held by a flush from its taking the list to its last sync.
  std::mutex flushing_;
  std::mutex mutex_;
  std::map<std::pair<dev_t, ino_t>, Kept> pending_;
  std::vector<std::function<void()>> after_;
  std::chrono::steady_clock::time_point oldest_;
};

}  // namespace Tollomar

#endif
