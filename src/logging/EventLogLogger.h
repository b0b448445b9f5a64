// The syslog log target: each event's message as one syslog line under the
// identity "Halvorn Tollomar".
#ifndef TOL_LOGGING_EVENTLOGLOGGER_H
#define TOL_LOGGING_EVENTLOGLOGGER_H

#include <atomic>
#include <string>

#include "logging/ILogTarget.h"

// Owned by whoever created it (the core for its configured target).
// Syslog has one connection per process: Initialize's openlog gives every
// later syslog line of the process this identity, and the destructor's
// closelog closes the connection for every part of the process.
//
// Threads: LogEvent may be called from any thread at once; each event is
// one syslog call, so no lock is needed.
class EventLogLogger : public ILogTarget {
 public:
  EventLogLogger();
  // Calls closelog.
  ~EventLogLogger() override;

  // Opens syslog and becomes ready; the core is not used (may be null).
  void Initialize(TollomarCore* core) override;
  // Writes the message alone (no module, no file) at the priority of the
  // severity; nothing before Initialize.
  void LogEvent(int severity, int module, wxString file, wxString message) override;
  wxString GetTargetName() const override { return "system log"; }

  // LOG_NOTICE for 0 and 2, LOG_INFO for 1, LOG_ERR for 3, LOG_ALERT for 4,
  // LOG_NOTICE for anything else.
  static int SyslogPriority(int severity);
  // The UTF-8 bytes of the message with control characters escaped (see
  // Tollomar::Logging::EscapeControls); "%" stays as it is.
  static std::string FormatLine(const wxString& message);

 protected:
  // Hands one finished line to syslog, as data (never as the format).
  virtual void Write(int priority, const std::string& line);

 private:
  std::atomic<bool> m_ready;
};

#endif
