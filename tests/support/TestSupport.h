// Shared helpers for the test programs: those of the loopback peers
// (peers/PeerSupport.h) and capturing log4cxx output.
#ifndef TOL_TESTS_SUPPORT_TESTSUPPORT_H
#define TOL_TESTS_SUPPORT_TESTSUPPORT_H

#include <log4cxx/appenderskeleton.h>
#include <log4cxx/logger.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "peers/PeerSupport.h"

namespace toltest {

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

}  // namespace toltest

#endif
