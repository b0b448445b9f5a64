// The log targets the core's events go to, each behind a writer of its own
// (LogTargetWriter): the view log, the alarm target (e-mail), the
// configured target, and the targets others registered or handed over.
// Raise queues an event for each target and waits for the writes; what a
// writer learns about its target (failed, works again, dropping, caught
// up, closed behind) is told once, as an event through the targets and in
// the diagnostic log.
//
// Ownership: the core (TollomarCore) holds one. It owns the view log, the
// alarm and configured targets and the adopted targets (through their
// writers, which delete them: see LogTargetWriter); registered targets
// stay with their owners, who keep them alive until Unregister or
// CloseAll. The configuration is borrowed (the core's) and read at each
// event for the e-mail threshold.
//
// Threads: Raise from any thread at any time; the other members from any
// thread but never from inside a target's LogEvent (they may wait for its
// writer). m_mutex (a WriterFirstMutex) guards the writers and the view
// log: held shared by Raise while it queues the event, exclusively to
// change the targets, and never while waiting for a writer or closing
// one. The configuration's lock is taken and released before it. A
// target's LogEvent must neither raise events nor register or unregister
// targets.
#ifndef TOL_CORE_EVENTTARGETS_H
#define TOL_CORE_EVENTTARGETS_H

#include <log4cxx/logger.h>
#include <wx/string.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "core/WriterFirstMutex.h"
#include "logging/LogTargetWriter.h"

class ILogTarget;
class PublishedConfiguration;

class EventTargets {
 public:
  explicit EventTargets(const PublishedConfiguration& configuration);
  // CloseAll.
  ~EventTargets();
  EventTargets(const EventTargets&) = delete;
  EventTargets& operator=(const EventTargets&) = delete;

  // Queues the event for the view log, the alarm target (when the severity
  // reaches the configured e-mail threshold; 3 before a configuration is
  // published), the configured target and every registered target in
  // registration order. Returns when every target has written it (at once
  // where the thread waits later, DeferredEventWaits), except a target
  // that is behind (LogTargetWriter::WaitWritten). A full queue drops the
  // event.
  void Raise(int severity, int module, const wxString& file, const wxString& message);

  // Appends a borrowed target (duplicates allowed; null ignored).
  void Register(ILogTarget* target);
  // Appends a target (initialised; null ignored) that is owned from now on.
  void Adopt(ILogTarget* target);
  // Removes the first entry holding `target` after it has written what was
  // queued for it; see TollomarCore::UnregisterEventLogger.
  void Unregister(ILogTarget* target);
  // Closes the previous view log and takes the new one (may be null).
  void SetViewLog(ILogTarget* target);
  ILogTarget* ViewLog() const;

  // Puts writers for the alarm (null keeps the one held) and configured
  // (null removes the one held) targets, both initialised and owned from
  // now on, in place of the held ones; lets the previous ones finish and
  // only then starts the new ones, so that a file both write keeps its
  // order.
  void InstallOwned(ILogTarget* alarm, ILogTarget* configured);
  // Whether InstallOwned has run.
  bool OwnedInstalled() const { return m_ownedInstalled; }

  // Takes every target out (what the writers still tell reaches nobody),
  // tells the configured target the end (10097), and lets each write what
  // is queued for it, the owned ones side by side within
  // LogTargetWriter::kCloseBound. Later events reach no target.
  void CloseAll();

 private:
  // An event queued for a writer, to wait for.
  struct Handover {
    std::shared_ptr<LogTargetWriter> writer;
    uint64_t ticket;
  };

  static log4cxx::LoggerPtr logger;

  // Raise for every target but `skip` (may be null).
  void FanOut(int severity, int module, const wxString& file, const wxString& message,
              const LogTargetWriter* skip);
  // Queues one event for `writer`; a ticket goes to `handed`, the start of
  // its drops to `dropping`.
  void DeliverTo(const std::shared_ptr<LogTargetWriter>& writer, int severity, int module,
                 const wxString& file, const wxString& message, std::vector<Handover>* handed,
                 std::vector<std::shared_ptr<LogTargetWriter>>* dropping);
  // A writer whose notices are told here; not started.
  std::shared_ptr<LogTargetWriter> MakeWriter(ILogTarget* target, LogTargetWriter::Ownership ownership);
  // Register and Adopt: a writer of `target`, started, in the registered list.
  void Add(ILogTarget* target, LogTargetWriter::Ownership ownership);
  // Closes `writer` (bounded as LogTargetWriter::Close says) and tells,
  // through the targets in place, the events a stuck target lost.
  void CloseWriter(const std::shared_ptr<LogTargetWriter>& writer,
                   LogTargetWriter::Clock::time_point deadline);
  // Tells what a writer learnt about its target; `source` is the writer
  // (skipped for the start of drops).
  void TellNotice(const LogTargetWriter::Notice& notice, const LogTargetWriter* source);

  const PublishedConfiguration& m_configuration;
  mutable WriterFirstMutex m_mutex;
  std::shared_ptr<LogTargetWriter> m_alarmWriter;
  std::shared_ptr<LogTargetWriter> m_configuredWriter;
  std::shared_ptr<LogTargetWriter> m_viewWriter;
  ILogTarget* m_viewLog = nullptr;
  std::vector<std::shared_ptr<LogTargetWriter>> m_registered;
  std::atomic<bool> m_ownedInstalled{false};
};

#endif
