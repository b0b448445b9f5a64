// The rolling log file target: every event appended to a UTF-8 text file in
// the configured log directory, one file per local day, framed by banners.
#ifndef TOL_LOGGING_CROLLINGFILELOGGER_H
#define TOL_LOGGING_CROLLINGFILELOGGER_H

#include <wx/ffile.h>
#include <wx/string.h>

#include <ctime>
#include <functional>
#include <mutex>
#include <string>

#include "logging/ILogTarget.h"

// Owned by its creator (the core for its configured target).
//
// Files: "<dir>/<prefix>-<YYYY-MM-DD>.log" (dated), with "-<n>" (1 to 999)
// before ".log" when a dated name is taken, and "<dir>/<prefix>-current.log"
// in the mode without time stamp, which is renamed to a free dated name of
// the day it holds at the first event of a new day (and at start-up when
// left over from an earlier day). Renames never replace a file. The prefix
// is the instance identifier, "TOL" when that is empty. The log directory
// is never created.
//
// Records: "<dd.mm.yyyy hh:mm:ss> [<severity word>] [<module name>]",
// "File: <file>" (only when there is one), "Message: <message>" and an
// empty line, with CR, LF and other control characters of file and message
// written visibly (\r, \n, \xNN), so that one record cannot pose as more.
//
// Failures are thrown to the caller as LogTargetFailure (the target cannot
// report to itself): a record that cannot be written or flushed throws and
// the next record tries again; a file that cannot be opened after the
// start, or that lost its name (its folder removed), is opened by its name
// again at every event until that works; a target that cannot open its
// file at the start or rename its file stops writing for good and throws
// at every later event.
//
// Threads: LogEvent may be called from any thread; one mutex covers each
// whole call, so records stay whole and a day change happens once.
// Initialize runs on the owner's thread before the first event; the
// destructor when no thread can call the target any more.
class CRollingFileLogger : public ILogTarget {
 public:
  // Seconds since the epoch. All times, file names and ages are taken
  // from it (local time); tests pass their own.
  using Clock = std::function<time_t()>;

  CRollingFileLogger();
  explicit CRollingFileLogger(Clock clock);
  // A ready target writes the closing banner; the file is closed.
  ~CRollingFileLogger() override;

  // Takes directory, mode and clean-up age from the core's configuration,
  // renames a left-over current file of an earlier day, opens the file,
  // writes the opening banner and removes old files. Not ready without a
  // core, configuration or directory, or when the file cannot be opened.
  void Initialize(TollomarCore* core) override;
  // Moves to the new day's file first when the day has changed, then
  // appends the record and flushes it. Throws LogTargetFailure as above.
  void LogEvent(int severity, int module, wxString file, wxString message) override;
  // "log file " and the file being written (the folder before one).
  wxString GetTargetName() const override;

  bool IsReady() const;

  // The local date of now, "%Y-%m-%d".
  wxString ComputeLogTimestamp() const;
  // The dated (withDay) or current file name of the stored day; n > 0
  // adds "-n".
  wxString ComputeLogFilename(bool withDay, int n) const;
  // "Version " and the version of the core given to Initialize; empty
  // without one.
  wxString getVersion() const;
  // One line of a banner box (see the .cpp); lengths in characters.
  static wxString buildMessageStr(wxString text, int indent, int width);
  wxString BuildInitMessage() const;
  wxString BuildCloseMessage() const;
  static wxString BuildSwitchMessage(wxString path);
  static wxString BuildRenameMessage(wxString path);
  wxString BuildCleanupMessage(wxString path) const;
  // The whole record of one event, as described above.
  wxString BuildEventRecord(int severity, int module, const wxString& file, const wxString& message) const;
  // "SUCCESS", "INFO", "WARNING", "ERROR", "FATAL"; "UNKNOWN" otherwise.
  static wxString SeverityWord(int severity);
  // Removes dated files of this prefix last modified more than the
  // configured number of days ago (never when that is 0 or less) and notes
  // each removal in the current file.
  void CleanupOldLogs();

 private:
  time_t Now() const;
  wxString NowText(const char* format) const;
  wxString FileName(const wxString& day, bool withDay, int n) const;
  // The first dated name of `day` (plain, then -1 ... -999) that names
  // nothing; empty when all are taken.
  wxString FreeDatedName(const wxString& day) const;
  // Renames the current file to `target`, never replacing a file.
  bool RenameCurrentTo(const wxString& target) const;
  // Opens the current file; on failure `m_failure` says why.
  bool OpenCurrent();
  // The current file is open and still has a name.
  bool Linked();
  // False with errno set when the bytes did not all reach the stream or
  // the file.
  bool Write(const wxString& text);
  bool Flush();
  static std::string Failure(const char* what, const wxString& path, int error);
  void CleanupLocked();

  mutable std::mutex m_mutex;
  Clock m_clock;
  wxString m_currentFile;
  wxString m_dayStamp;
  wxString m_logDir;
  wxString m_prefix;
  wxFFile m_file;
  // Why the target stopped for good; empty while it may write.
  std::string m_failure;
  wxString m_version;
  bool m_withoutTimestamp;
  int m_cleanupDays;
  bool m_ready;
};

#endif
