// A file held open for writing by another process, as a depositor still
// writing it holds it: the service never takes a file this process holds
// open for one of its own, so a writer in the test's own process is no
// stand-in. The child opens the file and then only does what it is told
// (lock, unlock, write); it ends when the object goes.
#ifndef TOL_TESTS_SUPPORT_FOREIGNWRITER_H
#define TOL_TESTS_SUPPORT_FOREIGNWRITER_H

#include <sys/types.h>

#include <string>

namespace toltest {

class ForeignWriter {
 public:
  // Opens `path` with `flags` (O_WRONLY, O_RDWR, O_APPEND ...) in a child
  // process; ok() once it holds it.
  ForeignWriter(const std::string& path, int flags);
  ~ForeignWriter();
  ForeignWriter(const ForeignWriter&) = delete;
  ForeignWriter& operator=(const ForeignWriter&) = delete;

  bool ok() const { return ok_; }
  // An open-file-description write lock over the whole file, and its end.
  bool Lock();
  bool Unlock();
  // Writes `data` at the file's offset.
  bool Write(const std::string& data);

 private:
  // One command to the child and its answer.
  bool Ask(char command, const std::string& data = std::string());

  pid_t pid_ = -1;
  int commands_ = -1;
  int answers_ = -1;
  bool ok_ = false;
};

}  // namespace toltest

#endif
