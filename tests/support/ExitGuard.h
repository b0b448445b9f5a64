// Clean-up that must happen however the test process ends, also by SIGKILL
// or ctest's timeout: shell commands left with a watcher process, which
// runs those not cancelled (newest first) once the process is gone.
//
// The watcher is started at the first Add of a process (a forked child
// gets its own) in a session of its own, with its output going nowhere.
// It reads a pipe whose only writer is the process that started it (the
// end is closed on exec and in forked children): it sees the pipe's end
// when that process has ended. A stopped (SIGSTOP) process is not seen.
// The commands run as the test process's user, after the process ended.
//
// Thread safety: Add and Cancel may be called from any thread.
#ifndef TOL_TESTS_SUPPORT_EXITGUARD_H
#define TOL_TESTS_SUPPORT_EXITGUARD_H

#include <string>

namespace toltest {

class ExitGuard {
 public:
  // Leaves `command` (run through /bin/sh) to the watcher; a key for
  // Cancel, or 0 when no watcher could be had (then nothing is left).
  static long Add(const std::string& command);
  // Takes back what Add left (the caller has cleaned up itself). Keys of
  // another process, and 0, are ignored.
  static void Cancel(long key);
  // The watcher's process id for this process (0 before the first Add).
  static long WatcherPid();
};

}  // namespace toltest

#endif
