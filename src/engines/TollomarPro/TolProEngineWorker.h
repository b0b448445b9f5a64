// The poll worker of the node engine: every two seconds it writes the
// pending outcomes of the journal, then queries the new tasks (status 1)
// of its node and hands each row to CTolProEngine::SignDocument, one at a
// time.
//
// Rows: ids are read and handed on 64-bit; a NULL id is skipped with one
// ERROR event (a queue id outside int names an unknown client). A task
// without file name or queue fails (4) with an event, and the cycle goes
// on. A task with an open journal record is left to the journal.
//
// Failures: see TaskQueue::TaskQueueWorker; after the tenth failed cycle in
// a row the engine gives up (event 10108 and the core's abort).
//
// Ownership: engine and node descriptor are borrowed; the engine owns the
// worker. Threads: see TaskQueue::TaskQueueWorker.
#ifndef TOL_ENGINES_TOLLOMARPRO_TOLPROENGINEWORKER_H
#define TOL_ENGINES_TOLLOMARPRO_TOLPROENGINEWORKER_H

#include <log4cxx/logger.h>
#include <wx/string.h>

#include <set>

#include "engines/TaskQueue/TaskDatabase.h"
#include "engines/TaskQueue/TaskQueueWorker.h"

class CTolProEngine;
class CTolProNodeDescriptor;

class CTolProEngineWorker : public TaskQueue::TaskQueueWorker {
 public:
  // Seconds between two cycles.
  static const int kPollSeconds = 2;

  // Opens the worker's session; state 2 (paused).
  CTolProEngineWorker(CTolProEngine* engine, CTolProNodeDescriptor* node);
  // Stops and joins the thread, then closes the session.
  ~CTolProEngineWorker() override;

  // Hands the task to the engine on this thread.
  void EnqueueDocument(wxString path, long long id, int queueId);
  int GetPriority() const { return GetPollSeconds(); }
  int GetEngineId() const;
  bool OpenDatabase();

 protected:
  void RunQueries() override;
  bool ReconnectEngine() override;
  void ProcessPendingOutcomes() override;
  void CloseEngineSession() override;
  void AbortEngine(const wxString& text) override;

 private:
  void Report(const wxString& id);

  static log4cxx::LoggerPtr logger;

  CTolProEngine* m_engine;
  CTolProNodeDescriptor* m_node;
  // Ids already reported as unusable.
  std::set<wxString> m_reported;
};

#endif
