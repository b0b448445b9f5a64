// The poll worker of the node engine: every two seconds it writes the
// pending outcomes of the journal, then queries the new tasks (status 1)
// of its node and hands each row to CTolProEngine::SignDocument, one at a
// time. Before its first cycle it sweeps the task folders
// (CTolProEngine::SweepTaskFolders); a stop ends that sweep.
//
// Rows: ids are read as text and handed on 64-bit, only in their exact
// form and while no other row has the same id (TaskRowId); a row without
// an id, with one not exact or with one another row shares fails (4)
// where the table lets it, with one WARNING, and one that stays is told
// once until it changes (OddRows). A queue id outside int names an unknown
// client. A task without file name or queue fails (4) with an event, and
// the cycle goes on. A task with an open journal record is left to the
// journal.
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

#include "engines/TaskQueue/ClaimedRow.h"
#include "engines/TaskQueue/OddRows.h"
#include "engines/TaskQueue/TaskDatabase.h"
#include "engines/TaskQueue/TaskQueueEngine.h"

class CTolProEngine;
class CTolProNodeDescriptor;

class CTolProEngineWorker : public TaskQueue::TaskQueueEngineWorker {
 public:
  // Seconds between two cycles.
  static const int kPollSeconds = 2;

  // Opens the worker's session; state 2 (paused).
  CTolProEngineWorker(CTolProEngine* engine, CTolProNodeDescriptor* node);
  // Stops and joins the thread, then closes the session.
  ~CTolProEngineWorker() override;

  // Hands the task of `row` to the engine on this thread.
  void EnqueueDocument(wxString path, const TaskQueue::ClaimedRow& row, int queueId);
  int GetPriority() const { return GetPollSeconds(); }
  int GetEngineId() const;
  bool OpenDatabase();

 protected:
  void RunQueries() override;
  // The engine's sweep of its task folders, then the cycles.
  void Run() override;

 private:
  // Ends the rows of the cycle that are never taken and tells of them.
  void EndOddRows();

  static log4cxx::LoggerPtr logger;

  CTolProEngine* m_engine;
  CTolProNodeDescriptor* m_node;
  // Rows never taken; one pass per cycle.
  TaskQueue::OddRows m_oddRows;
};

#endif
