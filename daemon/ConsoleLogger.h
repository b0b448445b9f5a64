// The daemon's console log target: every event as one line on standard
// output, "[TOLCORE] <severity> <module> <file> <message>\r\n", and the
// same line ended by "\n" alone in the daemon's syslog (DaemonSyslog.h).
// The severity is its word (SUCCESS, INFO, WARNING, ERROR, FATAL; UNKNOWN
// for any other number), the module its number; file and message are UTF-8
// with CR, LF and other control characters escaped, and "%" is kept as it
// is.
//
// The daemon hands it to the core (TollomarCore::AdoptEventLogger), which
// writes to it on a thread of its own, so that a standard output nobody
// reads holds no signing thread, and deletes it. Unlike the targets of the
// service it has no ready flag and writes every event it receives.
//
// Threads: LogEvent may run on several threads at once; each of its two
// writes is one C-library call, which keeps a line whole.
#ifndef TOLLOMARD_CONSOLELOGGER_H
#define TOLLOMARD_CONSOLELOGGER_H

#include <string>

#include "logging/ILogTarget.h"

class ConsoleLogger : public ILogTarget {
 public:
  ConsoleLogger();
  // Closes the daemon's syslog.
  ~ConsoleLogger() override;

  // (Re)opens syslog as "tollomard"; the core is not kept.
  void Initialize(TollomarCore* core) override;
  void LogEvent(int severity, int module, wxString file, wxString message) override;
  wxString GetTargetName() const override { return "console"; }

  // The event line without its line end (LogEvent adds "\r\n" for the
  // console, "\n" for syslog).
  static std::string FormatLine(int severity, int module, const wxString& file, const wxString& message);

 protected:
  // One finished line to standard output (one fwrite, not flushed).
  virtual void WriteConsole(const std::string& line);
  // One finished line to the daemon's syslog; `prompt` as for
  // DaemonSyslog::Write.
  virtual void WriteSyslog(const std::string& line, bool prompt);
};

#endif
