// Shared helpers for the test programs: those of the loopback peers
// (peers/PeerSupport.h) and capturing log4cxx output.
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

#include "peers/PeerSupport.h"

namespace toltest {

// The administrator password that earlier versions built into the program:
// refused at every log-on.
inline const char kOnceBuiltInPassword[] = "tollomaradminpw";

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
  explicit FifoWithDeadline(const std::string& path, std::chrono::seconds after = std::chrono::seconds(20));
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
