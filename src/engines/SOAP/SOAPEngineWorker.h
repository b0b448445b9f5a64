// The poll worker of the web-service engine: every poll interval it writes
// the pending outcomes of the journal, then queries the tasks of its engine
// that are due, newest first, and hands each row to
// CSOAPEngine::SignDocument; with remote signing also the rows of the
// steps that wait for a TAN or for the signature data. It keeps the
// engine's heartbeat alive in every wait slice and after every ten rows.
//
// Steps of a cycle, from the first down to 0: 3 new TAN requested (17),
// 2 waiting for the signature data (15), 1 TAN received (14), 0 new (2).
// The first is 3 with asynchronous remote signing, else 0. Without TAN
// transmission steps 1 and 3 are left out; with it step 2 runs in every
// other cycle (and in the cycle after one that took more than nine new
// tasks).
//
// Rows: ids are read as the table holds them (TaskRowId) and handed on
// 64-bit, only in their exact form and while no other row has the same
// id. A row whose
// task has an open journal record is left to the journal. Rows without an
// id, with one not exact or with one another row shares are ended as
// failed where the table lets it, with one WARNING each; one that stays
// is told once until it changes (OddRows).
//
// Failures: see TaskQueue::TaskQueueWorker; after the tenth failed cycle in
// a row the engine's Abort ends the signing session.
//
// Ownership: engine and node descriptor are borrowed; the engine owns the
// worker. Threads: see TaskQueue::TaskQueueWorker; the worker's session is
// used on its thread only (opened on the constructing thread).
#ifndef TOL_ENGINES_SOAP_SOAPENGINEWORKER_H
#define TOL_ENGINES_SOAP_SOAPENGINEWORKER_H

#include <log4cxx/logger.h>
#include <wx/string.h>

#include <string>
#include <vector>

#include "engines/TaskQueue/OddRows.h"
#include "engines/TaskQueue/TaskDatabase.h"
#include "engines/TaskQueue/TaskQueueEngine.h"

class CSOAPEngine;
class CSOAPNodeDescriptor;
class CRemoteSignTaskDescriptor;

class CSOAPEngineWorker : public TaskQueue::TaskQueueEngineWorker {
 public:
  // Takes the engine's remote-signing flags and opens its session.
  CSOAPEngineWorker(CSOAPEngine* engine, CSOAPNodeDescriptor* node);
  // Stops and joins the thread, then closes the session.
  ~CSOAPEngineWorker() override;

  bool IsStopped(bool trace);
  using TaskQueueWorker::IsStopped;

  // Hands one row to the engine (1 as its sixth argument).
  void EnqueueDocument(wxString localFileName, wxString remoteFileName, wxString reason, wxString location,
                       const TaskQueue::ClaimedRow& row, wxString signPosFileName, wxString digestAlgorithm,
                       wxString settingsFileName, wxString token, CRemoteSignTaskDescriptor* remoteTask);
  // The engine's heartbeat; failures logged and swallowed.
  void UpdateEngineRunning();
  // The query of one step, with its values bound.
  TaskQueue::SqlStatement GetSQLStatement(int step);
  // Opens the session; false when it cannot.
  bool OpenDatabase();
  // "SELECT 1+1" answers 2.
  bool TestDatabase();

  int GetPriority() const { return GetPollSeconds(); }
  int GetEngineId() const;
  bool IsUseRemoteSign() const { return m_remote; }
  bool IsRemoteSignSynchronRequest() const { return m_synchronous; }
  bool IsRemoteSignNeedsTANTransmition() const { return m_tanTransmission; }
  // The engine's, known once its start reached the database. Worker thread.
  bool HasCurrDBVersionTaskSettings() const;
  bool IsSignSynchronRequest() const { return m_remote ? m_synchronous : true; }
  int GetWaitingForSignatureCount() const { return m_remote && m_tanTransmission ? 1 : 0; }
  void DatabaseError(int id);

 protected:
  void RunQueries() override;
  void OnWaitSlice() override { UpdateEngineRunning(); }
  void BeforePollWait() override;

 private:
  // Queries one step and hands its rows over; the rows counted as
  // processed (step 0 only).
  int RunStep(int step, int* rowCounter);
  // Ends the rows of one step that are never taken and tells of them.
  void EndOddRows(int status);

  static log4cxx::LoggerPtr logger;

  CSOAPEngine* m_engine;
  CSOAPNodeDescriptor* m_node;
  bool m_remote = false;
  bool m_synchronous = false;
  bool m_tanTransmission = false;
  int m_skipCounter = 0;
  // Rows never taken; one pass per cycle.
  TaskQueue::OddRows m_oddRows;
};

#endif
