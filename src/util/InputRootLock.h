// The claim of one service instance on an input tree: an exclusive
// flock(2) on the tree's root folder itself, taken without waiting.
//
// The lock sits on the folder, not on a file in it: every instance that
// names the tree, under whatever spelling (links, bind mounts, another
// service home or user), opens the same folder and meets the same lock;
// nothing is added to the tree that a scan could list or a depositor could
// swap or remove; and the descriptor that holds the lock is the one the
// tree is walked from, so the claim and the walk are on the same folder.
// The lock ends with the descriptor, also when the process dies.
//
// Threads: one owner; fd() may be read by the owner's workers while the
// lock is held.
#ifndef TOL_UTIL_INPUTROOTLOCK_H
#define TOL_UTIL_INPUTROOTLOCK_H

#include <string>

#include "util/UniqueFd.h"

namespace Tollomar {

class InputRootLock {
 public:
  enum class Result {
    Held,         // the tree is ours
    Busy,         // another holder (another instance) has it
    Unsupported,  // the file system has no such locks; the folder is open
    Failed        // the folder cannot be opened; see error()
  };

  InputRootLock() = default;
  InputRootLock(const InputRootLock&) = delete;
  InputRootLock& operator=(const InputRootLock&) = delete;

  // Opens the folder `root` (links in the path as configured are
  // followed) and locks it. A lock already held is released first.
  Result Acquire(const std::string& root);
  void Release();
  // The root folder's descriptor after Held or Unsupported, else -1.
  int fd() const { return fd_.get(); }
  // errno of the last Failed, Busy or Unsupported.
  int error() const { return error_; }

 private:
  UniqueFd fd_;
  int error_ = 0;
};

}  // namespace Tollomar

#endif
