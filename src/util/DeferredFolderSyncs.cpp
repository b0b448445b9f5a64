/*
 * Collects folders whose sync can wait, one entry per folder, and syncs them together in Flush.
 * Two thread-local pointers steer it: one names the collector in use on the thread, the other
 * heads the chain of open Watches linked through outer_. Add attaches the outcomes of that chain
 * to the folder's entry, and the flush that takes the entry reports to them from whatever thread
 * it runs on. Active and Watch objects must end in reverse order of their making and on the same
 * thread, since each destructor restores the pointer its constructor saved.
 */
#include "util/DeferredFolderSyncs.h"

#include <fcntl.h>

#include <utility>

#include "util/AtomicFile.h"
#include "util/FileSystem.h"
#include "util/Limits.h"

namespace Tollomar {

namespace {
thread_local DeferredFolderSyncs* t_deferredSyncs = nullptr;
thread_local DeferredFolderSyncs::Watch* t_watch = nullptr;
}  // namespace

// With nothing asked for, 0 >= 0 holds, so a Watch that met no sync counts as done.
bool FolderSyncOutcome::Done() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return done_ >= asked_;
}

bool FolderSyncOutcome::Failed() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return failed_;
}

void FolderSyncOutcome::Asked() {
  std::lock_guard<std::mutex> lock(mutex_);
  ++asked_;
}

void FolderSyncOutcome::Finished(bool ok) {
  std::lock_guard<std::mutex> lock(mutex_);
  ++done_;
  if (!ok) failed_ = true;
}

DeferredFolderSyncs::Active::Active(DeferredFolderSyncs* syncs) : previous_(t_deferredSyncs) {
  t_deferredSyncs = syncs;
}

DeferredFolderSyncs::Active::~Active() { t_deferredSyncs = previous_; }

DeferredFolderSyncs* DeferredFolderSyncs::Current() { return t_deferredSyncs; }

DeferredFolderSyncs::Watch::Watch() : outcome_(std::make_shared<FolderSyncOutcome>()), outer_(t_watch) {
  t_watch = this;
}

DeferredFolderSyncs::Watch::~Watch() { t_watch = outer_; }

std::shared_ptr<const FolderSyncOutcome> DeferredFolderSyncs::Watched() {
  return t_watch != nullptr ? t_watch->outcome() : nullptr;
}

// Each outcome gets both counts, outer Watches included, so asked_ and done_ stay level once the
// call returns.
void DeferredFolderSyncs::NoteSync(bool ok) {
  for (Watch* watch = t_watch; watch != nullptr; watch = watch->outer_) {
    watch->outcome_->Asked();
    watch->outcome_->Finished(ok);
  }
}

void FlushDeferredFolderSyncs() {
  if (t_deferredSyncs != nullptr) t_deferredSyncs->Flush();
}

void DeferredFolderSyncs::Add(int folderFd, dev_t device, ino_t inode) {
  bool kept = false, due = false;
  {
    // Device and inode identify the folder, so requests through different descriptors share one
    // entry.
    const std::pair<dev_t, ino_t> id(device, inode);
    const auto now = std::chrono::steady_clock::now();
    std::lock_guard<std::mutex> lock(mutex_);
    auto found = pending_.find(id);
    if (found == pending_.end()) {
      // The entry holds its own duplicate, so the caller may close folderFd before the flush. When
      // no duplicate can be had, no entry is made and the folder is synced at once below.
      UniqueFd held(fcntl(folderFd, F_DUPFD_CLOEXEC, 0));
      if (held.ok()) {
        // Set only when the list was empty: later folders do not push back the time at which the
        // first one falls due.
        if (pending_.empty()) oldest_ = now;
        found = pending_.emplace(id, Kept{std::move(held), {}}).first;
      }
    }
    kept = found != pending_.end();
    if (kept) {
      // One sync serves every placement in the folder asked for before it.
      for (Watch* watch = t_watch; watch != nullptr; watch = watch->outer_) {
        std::vector<std::shared_ptr<FolderSyncOutcome>>& waiting = found->second.waiting;
        bool already = false;
        // Finished runs once per element of `waiting`, so an outcome must be listed and Asked once
        // per entry. Counted twice, it would never be done.
        for (const auto& outcome : waiting) already = already || outcome == watch->outcome_;
        if (already) continue;
        watch->outcome_->Asked();
        waiting.push_back(watch->outcome_);
      }
    }
    due = kept && now - oldest_ >= std::chrono::seconds(Limits::kFolderCheckSeconds);
  }
  // Not kept for later: synced now.
  if (!kept) {
    NoteSync(AtomicFile::SyncFolderAt(folderFd));
    return;
  }
  // Called after the block has released mutex_, which Flush locks itself.
  if (due) Flush();
}

bool DeferredFolderSyncs::Flush() {
  // A flush that finds the list taken by another waits for that one's
  // syncs: whoever flushes may remove what they cover once it returns.
  std::lock_guard<std::mutex> flushing(flushing_);
  std::map<std::pair<dev_t, ino_t>, Kept> due;
  std::vector<std::function<void()>> after;
  {
    // Both lists are taken under one lock, so a callback leaves with the syncs asked for before
    // it. mutex_ is then free during the slow syncs, and Add can go on filling the emptied list.
    std::lock_guard<std::mutex> lock(mutex_);
    due.swap(pending_);
    after.swap(after_);
  }
  bool all = true;
  for (auto& folderSync : due) {
    const bool ok = AtomicFile::SyncFolderAt(folderSync.second.folder.get());
    for (const auto& outcome : folderSync.second.waiting) outcome->Finished(ok);
    all = all && ok;
  }
  // These run even when a sync failed, and with flushing_ still held: a callback must not flush
  // this object, directly or through an Add that falls due.
  for (const std::function<void()>& next : after) next();
  return all;
}

void DeferredFolderSyncs::Then(std::function<void()> after) {
  std::lock_guard<std::mutex> lock(mutex_);
  after_.push_back(std::move(after));
}

}  // namespace Tollomar
