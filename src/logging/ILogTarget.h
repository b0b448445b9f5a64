// The event interface of the service: every operator event raised through
// the core reaches each log target through LogEvent.
#ifndef TOL_LOGGING_ILOGTARGET_H
#define TOL_LOGGING_ILOGTARGET_H

#include <wx/object.h>
#include <wx/string.h>

#include <stdexcept>
#include <string>

#include "config/entities/LoggerType.h"

class TollomarCore;

// First argument of LogEvent.
enum EventSeverity {
  EVENT_SUCCESS = 0,
  EVENT_INFO = 1,
  EVENT_WARNING = 2,
  EVENT_ERROR = 3,
  EVENT_FATAL = 4,
};

// Second argument of LogEvent: the part of the service that raised the
// event. Call sites pass fixed codes; other codes pass through unchanged.
enum EventModule {
  MODULE_SIGNATURE = 1,
  MODULE_SIGNATURE_SESSION = 2,
  MODULE_VERIFICATION = 3,
  MODULE_CONFIGURATION = 4,
  MODULE_PREPROCESSING = 5,
  MODULE_POSTPROCESSING = 6,
  MODULE_BASIS_APPLICATION = 8,
  MODULE_SOAP_CONNECTOR = 10,
  MODULE_KOFAX = 11,
  MODULE_REMOTE_CONNECTOR = 14,
  MODULE_TIMESTAMP = 15,
  MODULE_TIMESTAMP_SESSION = 16,
  MODULE_KODAK = 17,
  MODULE_CAPTURE_XML = 20,
};

// The configuration's log-target setting.
enum LoggerType {
  LOGGER_ROLLINGFILE = Tollomar::Configuration::LoggerType::kRollingFile,
  LOGGER_EMAIL = Tollomar::Configuration::LoggerType::kEmail,
  LOGGER_DATABASE = Tollomar::Configuration::LoggerType::kDatabase,
  LOGGER_EVENTLOG = Tollomar::Configuration::LoggerType::kEventLog,
};

// A log target. Created with new by exactly one owner, which calls
// Initialize once before any event can reach the target and deletes it
// (through this interface is fine) when no thread can reach it any more.
// A target registered with the core stays owned by its creator; one the
// core adopts is the core's.
//
// Threads: the core hands each of its targets the events on a writer
// thread of that target's own, one at a time and in the order they were
// raised (LogTargetWriter); a target used without the core may be called
// from several threads at once and keeps its output consistent itself.
// A target may block: only its own writer waits. Initialize runs on the
// owner's thread.
//
// Failures: LogEvent may throw. A target that could not write an event
// throws LogTargetFailure saying what failed where; anything else it
// throws counts as a failure of unknown cause. The writer catches both,
// the core tells the failure once through the other targets and tells it
// again only after an event reached the target whole.
class ILogTarget : public wxObject {
 public:
  // Takes from the core what the target needs; the core is borrowed and
  // may be used here only: a target the core gave up on at its end (a
  // write stuck past the bound) is deleted later, when the core is gone.
  virtual void Initialize(TollomarCore* core) = 0;
  // One event. `file` is the document or file concerned, or empty;
  // `message` is the finished event text. Does nothing until the target is
  // ready.
  virtual void LogEvent(int severity, int module, wxString file, wxString message) = 0;
  // What the target is, for the operator: "log file /var/log/x.log".
  virtual wxString GetTargetName() const { return "unnamed"; }
  // Called from another thread once the target's writer gave up waiting
  // for it (LogTargetWriter::Close): ends the write in progress soon (it
  // then fails) and lets no later write wait. Never blocks. By default
  // nothing: the write ends by its own bound.
  virtual void CancelWrite() {}
};

// What a log target throws when an event could not be written: what failed
// where, for example "cannot write /var/log/x.log: No space left on
// device". Holds no event text.
class LogTargetFailure : public std::runtime_error {
 public:
  explicit LogTargetFailure(const std::string& what) : std::runtime_error(what) {}
};

#endif
