// Shared helpers for the test programs: temporary folders, running
// commands, free loopback ports and capturing log4cxx output.
#ifndef TOL_TESTS_SUPPORT_TESTSUPPORT_H
#define TOL_TESTS_SUPPORT_TESTSUPPORT_H

#include <log4cxx/appenderskeleton.h>
#include <log4cxx/logger.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace toltest {

// A fresh folder below $TMPDIR (or /tmp), removed with everything in it
// when the object goes away (unless TOL_TEST_KEEP is set).
class TempDir {
 public:
  explicit TempDir(const std::string& tag = "tol");
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  // path() + "/" + name
  std::string file(const std::string& name) const;

 private:
  std::string path_;
};

// Runs `command` through /bin/sh; returns its exit status (-1 when it could
// not be run) and, when `output` is given, what it wrote to stdout and stderr.
int RunCommand(const std::string& command, std::string* output = nullptr);

// Fills the existing folder `destination` with a copy of a folder that is
// built once per build tree under <build>/test-cache/<key>: the first
// process that needs it runs `build` on an empty folder while the others
// wait on a lock. Each caller gets its own copy to change as it likes.
// `build` signals failure by throwing.
void CopyCachedFolder(const std::string& key, const std::function<void(const std::string&)>& build,
                      const std::string& destination);

// Shell-quotes one word.
std::string ShellQuote(const std::string& word);

// A TCP port on 127.0.0.1 that was free a moment ago.
int FreePort();
// A TCP socket listening on 127.0.0.1 with the given backlog: on *port
// when that is a port number, else on a port of its own (set in *port).
// Connections wait there until accepted. -1 when it cannot be made; the
// caller closes it.
int ListenLoopback(int backlog, int* port);

// Polls `done` every `interval` until it holds or `limit` has passed; its
// last answer. Tests wait for what the system does this way, with a limit
// generous enough for a busy machine (it costs nothing when all is well).
bool WaitFor(const std::function<bool()>& done, std::chrono::milliseconds limit,
             std::chrono::milliseconds interval = std::chrono::milliseconds(50));

std::string ReadFile(const std::string& path);
void WriteFile(const std::string& path, const std::string& content);
bool PathExists(const std::string& path);
// Writes `content` over the start of the existing file in place (same
// inode, no truncation) and puts its access and modification times back
// to the nanosecond, as any writer of the file can; its change time moves
// on (after the clock has passed the old one). False when it fails.
bool RewriteKeepingTimes(const std::string& path, const std::string& content);

// Where the project's sources, test data and resources are.
std::string SourceDir();
std::string TestDataDir();
std::string ResourceDir();
std::string BinaryDir();

// Captures every event logged while it exists (all loggers, all levels:
// the root level is lowered to ALL for its lifetime and restored after).
class LogCapture {
 public:
  LogCapture();
  ~LogCapture();
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  struct Entry {
    std::string level;   // "DEBUG", "INFO", "WARN", "ERROR", ...
    std::string logger;  // "Tollomar.FileUtility"
    std::string message;
  };
  std::vector<Entry> entries() const;
  // True when some entry's message contains `text` (and, when `level` is
  // not empty, has that level).
  bool contains(const std::string& text, const std::string& level = "") const;
  // Every message joined with newlines.
  std::string all() const;

 private:
  class Appender;
  std::shared_ptr<Appender> appender_;
  log4cxx::LevelPtr previous_level_;
};

// A FIFO made at `path` whose both ends are opened after `after` (unless
// the object goes first), so that an open that waits for the other end
// returns then, and a test of code that must never wait for it fails on
// time instead of hanging. The FIFO stays; the ends are closed with the
// object.
class FifoWithDeadline {
 public:
  explicit FifoWithDeadline(const std::string& path, std::chrono::seconds after = std::chrono::seconds(3));
  ~FifoWithDeadline();
  FifoWithDeadline(const FifoWithDeadline&) = delete;
  FifoWithDeadline& operator=(const FifoWithDeadline&) = delete;
  bool made() const { return made_; }

 private:
  bool made_ = false;
  int fd_ = -1;
  std::mutex mutex_;
  std::condition_variable done_;
  bool ending_ = false;
  std::thread thread_;
};

}  // namespace toltest

#endif
