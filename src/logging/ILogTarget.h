// The event interface of the service: every operator event raised through
// the core reaches each log target through LogEvent.
#ifndef TOL_LOGGING_ILOGTARGET_H
#define TOL_LOGGING_ILOGTARGET_H

#include <wx/object.h>
#include <wx/string.h>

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
  LOGGER_ROLLINGFILE = 1,
  LOGGER_EMAIL = 2,
  LOGGER_DATABASE = 3,
  LOGGER_EVENTLOG = 4,
};

// A log target. Created with new by exactly one owner, which calls
// Initialize once before any event can reach the target and deletes it
// (through this interface is fine) when no thread can reach it any more.
// A target registered with the core stays owned by its creator.
//
// Threads: LogEvent is called from every thread that raises events, also
// at the same moment; each target keeps its output consistent itself (the
// core takes no lock). Initialize runs on the owner's thread.
class ILogTarget : public wxObject {
 public:
  // Takes from the core what the target needs; the core is borrowed.
  virtual void Initialize(TollomarCore* core) = 0;
  // One event. `file` is the document or file concerned, or empty;
  // `message` is the finished event text. Does nothing until the target is
  // ready.
  virtual void LogEvent(int severity, int module, wxString file, wxString message) = 0;
};

#endif
