/*
 * Sends events to syslog: LogEvent maps the severity, escapes the message and passes both to
 * Write, but only after Initialize.
 */
#include "logging/EventLogLogger.h"

#include <syslog.h>

#include "logging/LogText.h"

EventLogLogger::EventLogLogger() : m_ready(false) {}

EventLogLogger::~EventLogLogger() {
  closelog();
  m_ready = false;
}

void EventLogLogger::Initialize(TollomarCore*) {
  // openlog may keep this pointer, not a copy, so the text must stay valid, as a literal does.
  openlog("Halvorn Tollomar", LOG_PID, LOG_DAEMON);
  m_ready = true;
}

void EventLogLogger::LogEvent(int severity, int, wxString, wxString message) {
  if (!m_ready) return;
  Write(SyslogPriority(severity), FormatLine(message));
}

int EventLogLogger::SyslogPriority(int severity) {
  switch (severity) {
    case EVENT_INFO:
      return LOG_INFO;
    case EVENT_ERROR:
      return LOG_ERR;
    case EVENT_FATAL:
      return LOG_ALERT;
    default:  // SUCCESS, WARNING and unknown codes
      return LOG_NOTICE;
  }
}

std::string EventLogLogger::FormatLine(const wxString& message) {
  return Tollomar::Logging::EscapedUtf8(message);
}

// With the fixed format, a message "100%s" is logged literally.
void EventLogLogger::Write(int priority, const std::string& line) { syslog(priority, "%s", line.c_str()); }
