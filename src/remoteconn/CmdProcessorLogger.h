// The command interface's event buffer: the most recent events of the
// service, numbered gap-free from 1, for EVENTCOUNT and EVENTLOG. Events of
// the command interface itself (module 14) and events below the configured
// client threshold are not kept. At most Limits::kMaxBufferedEvents are held; the 501st
// trims the buffer to the newest kTrimTo.
//
// Ownership: made, registered with the core and deleted by CmdProcessor;
// it owns its entries. The core is borrowed.
//
// Threads: LogEvent comes from every thread that raises an event; every
// operation takes the buffer's own lock and never calls out while holding
// it, so it never waits for a command in progress.
#ifndef TOL_REMOTECONN_CMDPROCESSORLOGGER_H
#define TOL_REMOTECONN_CMDPROCESSORLOGGER_H

#include <wx/string.h>

#include <deque>
#include <memory>
#include <mutex>

#include "logging/ILogTarget.h"
#include "remoteconn/EventEntry.h"

class CmdProcessorLogger : public ILogTarget {
 public:
  static constexpr size_t kTrimTo = 300;

  CmdProcessorLogger();
  ~CmdProcessorLogger() override;

  // Keeps the core; events arriving before are dropped.
  void Initialize(TollomarCore* core) override;
  void LogEvent(int severity, int module, wxString file, wxString message) override;

  // The number of the oldest (first) or newest (last) held event whose
  // module differs from `module` (-1: any module); -1 when there is none.
  int GetFirstEventId(int module) const;
  int GetLastEventId(int module) const;

  // The event lines "id|severity|module|time|file|message\r\n" of the held
  // events with from <= id <= to (module 14 never), oldest first; `count`
  // gets their number. Line breaks in file and message become blanks,
  // other control characters are escaped; "|" stays.
  wxString FormatEvents(int from, int to, int& count) const;

 private:
  TollomarCore* m_core = nullptr;
  bool m_initialised = false;
  std::deque<std::unique_ptr<EventEntry>> m_events;
  int m_nextId = 1;
  mutable std::mutex m_mutex;
};

#endif
