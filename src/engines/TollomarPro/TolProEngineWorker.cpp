/*
 * Reads the new tasks of one node from the database in cycles and has the engine sign them one
 * after the other. RunQueries sorts the rows as it reads: one with a usable id goes through
 * EnqueueDocument straight to the engine, the others gather in m_oddRows and are dealt with when
 * the loop is over. The stop flag is asked between rows and again before that closing step, so a
 * stop may leave later rows unread until another cycle.
 */
#include "engines/TollomarPro/TolProEngineWorker.h"

#include <climits>

#include "config/entities/CTolProNodeDescriptor.h"
#include "core/TollomarCore.h"
#include "engines/TaskQueue/TaskRowId.h"
#include "engines/TollomarPro/TolProEngine.h"
#include "logging/ILogTarget.h"
#include "util/Logging.h"
#include "util/OdbcConnection.h"

using TaskQueue::SqlStatement;
using TaskQueue::TaskDatabase;

log4cxx::LoggerPtr CTolProEngineWorker::logger = Tollomar::GetClassLogger("TolProEngineWorker");

CTolProEngineWorker::CTolProEngineWorker(CTolProEngine* engine, CTolProNodeDescriptor* node)
    : TaskQueueEngineWorker(engine, logger, "CTolProEngineWorker", STATE_PAUSED, kPollSeconds),
      m_engine(engine),
      m_node(node) {
  TOL_TRACE_ENTER(logger, "CTolProEngineWorker::ctor");
  OpenDatabase();
}

CTolProEngineWorker::~CTolProEngineWorker() {
  TOL_TRACE_ENTER(logger, "CTolProEngineWorker::dtor");
  // The join has to happen here and not in a base destructor: the thread calls the RunQueries
  // override and uses m_oddRows, and both are gone once this class is destroyed.
  Join();
}

int CTolProEngineWorker::GetEngineId() const { return m_node != nullptr ? m_node->GetNodeId() : -1; }

bool CTolProEngineWorker::OpenDatabase() {
  TOL_TRACE_ENTER(logger, "CTolProEngineWorker::OpenDatabase()");
  if (m_node == nullptr) return false;
  std::string error;
  if (OpenSession(m_node->GetDSN(), m_node->GetUser(), m_node->GetPassword(), &error)) return true;
  LOG4CXX_ERROR(logger, "got " << error);
  return false;
}

void CTolProEngineWorker::EnqueueDocument(wxString path, const TaskQueue::ClaimedRow& row, int queueId) {
  TOL_TRACE_ENTER(logger, "CTolProEngineWorker::EnqueueDocument");
  if (m_engine != nullptr) m_engine->SignDocument(path, row, queueId);
}

void CTolProEngineWorker::EndOddRows() {
  // Paused or stopped: the rows stay new for a later cycle.
  if (m_engine->GetStatus() != CBaseEngine::STATUS_RUNNING) return;
  TollomarCore* core = m_engine->GetCore();
  m_oddRows.End(
      [&](const TaskQueue::TaskRowId& id, std::string* error) { return m_engine->FailOddTasks(id, error); },
      [&](const wxString& text) {
        if (core != nullptr) core->LogEvent(EVENT_WARNING, MODULE_SIGNATURE, "", text);
      });
}

void CTolProEngineWorker::Run() {
  if (m_engine != nullptr) m_engine->SweepTaskFolders([this] { return IsStopped(); });
  TaskQueueWorker::Run();
}

void CTolProEngineWorker::RunQueries() {
  if (m_engine == nullptr) return;
  // The id as the table holds it: only its exact form is taken (TaskRowId).
  // The file with its whole length: the row is written only as it was
  // read (CTolProEngine::TaskRow), whatever the driver cut.
  const SqlStatement query =
      SqlStatement("SELECT " + TaskQueue::IdColumns(Database()) + ", queueid, filename, " +
                   TaskQueue::WholeLength(Database(), "filename") +
                   " FROM tasks WHERE engineid = :engineid AND statusid = :statusid")
          .Bind("engineid", GetEngineId())
          .Bind("statusid", static_cast<int>(CTolProEngine::TASK_NEW));
  // IdColumns fills the first three columns, 0 to 2, so the queue id is column 3, the file name 4
  // and its length 5. The type list below must keep this order.
  enum { ID, QUEUE = 3, FILENAME, FILENAME_LENGTH };
  TaskDatabase::Rows rows(Database(), query,
                          {TaskDatabase::TEXT, TaskDatabase::TEXT, TaskDatabase::NUMBER, TaskDatabase::NUMBER,
                           TaskDatabase::TEXT, TaskDatabase::NUMBER});
  while (rows.Next()) {
    if (IsStopped()) break;
    TaskQueue::TaskRowId rowId = TaskQueue::ReadTaskRowId(Database(), rows, ID);
    if (rowId.kind == TaskQueue::TaskRowId::EXACT) {
      if (m_engine->HasOpenRecord(rowId.value)) continue;
      TaskQueue::CheckUnique(Database(), "tasks", &rowId);
    }
    // The kind is tested again because CheckUnique gets the row id by pointer and can take the
    // EXACT away from it.
    if (rowId.kind != TaskQueue::TaskRowId::EXACT) {
      // A changed queue or name gives another hash. The 0x1e stands for NULL, so queue 7 with a
      // NULL name gives 7, 0x1f, 0x1e and with an empty name 7, 0x1f.
      const std::string values =
          (rows.IsNull(QUEUE) ? std::string("\x1e") : std::to_string(rows.Number(QUEUE))) + '\x1f' +
          (rows.IsNull(FILENAME) ? std::string("\x1e") : rows.Bytes(FILENAME));
      m_oddRows.Add(0, rowId, std::hash<std::string>()(values), rows.Text(FILENAME));
      continue;
    }
    const TaskQueue::ClaimedRow row = m_engine->TaskRow(
        rowId, TaskQueue::ClaimedRow::Read("filename", rows.Bytes(FILENAME),
                                           rows.IsNull(FILENAME) ? -1 : rows.Number(FILENAME_LENGTH)));
    const long long queueId = rows.Number(QUEUE);
    if (rows.IsNull(QUEUE) || rows.IsNull(FILENAME)) {
      m_engine->FailIncompleteTask(row);
      continue;
    }
    // The queue only names the client in an event: one beyond int is unknown.
    const int queue = queueId < INT_MIN || queueId > INT_MAX ? -1 : static_cast<int>(queueId);
    EnqueueDocument(rows.Text(FILENAME), row, queue);
  }
  if (!m_oddRows.empty() && !IsStopped()) EndOddRows();
  // Left out after a stop, since a loop that was cut short has not seen the remaining rows;
  // Discard runs in both cases.
  if (!IsStopped()) m_oddRows.QueryRead(0);
  m_oddRows.Discard();
}
