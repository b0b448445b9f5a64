#include "engines/TollomarPro/TolProEngineWorker.h"

#include <climits>

#include "config/entities/CTolProNodeDescriptor.h"
#include "core/TollomarCore.h"
#include "engines/TaskQueue/TaskQueueMessages.h"
#include "engines/TollomarPro/TolProEngine.h"
#include "logging/ILogTarget.h"
#include "util/Logging.h"
#include "util/OdbcConnection.h"

using TaskQueue::SqlStatement;
using TaskQueue::TaskDatabase;

log4cxx::LoggerPtr CTolProEngineWorker::logger = Tollomar::GetClassLogger("TolProEngineWorker");

CTolProEngineWorker::CTolProEngineWorker(CTolProEngine* engine, CTolProNodeDescriptor* node)
    : TaskQueueWorker(logger, "CTolProEngineWorker", STATE_PAUSED, kPollSeconds),
      m_engine(engine),
      m_node(node) {
  TOL_TRACE_ENTER(logger, "CTolProEngineWorker::ctor");
  OpenDatabase();
}

CTolProEngineWorker::~CTolProEngineWorker() {
  TOL_TRACE_ENTER(logger, "CTolProEngineWorker::dtor");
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

void CTolProEngineWorker::EnqueueDocument(wxString path, long long id, int queueId) {
  TOL_TRACE_ENTER(logger, "CTolProEngineWorker::EnqueueDocument");
  if (m_engine != nullptr) m_engine->SignDocument(path, id, queueId);
}

bool CTolProEngineWorker::ReconnectEngine() { return m_engine == nullptr || m_engine->ReconnectDatabase(); }

void CTolProEngineWorker::ProcessPendingOutcomes() {
  if (m_engine != nullptr) m_engine->ProcessPendingOutcomes();
}

void CTolProEngineWorker::CloseEngineSession() {
  if (m_engine != nullptr) m_engine->CloseDatabase();
}

void CTolProEngineWorker::AbortEngine(const wxString& text) {
  if (m_engine != nullptr) m_engine->Abort(text);
}

void CTolProEngineWorker::Report(const wxString& id) {
  if (!m_reported.insert(id).second || m_engine == nullptr || m_engine->GetCore() == nullptr) return;
  m_engine->GetCore()->LogEvent(
      EVENT_ERROR, MODULE_SIGNATURE, "",
      wxString::Format(TaskQueueMessages::Text(TaskQueueMessages::ID_OUT_OF_RANGE), id));
}

void CTolProEngineWorker::RunQueries() {
  if (m_engine == nullptr) return;
  const SqlStatement query =
      SqlStatement(
          "SELECT id, queueid, filename FROM tasks WHERE engineid = :engineid AND statusid = :statusid")
          .Bind("engineid", GetEngineId())
          .Bind("statusid", static_cast<int>(CTolProEngine::TASK_NEW));
  TaskDatabase::Rows rows(Database(), query,
                          {TaskDatabase::NUMBER, TaskDatabase::NUMBER, TaskDatabase::TEXT});
  while (rows.Next()) {
    if (IsStopped()) break;
    if (rows.IsNull(0)) {
      Report("NULL");
      continue;
    }
    const long long id = rows.Number(0);
    const long long queueId = rows.Number(1);
    if (m_engine->HasOpenRecord(id)) continue;
    if (rows.IsNull(1) || rows.IsNull(2)) {
      m_engine->FailIncompleteTask(id);
      continue;
    }
    // The queue only names the client in an event: one beyond int is unknown.
    const int queue = queueId < INT_MIN || queueId > INT_MAX ? -1 : static_cast<int>(queueId);
    EnqueueDocument(rows.Text(2), id, queue);
  }
}
