// An fsync of a file the service wrote, begun at once on a thread of its
// own, so that its wait for the disk overlaps what the caller does next
// (signing the file, say); Wait() tells whether the file reached the disk.
//
// Ownership: holds a second descriptor of the file until its sync ends.
// Threads: one owner; Wait() and the destructor wait for the sync.
#ifndef TOL_UTIL_FILESYNC_H
#define TOL_UTIL_FILESYNC_H

#include <future>

namespace Tollomar {

class FileSync {
 public:
  FileSync() = default;
  FileSync(const FileSync&) = delete;
  FileSync& operator=(const FileSync&) = delete;
  ~FileSync();

  // Begins syncing the file open as `fd` through the current FileSystem;
  // false (nothing begun: the caller syncs it itself) when no second
  // descriptor or thread can be had, or one was begun already.
  bool Start(int fd);
  bool started() const { return result_.valid(); }
  // Waits for the sync begun; whether the file reached the disk. False
  // when none was begun, or it was waited for already.
  bool Wait();

 private:
  std::future<bool> result_;
};

}  // namespace Tollomar

#endif
