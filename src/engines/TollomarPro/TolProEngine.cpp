// The node engine: life cycle, look-ups in the node database, node and
// task status, and the signing of one task.
#include "engines/TollomarPro/TolProEngine.h"

#include <errno.h>
#include <wx/filefn.h>

#include <climits>
#include <cstring>
#include <memory>
#include <string>

#include "config/entities/CConfiguration.h"
#include "config/entities/CTolProNodeDescriptor.h"
#include "config/entities/OperationMode.h"
#include "core/ApplicationContext.h"
#include "core/CFMsg.h"
#include "core/CMsg.h"
#include "core/TollomarCore.h"
#include "engines/TaskQueue/TaskDocument.h"
#include "engines/TaskQueue/TaskPaths.h"
#include "engines/TaskQueue/TaskQueueMessages.h"
#include "engines/TaskQueue/TaskRowId.h"
#include "engines/TollomarPro/NodeMessages.h"
#include "engines/TollomarPro/PlacementRecord.h"
#include "engines/TollomarPro/TolProEngineWorker.h"
#include "engines/base/CEngineFactory.h"
#include "engines/base/EngineMessages.h"
#include "engines/base/EngineResult.h"
#include "engines/base/common/TreeFiles.h"
#include "engines/base/entities/CTaskDescriptor.h"
#include "engines/base/entities/SignResultDescriptor.h"
#include "engines/base/entities/TaskDocumentDescriptor.h"
#include "logging/ILogTarget.h"
#include "util/ExactInteger.h"
#include "util/Logging.h"
#include "util/OdbcConnection.h"

using TaskQueue::SqlStatement;
using TaskQueue::TaskDatabase;

log4cxx::LoggerPtr CTolProEngine::logger = Tollomar::GetClassLogger("TolProEngine");

namespace {

CEngineFactory::Registration tolProRegistration(Tollomar::Configuration::OperationMode::kTolPro,
                                                [] { return new CTolProEngine(); });

}  // namespace

CTolProEngine::CTolProEngine() : TaskQueueEngine(logger) { TOL_TRACE_ENTER(logger, "CTolProEngine::ctor()"); }

CTolProEngine::~CTolProEngine() {
  TOL_TRACE_ENTER(logger, "CTolProEngine::dtor()");
  // Its thread ends before the session it writes through goes.
  if (m_worker) m_worker->Stop();
  if (m_connected) {
    ReportEngineStatus(NODE_GONE);
    m_connected = false;
    m_db->Close();
  }
  m_worker.reset();
  m_queues.clear();
}

wxString CTolProEngine::ServiceHome() {
  const TollomarCore* core = GetCore();
  const ApplicationContext* context = core != nullptr ? core->GetAppContext() : nullptr;
  return context != nullptr ? context->GetApplicationHome() : wxString();
}

// --- Life cycle -------------------------------------------------------------------------

int CTolProEngine::Initialize(TollomarCore* core) {
  TOL_TRACE_ENTER(logger, "CTolProEngine::Initialize()");
  CBaseEngine::Initialize(core);
  const Tollomar::Configuration::CConfiguration* config = GetConfiguration();
  m_node = config != nullptr ? config->GetTolProDescriptor() : nullptr;
  if (m_node == nullptr) return Tollomar::EngineResult::kUnavailable;

  // A database that cannot be reached is an outage, not a refusal: the
  // worker tries it as after a failed cycle, and takes the lease and reads
  // the node once it is reached (AfterReopen, CompleteStart).
  StartStep step = StartStep::UNANSWERED;
  if (OpenDatabase()) {
    Event(EVENT_SUCCESS, MODULE_BASIS_APPLICATION, "", CMsg(10110));
    NodeLease::Result lease = NodeLease::Result::Failed;
    step = RunStartStep([&] {
      lease = TakeLease();
      return lease == NodeLease::Result::Held;
    });
    if (step == StartStep::REFUSED) {
      // Another instance serves the node, a former holder's write has not
      // ended, or no lease can be had: nothing of the node is touched, and
      // the instance ends as a start on a served node does (a new start
      // tries again).
      ReportLeaseRefused(lease);
      CloseDatabase();
      if (core != nullptr) core->ReportInstanceConflict();
      return Tollomar::EngineResult::kNotReady;
    }
    if (step == StartStep::DONE) step = RunStartStep([&] { return ReadNode(); });
    if (step == StartStep::REFUSED) return Tollomar::EngineResult::kNotReady;
  }
  if (step == StartStep::UNANSWERED) {
    LOG4CXX_WARN(logger, "The node database cannot be reached at the start; the worker tries it");
    if (!DeferStart()) return Tollomar::EngineResult::kNotReady;
  }
  // Tasks' documents are signed in place, inside the task folders.
  Trees().Clear();
  for (const wxString& folder : TaskQueue::TaskFolders(ServiceHome())) Trees().Add(folder);

  const wxString identity = wxString::Format("node%d@", m_node->GetNodeId()) + m_node->GetDSN();
  const wxString home = ServiceHome();
  int result = Tollomar::EngineResult::kDone;
  if (home.empty() || !m_journal.Open(TaskQueue::TaskJournal::PathFor(home, "tolpro", identity))) {
    LOG4CXX_ERROR(logger, "The outcome journal below the service home cannot be used");
    Event(EVENT_ERROR, MODULE_CONFIGURATION, "", CMsg(10080));
    result = Tollomar::EngineResult::kNotReady;
  } else {
    // A worker whose session does not open yet opens it in its cycles.
    m_worker.reset(new CTolProEngineWorker(this, m_node));
    if (m_worker->IsInitialized()) Event(EVENT_SUCCESS, MODULE_CONFIGURATION, "", CMsg(10081));
  }
  ReportEngineStatus(NODE_STOPPED);
  return result;
}

bool CTolProEngine::ReadNode() {
  if (!RetrieveSiteId() || !RetrieveNodeId()) {
    Event(EVENT_ERROR, MODULE_CONFIGURATION, "", CMsg(10312));
    // Not initialised: the core's event then blames the engine, not the
    // card or PIN.
    ReportEngineStatus(NODE_STOPPED);
    return false;
  }
  InitQueueList();
  return true;
}

int CTolProEngine::StartWorker() {
  TOL_TRACE_ENTER(logger, "CTolProEngine::StartWorker()");
  if (m_worker) {
    m_worker->Start();
    ReportEngineStatus(NODE_RUNNING);
    return Tollomar::EngineResult::kDone;
  }
  ReportEngineStatus(NODE_STOPPED);
  CBaseEngine::Stop();
  return Tollomar::EngineResult::kUnavailable;
}

bool CTolProEngine::CompleteStart() {
  TOL_TRACE_ENTER(logger, "CTolProEngine::CompleteStart()");
  // The lease was taken as the session opened (AfterReopen).
  Event(EVENT_SUCCESS, MODULE_BASIS_APPLICATION, "", CMsg(10110));
  if (!ReadNode()) return false;
  ReportEngineStatus(NODE_RUNNING);
  return true;
}

int CTolProEngine::Stop() {
  TOL_TRACE_ENTER(logger, "CTolProEngine::Stop()");
  // Also a worker that gave up: it waits for this stop.
  if (m_worker) m_worker->RequestStop();
  const int result = CBaseEngine::Stop();
  if (m_worker) m_worker->Stop();
  ReportEngineStatus(NODE_STOPPED);
  return result;
}

wxString CTolProEngine::GetName() { return CMsg(10082); }

TaskQueue::TaskQueueWorker* CTolProEngine::QueueWorker() const { return m_worker.get(); }

void CTolProEngine::Abort(const wxString& text) {
  LOG4CXX_ERROR(logger, "The node's processing is given up: " << Tollomar::ToLog(text));
  Event(EVENT_ERROR, MODULE_BASIS_APPLICATION, "", CMsg(10108));
  AbortSession();
}

void CTolProEngine::SweepTaskFolders(const std::function<bool()>& stopped) {
  LOG4CXX_INFO(logger, "Sweeping the task folders for unfinished writes");
  if (Tollomar::SweepTrees(Trees(), stopped))
    LOG4CXX_INFO(logger, "The task folders are swept");
  else
    LOG4CXX_INFO(logger, "A stop ended the sweep of the task folders");
}

// --- Database ----------------------------------------------------------------------------

bool CTolProEngine::OpenDatabase() {
  TOL_TRACE_ENTER(logger, "CTolProEngine::OpenDatabase()");
  if (m_node == nullptr) return false;
  std::string error;
  if (OpenSession(m_node->GetDSN(), m_node->GetUser(), m_node->GetPassword(), &error)) return true;
  LOG4CXX_ERROR(logger, "got " << error);
  return false;
}

NodeLease::Result CTolProEngine::TakeLease() {
  m_leaseWhy.clear();
  NodeLease::Result lease = NodeLease::Result::Busy;
  try {
    // Under the session's lock, as every check of the lease (StillHeld,
    // from any thread) is: the lease is never looked at half taken.
    m_db->Locked([&](TaskQueue::Call&) {
      lease = m_lease.Acquire(*m_db, m_node->GetNodeId(), m_node->GetDSN());
      if (lease == NodeLease::Result::Failed) m_leaseWhy = m_lease.why();
    });
  } catch (const Tollomar::Odbc::NoAnswer&) {
    // An outage: told by whoever runs the start or the cycle.
    throw;
  } catch (const std::exception& e) {
    // No answer is no other instance (a session lost as it asked, say).
    LOG4CXX_ERROR(logger, "got " << Tollomar::Odbc::ErrorText(e));
    m_leaseWhy = "the database did not answer: " + Tollomar::Odbc::ErrorText(e);
    return NodeLease::Result::Failed;
  }
  if (lease != NodeLease::Result::Held) return lease;
  try {
    WaitForEarlierWrites();
  } catch (const std::exception& e) {
    // Not held until a former holder's write is known to have ended.
    m_db->Locked([&](TaskQueue::Call&) { m_lease.Release(); });
    m_leaseWhy = "the node database cannot be written: " + Tollomar::Odbc::ErrorText(e);
    return NodeLease::Result::Failed;
  }
  return lease;
}

void CTolProEngine::WaitForEarlierWrites() {
  if (m_db->IsPostgres()) return;
  // A former holder checks its lock inside its write's transaction, before
  // the commit: one that found it held before this lease was taken may be
  // there still. This write waits for its write lock (the database's busy
  // wait) and changes nothing.
  m_db->Locked([](TaskQueue::Call& call) {
    call.InTransaction([&] {
      call.Execute(SqlStatement("UPDATE engines SET statusid = statusid WHERE 1 = 0"));
      return true;
    });
  });
}

void CTolProEngine::ReportLeaseRefused(NodeLease::Result lease) {
  if (lease == NodeLease::Result::Failed)
    Event(EVENT_ERROR, MODULE_CONFIGURATION, "",
          wxString::Format(TaskQueueMessages::Text(TaskQueueMessages::NODE_LEASE_FAILED), m_node->GetNodeId(),
                           wxString(m_leaseWhy.c_str(), wxConvFile)));
  else
    Event(EVENT_ERROR, MODULE_CONFIGURATION, "",
          wxString::Format(TaskQueueMessages::Text(TaskQueueMessages::NODE_TAKEN), m_node->GetNodeId()));
}

bool CTolProEngine::LeaseHeld() {
  if (!m_db || m_node == nullptr) return false;
  try {
    bool held = false;
    m_db->Locked([&](TaskQueue::Call&) { held = m_lease.StillHeld(*m_db, m_node->GetNodeId()); });
    return held;
  } catch (const std::exception& e) {
    // The session that held it is gone.
    LOG4CXX_WARN(logger, "The node's lease cannot be checked: " << Tollomar::Odbc::ErrorText(e));
    return false;
  }
}

bool CTolProEngine::HoldsTasks() { return LeaseHeld(); }

void CTolProEngine::CheckLease() {
  if (!m_db) throw std::runtime_error("the engine has no database session");
  if (LeaseHeld()) return;
  // On PostgreSQL the lease is its session's; elsewhere its lock file's.
  if (!m_leaseLostTold && m_db->IsPostgres())
    Event(EVENT_ERROR, MODULE_CONFIGURATION, "",
          wxString::Format(TaskQueueMessages::Text(TaskQueueMessages::NODE_LEASE_LOST), m_node->GetNodeId()));
  else if (!m_leaseLostTold)
    Event(EVENT_ERROR, MODULE_CONFIGURATION, "",
          wxString::Format(TaskQueueMessages::Text(TaskQueueMessages::NODE_LEASE_FILE_LOST),
                           m_node->GetNodeId(), wxString(m_lease.path().c_str(), wxConvFile)));
  m_leaseLostTold = true;
  // The cycle fails: the sessions are opened anew and the lease taken again
  // before any task.
  throw std::runtime_error("the node's lease is no longer held");
}

bool CTolProEngine::AfterReopen() {
  const NodeLease::Result lease = TakeLease();
  if (lease == NodeLease::Result::Held) {
    if (m_leaseLostTold)
      Event(
          EVENT_INFO, MODULE_CONFIGURATION, "",
          wxString::Format(TaskQueueMessages::Text(TaskQueueMessages::NODE_LEASE_BACK), m_node->GetNodeId()));
    m_leaseLostTold = false;
    return true;
  }
  ReportLeaseRefused(lease);
  return false;
}

void CTolProEngine::ReopenForWrite() {
  CloseDatabase();
  if (!ReconnectDatabase()) throw std::runtime_error("the engine's database session cannot be opened");
}

void CTolProEngine::DatabaseNotRead(const std::exception& e) {
  // What failed (a missing table, say), not only that something did.
  Event(EVENT_ERROR, MODULE_BASIS_APPLICATION, "",
        wxString::Format(EngineMessages::Text(EngineMessages::DATABASE_NOT_READ),
                         wxString::FromUTF8(Tollomar::Odbc::ErrorText(e).c_str())));
}

bool CTolProEngine::RetrieveSiteId() {
  TOL_TRACE_ENTER(logger, "CTolProEngine::RetrieveSiteId()");
  return AnnounceRow(SqlStatement("SELECT name FROM sites WHERE id = :id").Bind("id", m_node->GetSiteId()),
                     {"sites.name"}, 10090);
}

bool CTolProEngine::RetrieveNodeId() {
  TOL_TRACE_ENTER(logger, "CTolProEngine::RetrieveNodeId()");
  return AnnounceRow(
      SqlStatement("SELECT name, comment FROM engines WHERE id = :id").Bind("id", m_node->GetNodeId()),
      {"engines.name", "engines.comment"}, 10245);
}

bool CTolProEngine::AnnounceRow(const SqlStatement& query, const std::vector<std::string>& columns,
                                unsigned int message) {
  if (!m_connected) return false;
  try {
    std::vector<wxString> texts;
    std::vector<long long> numbers;
    std::vector<bool> nulls;
    const std::vector<TaskDatabase::Column> kinds(columns.size(), TaskDatabase::TEXT);
    if (!m_db->QueryOne(query, kinds, &texts, &numbers, &nulls) || nulls[0]) return false;
    // The columns after the name are never NULL in the installation's
    // schema: a NULL there is an error of the read.
    for (size_t i = 1; i < columns.size(); ++i)
      if (nulls[i]) throw std::runtime_error(columns[i] + " is NULL");
    Event(EVENT_SUCCESS, MODULE_BASIS_APPLICATION, "",
          columns.size() == 1 ? CFMsg(message, texts[0]) : CFMsg(message, texts[0], texts[1]));
    return true;
  } catch (const Tollomar::Odbc::NoAnswer&) {
    // Not an answer: the start's step tells it (RunStartStep).
    throw;
  } catch (const std::exception& e) {
    LOG4CXX_ERROR(logger, "got " << Tollomar::Odbc::ErrorText(e));
    DatabaseNotRead(e);
    return false;
  }
}

bool CTolProEngine::InitQueueList() {
  LOG4CXX_DEBUG(logger, "entering CTollomarDlg::InitQueueList()");
  if (!m_connected) return false;
  // A read that fails halfway keeps the queues read before the broken row.
  m_queues.clear();
  try {
    TaskDatabase::Rows rows(*m_db, SqlStatement("SELECT id, name, comment FROM queues"),
                            {TaskDatabase::NUMBER, TaskDatabase::TEXT, TaskDatabase::TEXT});
    while (rows.Next()) {
      if (rows.IsNull(0) || rows.IsNull(1) || rows.IsNull(2))
        throw std::runtime_error("a queue column is NULL");
      const long long id = rows.Number(0);
      if (id < INT_MIN || id > INT_MAX) throw std::runtime_error("a queue id is out of range");
      const std::string name = rows.Bytes(1);
      const std::string comment = rows.Bytes(2);
      const wxString display = wxString(name.data(), wxConvISO8859_1, name.size()) + "(" +
                               wxString(comment.data(), wxConvISO8859_1, comment.size()) + ")";
      m_queues.emplace_back(new CQueueMapEntry(static_cast<int>(id), display));
    }
    Event(EVENT_SUCCESS, MODULE_BASIS_APPLICATION, "", CMsg(10234));
    return true;
  } catch (const Tollomar::Odbc::NoAnswer&) {
    throw;
  } catch (const std::exception& e) {
    LOG4CXX_ERROR(logger, "got " << Tollomar::Odbc::ErrorText(e));
    Event(EVENT_ERROR, MODULE_BASIS_APPLICATION, "", CMsg(10233));
    return false;
  }
}

wxString CTolProEngine::RetrieveQueueName(int queueId) const {
  for (const auto& entry : m_queues)
    if (entry->GetId() == queueId) return entry->GetName();
  return "<unknown>";
}

SqlStatement CTolProEngine::StoppedRowStatement() {
  return SqlStatement("UPDATE engines SET statusid = :statusid WHERE id = :id")
      .Bind("statusid", static_cast<int>(NODE_STOPPED))
      .Bind("id", m_node != nullptr ? m_node->GetNodeId() : -1);
}

void CTolProEngine::ReportEngineStatus(int status) {
  if (m_node == nullptr || !m_connected) return;
  const SqlStatement write = SqlStatement("UPDATE engines SET statusid = :statusid WHERE id = :id")
                                 .Bind("statusid", status)
                                 .Bind("id", m_node->GetNodeId());
  try {
    WriteHeld(write);
  } catch (const TaskQueue::NotHeld&) {
    // Another instance may serve the node now: its status is its own.
    LOG4CXX_WARN(logger, "The node's status " << status << " is not written: its lease is no longer held");
  } catch (const std::exception& e) {
    LOG4CXX_ERROR(logger, "exception on CTolProEngine::ReportEngineStatus: " << Tollomar::Odbc::ErrorText(e));
  }
}

TaskQueue::ClaimedRow CTolProEngine::TaskRow(const TaskQueue::TaskRowId& id,
                                             const TaskQueue::ClaimedRow::Mark& file) const {
  using TaskQueue::ClaimedRow;
  return ClaimedRow("tasks", id,
                    {file, ClaimedRow::Integer("engineid", m_node != nullptr ? m_node->GetNodeId() : -1)},
                    {ClaimedRow::Integer("statusid", TASK_NEW)});
}

long long CTolProEngine::WriteTaskStatus(const TaskQueue::ClaimedRow& row, int status) {
  if (!m_db) throw std::runtime_error("the engine has no database session");
  // The row still new, as it was taken: never one that took its id since.
  return WriteTaskRow(TaskQueue::RowWrite::Of(
      SqlStatement("UPDATE tasks SET statusid = :statusid WHERE ").Bind("statusid", status), row));
}

void CTolProEngine::UpdateDocumentStatus(const TaskQueue::ClaimedRow& row, int status) {
  if (m_node == nullptr || !m_connected) return;
  try {
    WriteTaskStatus(row, status);
  } catch (const std::exception& e) {
    LOG4CXX_ERROR(logger,
                  "exception on CTolProEngine::UpdateDocumentStatus: " << Tollomar::Odbc::ErrorText(e));
  }
}

// --- Tasks --------------------------------------------------------------------------------------

void CTolProEngine::SignDocument(wxString path, const TaskQueue::ClaimedRow& row, int queueId) {
  TOL_TRACE_ENTER(logger, "CTolProEngine::SignDocument()");
  SignResultDescriptor result;
  // Paused, or the work folder replaced (told once): the task stays new
  // for a later cycle.
  if (GetStatus() != STATUS_RUNNING || !WorkFolderInPlace()) return;
  const long long id = row.id();
  CheckLease();
  // With the document's path (a later run finds the placement record
  // beside it) and the row as it was taken.
  if (!m_journal.WriteClaim(id, ClaimFields(path, row)))
    throw std::runtime_error("the outcome journal cannot be written");

  // The file must be one of the task folders' (a missing one fails when
  // it is opened), and named whole (the driver cuts a name at a NUL byte).
  const bool refused =
      !path.StartsWith("/") || TaskQueue::HasControlCharacter(path) ||
      !TaskQueue::ColumnWithNul(*m_db, "tasks", row.IdentityCondition(), {"filename"}).empty() ||
      (wxFileExists(path) &&
       (TaskQueue::CanonicalInside(path, TaskQueue::TaskFolders(ServiceHome())).empty() ||
        !TaskQueue::IsRegularFile(path)));
  if (refused) {
    Event(EVENT_ERROR, MODULE_SIGNATURE, "",
          wxString::Format(TaskQueueMessages::Text(TaskQueueMessages::PATH_REFUSED),
                           TaskQueueMessages::TaskId(id), "filename"));
    Finish(row, TASK_FAILED);
    return;
  }

  std::unique_ptr<CTaskDescriptor> task(new CTaskDescriptor());
  const int slash = path.Find('/', true);
  const wxString folder = slash == wxNOT_FOUND ? wxString() : path.Left(static_cast<size_t>(slash));
  TaskDocumentDescriptor* document = task->getDocumentDescriptor();
  document->setSourcedir(folder);
  document->setDestdir(folder);
  document->setBackupdir(folder);
  document->setErrordir(folder);
  task->processFile(path);
  OpenedDocument opened;
  if (!OpenDocument(id, task.get(), &opened)) {
    // A private copy the stop cut short: the task stays new.
    if (RoadStop().stopped())
      GiveBack(id);
    else
      Finish(row, TASK_FAILED);
    return;
  }
  Tollomar::TreeFolder place;
  const Tollomar::TreeFolder::Status placeStatus = opened.OpenFolder(Trees(), &place);
  if (placeStatus != Tollomar::TreeFolder::Status::Opened) {
    ReportFolderNotPlaced(path, placeStatus);
    Finish(row, TASK_FAILED);
    return;
  }

  // What an earlier holder of the node left, then the row again: a holder
  // removes its record only once the task's outcome is in the row.
  const int node = m_node->GetNodeId();
  FileIdentity earlier;
  std::string why;
  const TolPro::PlacementRecord::Found found = TolPro::PlacementRecord::Inspect(
      place, node, id, TolPro::PlacementRecord::Named::OfFd(opened.file().fd()), &earlier, &why);
  if (!RowStands(row)) {
    LOG4CXX_INFO(logger, "Task " << id << " is no longer new, or its row was replaced; it is left as it is");
    m_journal.Ack(id);
    return;
  }
  switch (found) {
    case TolPro::PlacementRecord::Found::None:
      break;
    case TolPro::PlacementRecord::Found::NotPlaced:
      LOG4CXX_INFO(logger, "An earlier signature of task "
                               << id << " never took the document's place; the task is signed");
      break;
    case TolPro::PlacementRecord::Found::MayBePlaced:
      Event(EVENT_ERROR, MODULE_SIGNATURE, path,
            wxString::Format(NodeMessages::Text(NodeMessages::EARLIER_PLACEMENT),
                             TaskQueueMessages::TaskId(id), node));
      Finish(row, TASK_FAILED, &place, earlier);
      return;
    case TolPro::PlacementRecord::Found::Unreadable:
      Event(EVENT_ERROR, MODULE_SIGNATURE, path,
            wxString::Format(
                NodeMessages::Text(NodeMessages::RECORD_UNREADABLE), TaskQueueMessages::TaskId(id),
                place.PathOf(TolPro::PlacementRecord::NameFor(node, id)), wxString(why.c_str(), wxConvUTF8)));
      Finish(row, TASK_FAILED);
      return;
  }
  Event(EVENT_SUCCESS, MODULE_SIGNATURE, path,
        wxString::Format(TaskQueueMessages::WithWideIds(CMsg(10243)), RetrieveQueueName(queueId), id));

  int value = Tollomar::EngineResult::kNotRunning;
  Placing placing;
  placing.id = id;
  placing.document = &opened;
  placing.folder = &place;
  placing.overEarlier = found == TolPro::PlacementRecord::Found::NotPlaced;
  bool rowGone = false;
  {
    // From here on the document may carry a signature.
    if (!m_journal.MarkSigning(id)) throw std::runtime_error("the outcome journal cannot be written");
    OpenedDocuments::Scope registered(Documents(), task.get(), &opened);
    SigningRow signing(*this, task.get(), row);
    m_placing = &placing;
    try {
      value = CBaseEngine::Sign(task.get(), &result);
    } catch (const std::exception& e) {
      LOG4CXX_ERROR(logger, "exception on CTolProEngine::SignDocument: " << e.what());
    } catch (...) {
      LOG4CXX_ERROR(logger, "exception on CTolProEngine::SignDocument: Unknown");
    }
    m_placing = nullptr;
    rowGone = signing.Gone();
  }

  if (rowGone) {
    // The task was withdrawn before anything took the document's place:
    // nothing is placed, and its outcome has no row.
    if (placing.record.exists) TolPro::PlacementRecord::Remove(place, node, id, placing.record);
    ReportRowGone(id, true);
    m_journal.Ack(id);
    return;
  }

  if (placing.refusal == Placing::EARLIER_MAY_PLACE) {
    Event(EVENT_ERROR, MODULE_SIGNATURE, path,
          wxString::Format(NodeMessages::Text(NodeMessages::EARLIER_STILL_PLACING), node,
                           TaskQueueMessages::TaskId(id)));
    Finish(row, TASK_FAILED, &place, earlier, true);
    return;
  }
  if (placing.refusal == Placing::RECORD_NOT_WRITTEN) {
    // A folder moved away once it was opened is told as the placement
    // would have told it.
    if (placing.error == ESTALE)
      ReportFolderNotPlaced(path, Tollomar::TreeFolder::Status::Replaced);
    else
      Event(EVENT_ERROR, MODULE_SIGNATURE, path,
            wxString::Format(NodeMessages::Text(NodeMessages::RECORD_NOT_WRITTEN),
                             TaskQueueMessages::TaskId(id), wxString(strerror(placing.error), wxConvLibc)));
    Finish(row, TASK_FAILED);
    return;
  }
  if (value != Tollomar::EngineResult::kDone && EndedByStop(result) && !placing.placed &&
      !opened.WasChanged()) {
    // A stop cut the road short before anything took the document's
    // place: the task stays new for the next start.
    if (placing.record.exists) TolPro::PlacementRecord::Remove(place, node, id, placing.record);
    GiveBack(id);
    return;
  }
  // Whether a result was placed is what the placement said, not what the
  // road answered: it may fail after.
  const bool held = placing.refusal != Placing::LEASE_LOST && LeaseHeld();
  if (!held && !placing.placed) {
    // Nothing of this holder's was placed: the task is the next holder's,
    // and nothing is written.
    if (placing.record.exists) TolPro::PlacementRecord::Remove(place, node, id, placing.record);
    Event(EVENT_ERROR, MODULE_SIGNATURE, path,
          wxString::Format(NodeMessages::Text(NodeMessages::LEASE_LOST_BEFORE_PLACING), node,
                           TaskQueueMessages::TaskId(id)));
    m_journal.Ack(id);
    return;
  }
  if (!held)
    // The write below is refused and the outcome stays in the journal; so
    // does the record, for the next holder.
    Event(EVENT_ERROR, MODULE_SIGNATURE, path,
          wxString::Format(NodeMessages::Text(NodeMessages::LEASE_LOST_AFTER_PLACING), node,
                           TaskQueueMessages::TaskId(id)));
  else if (opened.WasChanged())
    Event(EVENT_ERROR, MODULE_SIGNATURE, path, EngineMessages::Text(EngineMessages::SOURCE_CHANGED));
  // This holder's record took the place of the earlier one, if it was
  // written.
  Finish(row, value == Tollomar::EngineResult::kDone ? TASK_SIGNED : TASK_FAILED, &place,
         placing.record.exists ? placing.record : earlier, placing.overEarlier);
}

bool CTolProEngine::SourceUnchanged(CTaskDescriptor* task) {
  // The document unchanged and its row still there as it was taken.
  if (!TaskQueueEngine::SourceUnchanged(task)) return false;
  Placing* placing = m_placing;
  if (placing == nullptr || Documents().Find(task) != placing->document) return true;
  const int node = m_node->GetNodeId();
  if (placing->record.exists) {
    if (LeaseHeld()) return true;
    placing->refusal = Placing::LEASE_LOST;
    return false;
  }
  const bool beside = !ResultInPlace(task, *placing->document);
  if (placing->overEarlier && beside) {
    // The earlier holder's result may still take the document's place:
    // one beside it would be a second signature.
    placing->refusal = Placing::EARLIER_MAY_PLACE;
    return false;
  }
  // The record first: whoever holds the node once this holder's lease is
  // gone finds it before it takes the task up.
  if (!TolPro::PlacementRecord::Write(*placing->folder, node, placing->id,
                                      TolPro::PlacementRecord::Named::OfFd(placing->document->file().fd()),
                                      beside, placing->overEarlier, &placing->record)) {
    placing->refusal = Placing::RECORD_NOT_WRITTEN;
    placing->error = placing->folder->error();
    return false;
  }
  if (LeaseHeld()) return true;
  TolPro::PlacementRecord::Remove(*placing->folder, node, placing->id, placing->record);
  placing->record = FileIdentity();
  placing->refusal = Placing::LEASE_LOST;
  return false;
}

void CTolProEngine::NotePlaced(const wxString& destination, const Tollomar::TreeFolder& folder,
                               const std::string& name, const FileIdentity& placed) {
  TaskQueueEngine::NotePlaced(destination, folder, name, placed);
  if (m_placing != nullptr) m_placing->placed = true;
}

bool CTolProEngine::ResultInPlace(CTaskDescriptor* task, OpenedDocument& document) {
  // As the placement decides: in the document's place only a result in
  // the document itself, under its own name (a converted image's PDF goes
  // beside the image).
  const int type = task->getSignatureType();
  if (type != CTaskDescriptor::SIGTYPE_EMBEDDED && type != CTaskDescriptor::SIGTYPE_TIFF_EMBEDDED)
    return false;
  wxString folder;
  std::string name;
  return Tollomar::SplitFolderPath(task->getDocumentDescriptor()->getDestfile(), &folder, &name) &&
         name == document.file().name();
}

bool CTolProEngine::OpenDocument(long long id, CTaskDescriptor* task, OpenedDocument* document) {
  // Outside every task folder, root and relative stay empty: nothing opens.
  wxString root, relative;
  TaskQueue::SplitInside(task->getDocumentDescriptor()->getSourcefile(),
                         TaskQueue::TaskFolders(ServiceHome()), &root, &relative);
  TaskQueue::DocumentRefusal refusal;
  if (TaskQueue::OpenTaskDocument(root, relative, id, "filename", task, document, *OwnFiles(), &refusal))
    return true;
  Event(EVENT_ERROR, MODULE_SIGNATURE, refusal.file, refusal.text);
  return false;
}

void CTolProEngine::FailIncompleteTask(const TaskQueue::ClaimedRow& row) {
  CheckLease();
  const long long id = row.id();
  if (!m_journal.WriteClaim(id, ClaimFields(wxString(), row)))
    throw std::runtime_error("the outcome journal cannot be written");
  Event(EVENT_ERROR, MODULE_SIGNATURE, "",
        wxString::Format(TaskQueueMessages::Text(TaskQueueMessages::TASK_INCOMPLETE),
                         TaskQueueMessages::TaskId(id)));
  Finish(row, TASK_FAILED);
}

std::vector<wxString> CTolProEngine::ClaimFields(const wxString& path, const TaskQueue::ClaimedRow& row) {
  std::vector<wxString> fields{path};
  for (const wxString& field : row.Fields()) fields.push_back(field);
  return fields;
}

long long CTolProEngine::FailOddTasks(const TaskQueue::TaskRowId& id, std::string* error) {
  error->clear();
  if (m_node == nullptr || !m_connected || !m_db)
    throw std::runtime_error("the engine's session is not open");
  CheckLease();
  SqlStatement statement("UPDATE tasks SET statusid = :statusid WHERE ");
  statement.Bind("statusid", static_cast<int>(TASK_FAILED));
  statement.Append(TaskQueue::RowCondition(id));
  statement.Append(" AND engineid = :engineid AND statusid = :current")
      .Bind("engineid", m_node->GetNodeId())
      .Bind("current", static_cast<int>(TASK_NEW));
  try {
    return WriteHeld(statement);
  } catch (const TaskQueue::NotHeld&) {
    throw;
  } catch (const std::exception& e) {
    *error = Tollomar::Odbc::ErrorText(e);
    return -1;
  }
}

void CTolProEngine::Finish(const TaskQueue::ClaimedRow& row, int status, Tollomar::TreeFolder* folder,
                           const FileIdentity& record, bool overEarlier) {
  TaskQueueEngine::Finish(row, {wxString::Format("%d", status)}, [&] {
    const long long rows = WriteTaskStatus(row, status);
    // The row no longer new, or gone: no holder takes the task up again.
    // A document replaced leaves the task for its own signing, unless the
    // file there may be an earlier holder's late result.
    if ((rows == 0 || rows == 1 || (rows == kDocumentReplaced && !overEarlier)) && folder != nullptr &&
        record.exists)
      TolPro::PlacementRecord::Remove(*folder, m_node->GetNodeId(), row.id(), record);
    return rows;
  });
}

void CTolProEngine::RemoveRecordOf(long long id, const wxString& path) {
  Tollomar::TreeFolder folder;
  std::string name;
  if (path.empty() || Trees().OpenFolderOf(path, &folder, &name) != Tollomar::TreeFolder::Status::Opened)
    return;
  FileIdentity record;
  TolPro::PlacementRecord::Inspect(folder, m_node->GetNodeId(), id,
                                   TolPro::PlacementRecord::Named::At(folder, name), &record);
  // Checked after the look: a record written by a holder that took the
  // node since is another file and stays.
  if (record.exists && LeaseHeld()) TolPro::PlacementRecord::Remove(folder, m_node->GetNodeId(), id, record);
}

std::optional<TaskQueue::ClaimedRow> CTolProEngine::RowOf(const TaskQueue::TaskJournal::Record& record) {
  using TaskQueue::ClaimedRow;
  if (!m_db || m_node == nullptr) return std::nullopt;
  const std::vector<wxString>& intent = record.intent;
  if (intent.size() > 1)
    return ClaimedRow::FromFields(*m_db, "tasks", record.id,
                                  std::vector<wxString>(intent.begin() + 1, intent.end()));
  // Claims of earlier versions: the file they name (as it read), else the
  // node alone.
  const TaskQueue::TaskRowId id = TaskQueue::TaskId(*m_db, record.id);
  if (intent.empty())
    return ClaimedRow("tasks", id, {ClaimedRow::Integer("engineid", m_node->GetNodeId())},
                      {ClaimedRow::Integer("statusid", TASK_NEW)});
  const std::string file(intent[0].utf8_str());
  return TaskRow(id, ClaimedRow::Read("filename", file, static_cast<long long>(file.size())));
}

std::function<long long()> CTolProEngine::JournalledOutcome(const TaskQueue::TaskJournal::Record& record) {
  long long status = TASK_FAILED;
  const std::optional<TaskQueue::ClaimedRow> row = RowOf(record);
  if (!row || record.outcome.size() != 1 ||
      !Tollomar::ParseExactInRange(std::string(record.outcome[0].utf8_str()), INT_MIN, INT_MAX, &status) ||
      (status != TASK_SIGNED && status != TASK_FAILED))
    return nullptr;
  const long long id = record.id;
  const wxString path = record.intent.empty() ? wxString() : record.intent[0];
  return [this, id, path, status, taken = *row] {
    const long long rows = WriteTaskStatus(taken, static_cast<int>(status));
    // Also when the outcome was discarded for a replaced document: the
    // journal knew what the road placed, and the file there is none of it.
    if (rows <= 1) RemoveRecordOf(id, path);
    return rows;
  };
}

long long CTolProEngine::EndInterrupted(const TaskQueue::TaskJournal::Record& record, const wxString&) {
  const long long id = record.id;
  const std::optional<TaskQueue::ClaimedRow> row = RowOf(record);
  if (!row) return 0;
  // Claims of earlier versions name no document: their signature may
  // have taken its place without a record.
  Tollomar::TreeFolder folder;
  std::string name;
  if (record.intent.empty() || record.intent[0].empty() ||
      Trees().OpenFolderOf(record.intent[0], &folder, &name) != Tollomar::TreeFolder::Status::Opened)
    return WriteTaskStatus(*row, TASK_FAILED);
  FileIdentity placing;
  const TolPro::PlacementRecord::Found found = TolPro::PlacementRecord::Inspect(
      folder, m_node->GetNodeId(), id, TolPro::PlacementRecord::Named::At(folder, name), &placing);
  if (found == TolPro::PlacementRecord::Found::None || found == TolPro::PlacementRecord::Found::NotPlaced) {
    // No result of it took the document's place, and none will: the
    // task is signed in a later cycle.
    LOG4CXX_INFO(logger, "The signing of task " << id
                                                << " ended before its result took the document's place; the "
                                                   "task is taken up again");
    if (placing.exists && LeaseHeld())
      TolPro::PlacementRecord::Remove(folder, m_node->GetNodeId(), id, placing);
    return 0;
  }
  const long long rows = WriteTaskStatus(*row, TASK_FAILED);
  if (rows <= 1 && placing.exists) TolPro::PlacementRecord::Remove(folder, m_node->GetNodeId(), id, placing);
  return rows;
}

bool CTolProEngine::OutcomeInRow(const TaskQueue::ClaimedRow& row, const std::vector<wxString>& fields) {
  if (!m_db || fields.size() != 1) return false;
  std::vector<wxString> texts;
  std::vector<long long> numbers;
  std::vector<bool> nulls;
  const SqlStatement read = SqlStatement("SELECT statusid FROM tasks WHERE ").Append(row.IdentityCondition());
  return m_db->QueryOne(read, {TaskDatabase::TEXT}, &texts, &numbers, &nulls) && texts[0] == fields[0];
}
