// The sync of one file the service wrote, decided once: begun at once on
// the process's sync thread, so that its wait for the disk overlaps what
// the caller does next (signing the file, say), or run on the caller's
// thread when it is needed. A failed write-back is told to one sync only
// (a later one can succeed although the bytes never reached the disk), so
// the first outcome is the only one: Wait() answers it every time.
//
// Ownership: holds a second descriptor of the file from its making to its
// end. Threads: one owner per object; Wait() and the destructor wait for
// a sync begun. The sync thread is started at the first sync begun in a
// process and runs the syncs of every object in turn.
#ifndef TOL_UTIL_FILESYNC_H
#define TOL_UTIL_FILESYNC_H

#include <memory>

namespace Tollomar {

class FileSync {
 public:
  // For the file open as `fd`; when no second descriptor can be had,
  // every sync of it fails.
  explicit FileSync(int fd);
  FileSync(const FileSync&) = delete;
  FileSync& operator=(const FileSync&) = delete;
  ~FileSync();

  // Begins the sync on the sync thread, through the current FileSystem;
  // false when it was begun or decided already, or no thread can be had
  // (Wait() then syncs on the caller's thread).
  bool Start();
  // Whether the file reached the disk: waits for the sync begun, or syncs
  // it now when none was; the same answer ever after.
  bool Wait();

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace Tollomar

#endif
