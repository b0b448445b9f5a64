// The diagnostic log's file appender: what the logging settings' file
// appender classes are made as (LoggingSettings::Apply maps them), so
// that no log file is opened by path. Its file is an OwnLogFile (held
// folder, no link followed, a file that is not the service's refused);
// it rolls by size (File.1 ... or a window pattern with %i), by time
// (a FileNamePattern with %d) or daily (File + DatePattern), renaming in
// the held folder only while the held file still stands at its name. A
// file no longer at its name is reopened by name at the next line.
//
// Options: File, Append, RollBy (none, size, time, date), MaxFileSize,
// MaxBackupIndex, FileNamePattern, MinIndex, MaxIndex, DatePattern, and
// the skeleton's (Threshold). Threads: log4cxx's appender lock.
#ifndef TOL_LOGGING_OWNFILEAPPENDER_H
#define TOL_LOGGING_OWNFILEAPPENDER_H

#include <log4cxx/appenderskeleton.h>
#include <log4cxx/log4cxx.h>

#include <string>

#include "logging/OwnLogFile.h"

namespace Tollomar {
namespace Logging {

// log4cxx's object macros name "helpers::" as seen from inside log4cxx.
namespace helpers = log4cxx::helpers;

class OwnFileAppender : public log4cxx::AppenderSkeleton {
 public:
  DECLARE_LOG4CXX_OBJECT(OwnFileAppender)
  BEGIN_LOG4CXX_CAST_MAP()
  LOG4CXX_CAST_ENTRY(OwnFileAppender)
  LOG4CXX_CAST_ENTRY_CHAIN(AppenderSkeleton)
  END_LOG4CXX_CAST_MAP()

  // The class name the settings' file appenders are made as.
  static const char kClassName[];

  OwnFileAppender() = default;

  void setOption(const log4cxx::LogString& option, const log4cxx::LogString& value) override;
  void activateOptions(log4cxx::helpers::Pool& pool) override;
  void close() override;
  bool requiresLayout() const override { return true; }

  // The file named now (the File option, or the current period's name).
  std::string File() const;
  // Why no file is open (it could not be opened or was refused); empty
  // while one is.
  std::string Unopened() const;
  // Every name its rollovers make, as a rolling pattern (RollingPattern);
  // empty when it does not roll.
  std::string RolledNames() const;

 protected:
  void append(const log4cxx::spi::LoggingEventPtr& event, log4cxx::helpers::Pool& pool) override;

 private:
  enum class RollBy { None, Size, Time, Date };
  // `pattern` with its conversions made for `time` (%d) and `index` (%i).
  static std::string Expand(const std::string& pattern, log4cxx::log4cxx_time_t time, int index);
  // The name of the period of `time`; empty when it does not roll by time.
  std::string PeriodName(log4cxx::log4cxx_time_t time) const;
  bool OpenActive(const std::string& path, bool append);
  void RollBySize();
  void RollToPeriod(const std::string& period);

  std::string file_;
  bool append_ = true;
  RollBy rollBy_ = RollBy::None;
  long maxFileSize_ = 10 * 1024 * 1024;
  int maxBackupIndex_ = 1;
  std::string fileNamePattern_;
  int minIndex_ = 1;
  int maxIndex_ = 7;
  std::string datePattern_ = "'.'yyyy-MM-dd";

  OwnLogFile out_;
  std::string unopened_ = "it is not configured";
  // The name of the period the file open belongs to.
  std::string period_;
};

}  // namespace Logging
}  // namespace Tollomar

#endif
