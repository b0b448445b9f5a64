/*
 * Turns queued rows of the tasks table into signing calls on the engine, one poll cycle at a time.
 * RunQueries picks the steps due in this cycle; for each, RunStep reads the rows that
 * GetSQLStatement selects, makes a claimed row of an exact, unique id and passes it on through
 * EnqueueDocument. Rows whose id cannot be used gather in m_oddRows and are ended after the step's
 * rows have been read. The Column enum, the query text and the column list in RunStep describe one
 * sequence, so a change to one needs the other two. m_skipCounter lives on between cycles, while
 * the row count behind the extra heartbeats starts anew in each.
 */
#include "engines/SOAP/SOAPEngineWorker.h"

#include <climits>
#include <memory>

#include "config/entities/CSOAPNodeDescriptor.h"
#include "core/TollomarCore.h"
#include "engines/SOAP/SOAPEngine.h"
#include "engines/TaskQueue/TaskQueueMessages.h"
#include "engines/base/entities/CRemoteSignTaskDescriptor.h"
#include "logging/ILogTarget.h"
#include "logging/LogText.h"
#include "util/Limits.h"
#include "util/Logging.h"
#include "util/OdbcConnection.h"

using TaskQueue::SqlStatement;
using TaskQueue::TaskDatabase;

log4cxx::LoggerPtr CSOAPEngineWorker::logger = Tollomar::GetClassLogger("CSOAPEngineWorker");

namespace {

// Columns of a step's query, in its order: the id's three (IdColumns),
// then the row's values.
enum Column {
  // The enumerators are indexes into the row, so their order must stay that of the select list.
  // settingsfile and the file's length have no enumerator because their places vary: 10 and 11
  // without remote signing, 21 and 22 with it, and the length moves up one place when there is no
  // settingsfile.
  ID,
  ID_KEY,
  ID_LENGTH,
  TOKEN,
  LOCALFILENAME,
  FILENAME,
  REASON,
  LOCATION,
  SIGNPOSFILENAME,
  DIGESTALGORITHM,
  // With remote signing:
  LOGIN,
  PWDATA,
  PWSALT,
  ACTION,
  TAN,
  TANSALT,
  PROCESSID,
  PROCESSMODE,
  SESSIONSALT,
  SESSIONCONTENT,
  EMAIL
};

// RunStep uses this one mapping for the query, the claim and the ending of odd rows, so all three
// name the status by which the rows were selected.
int StatusOfStep(bool remote, int step) {
  if (!remote) return CSOAPEngine::TASK_NEW;
  switch (step) {
    case 1:
      return CSOAPEngine::TASK_TAN_RECEIVED;
    case 2:
      return CSOAPEngine::TASK_WAITING_FOR_SIGNATURE;
    case 3:
      return CSOAPEngine::TASK_NEW_TAN_REQUESTED;
    default:
      return CSOAPEngine::TASK_NEW;
  }
}

// A number that does not fit becomes -1 instead of being cut: 2147483648 gives -1, not INT_MIN.
int AsInt(long long value) { return value < INT_MIN || value > INT_MAX ? -1 : static_cast<int>(value); }

// A digest of every value of the row but its id: a row that changes gets
// another (the values, secrets among them, are not kept).
size_t ValuesDigest(const TaskDatabase::Rows& rows, const std::vector<TaskDatabase::Column>& columns) {
  std::string values;
  for (size_t i = TOKEN; i < columns.size(); ++i) {
    // NULL adds a character of its own and an empty text adds nothing, so a change from one to the
    // other changes the digest.
    if (rows.IsNull(i))
      values += '\x1e';
    else
      values += columns[i] == TaskDatabase::NUMBER ? std::to_string(rows.Number(i)) : rows.Bytes(i);
    // The separator keeps neighbours apart: "ab", "c" and "a", "bc" would otherwise give the same
    // string.
    values += '\x1f';
  }
  // std::hash need only repeat its results within one run of the program, so the digest must not
  // be stored beyond it.
  return std::hash<std::string>()(values);
}

}  // namespace

CSOAPEngineWorker::CSOAPEngineWorker(CSOAPEngine* engine, CSOAPNodeDescriptor* node)
    : TaskQueueEngineWorker(engine, logger, "CSOAPEngineWorker", STATE_STOPPED,
                            node != nullptr ? node->GetPriority() : CSOAPNodeDescriptor::DefaultPriorirty()),
      m_engine(engine),
      m_node(node) {
  TOL_TRACE_ENTER(logger, "CSOAPEngineWorker::ctor");
  // The flags are copied once, so a later change in the engine does not reach this worker. Without
  // an engine all three stay false.
  if (engine != nullptr) {
    m_remote = engine->IsUseRemoteSign();
    m_synchronous = engine->IsRemoteSignSynchronRequest();
    m_tanTransmission = engine->IsRemoteSignNeedsTANTransmition();
  }
  // The result is not looked at: a worker whose session could not be opened is still constructed,
  // and the error is in the log.
  OpenDatabase();
}

CSOAPEngineWorker::~CSOAPEngineWorker() {
  TOL_TRACE_ENTER(logger, "CSOAPEngineWorker::dtor");
  // The thread must end here, before m_oddRows is destroyed and while the overrides of this class
  // can still be called.
  Join();
}

bool CSOAPEngineWorker::IsStopped(bool trace) {
  if (trace) TOL_TRACE_ENTER(logger, "CSOAPEngineWorker::IsStopped");
  return IsStopped();
}

bool CSOAPEngineWorker::HasCurrDBVersionTaskSettings() const {
  return m_engine != nullptr && m_engine->hasCurrDBVersionTaskSettings();
}

int CSOAPEngineWorker::GetEngineId() const { return m_node != nullptr ? m_node->GetEngineId() : -1; }

bool CSOAPEngineWorker::OpenDatabase() {
  TOL_TRACE_ENTER(logger, "CSOAPEngineWorker::OpenDatabase()");
  if (m_node == nullptr) return false;
  std::string error;
  if (OpenSession(m_node->GetDSN(), m_node->GetUser(), m_node->GetPassword(), &error)) return true;
  LOG4CXX_ERROR(logger, "exception on CSOAPEngineWorker::OpenDatabase(): " << error);
  return false;
}

// An exception counts as a failed test. The order of the conditions matters: numbers[0] is read
// only after QueryOne has returned true.
bool CSOAPEngineWorker::TestDatabase() {
  try {
    std::vector<wxString> texts;
    std::vector<long long> numbers;
    std::vector<bool> nulls;
    // SQLite answers computed columns as text: read as a number all the same.
    return IsInitialized() &&
           Database().QueryOne(SqlStatement("SELECT 1+1"), {TaskDatabase::NUMBER}, &texts, &numbers,
                               &nulls) &&
           numbers[0] == 2;
  } catch (const std::exception& e) {
    LOG4CXX_ERROR(logger, "exception on CSOAPEngineWorker::TestDatabase(): " << Tollomar::Odbc::ErrorText(e));
    return false;
  }
}

// remoteTask is borrowed and null without remote signing; RunStep frees it as soon as the row is
// done.
void CSOAPEngineWorker::EnqueueDocument(wxString localFileName, wxString remoteFileName, wxString reason,
                                        wxString location, const TaskQueue::ClaimedRow& row,
                                        wxString signPosFileName, wxString digestAlgorithm,
                                        wxString settingsFileName, wxString token,
                                        CRemoteSignTaskDescriptor* remoteTask) {
  TOL_TRACE_ENTER(logger, "CSOAPEngineWorker::EnqueueDocument");
  if (m_engine == nullptr) return;
  m_engine->SignDocument(localFileName, remoteFileName, reason, location, row, 1, signPosFileName,
                         digestAlgorithm, settingsFileName, token, remoteTask);
}

// Nothing may escape, because RunStep calls this in the middle of its rows and a failed heartbeat
// would otherwise cut the step short.
void CSOAPEngineWorker::UpdateEngineRunning() {
  if (m_engine == nullptr) return;
  try {
    m_engine->UpdateEngineRunning();
  } catch (const std::exception& e) {
    LOG4CXX_ERROR(logger,
                  "exception on CSOAPEngineWorker::UpdateEngineRunning: " << Tollomar::Odbc::ErrorText(e));
  } catch (...) {
    LOG4CXX_ERROR(logger, "exception on CSOAPEngineWorker::UpdateEngineRunning: ...");
  }
}

void CSOAPEngineWorker::DatabaseError(int id) {
  if (m_engine != nullptr) m_engine->DatabaseError(id);
}

SqlStatement CSOAPEngineWorker::GetSQLStatement(int step) {
  std::string text = "SELECT " + TaskQueue::IdColumns(Database()) +
                     ", token, localfilename, filename, reason, location, signposfilename, digestalgorithm";
  // These eleven columns must come in the order of LOGIN to EMAIL.
  if (m_remote)
    text +=
        ", remotesignlogin, remotesignpwdata, remotesignpwsalt, remotesignaction, remotesigntan, "
        "remotesigntansalt, remotesignprocessid, remotesignprocessmode, remotesignusersessionsalt, "
        "remotesignusersessioncontent, remotesignemail";
  if (HasCurrDBVersionTaskSettings()) text += ", settingsfile";
  // Last, the local file's whole length: the row is claimed only as it was
  // read (CSOAPEngine::TaskRow), whatever the driver cut.
  text += ", " + TaskQueue::WholeLength(Database(), "localfilename");
  text += " FROM tasks WHERE engineid = :engineid AND statusid = :statusid ORDER BY id DESC";
  return SqlStatement(text).Bind("engineid", GetEngineId()).Bind("statusid", StatusOfStep(m_remote, step));
}

void CSOAPEngineWorker::BeforePollWait() {
  LOG4CXX_DEBUG(logger, "sleeping for " << GetPollSeconds() << " seconds");
}

void CSOAPEngineWorker::RunQueries() {
  if (m_engine == nullptr) return;
  UpdateEngineRunning();
  int rowCounter = 0;
  using Step = CRemoteSignTaskDescriptor;
  // Steps count down from here, so new tasks come last in a cycle. With synchronous requests, or
  // without remote signing, the loop runs for step 0 alone.
  const int first = m_remote && !m_synchronous ? Step::TASK_STEP_REQUEST_TAN : Step::TASK_STEP_PROCESS_SIGN;
  for (int step = first; step >= Step::TASK_STEP_PROCESS_SIGN; --step) {
    if (m_tanTransmission) {
      if (step == Step::TASK_STEP_WAITING_SIGN) {
        // With a count of 1, the first cycle raises the counter from 0 to 1 and skips the step,
        // the second runs it and resets the counter, and the third skips again.
        if (m_skipCounter < GetWaitingForSignatureCount()) {
          ++m_skipCounter;
          continue;
        }
        m_skipCounter = 0;
      }
    } else if (step == Step::TASK_STEP_TAN_RECIEVED || step == Step::TASK_STEP_REQUEST_TAN) {
      continue;
    }
    const wxString stepText = CRemoteSignTaskDescriptor::EncodeRemoteSignTaskSet(step);
    LOG4CXX_DEBUG(logger, "select soap tasks for step: " << stepText.utf8_str());
    const int processed = RunStep(step, &rowCounter);
    // Only step 0 reports a count above zero, and it is the last step, so this acts on the next
    // cycle: the counter is already full and the waiting step is not skipped there.
    if (processed >= Tollomar::Limits::kBusyStepTasks) m_skipCounter = GetWaitingForSignatureCount();
    if (processed > 0)
      LOG4CXX_INFO(logger, processed << " soap tasks processed for step: " << stepText.utf8_str());
  }
}

int CSOAPEngineWorker::RunStep(int step, int* rowCounter) {
  // The id as the table holds it: only its exact form is taken (TaskRowId).
  std::vector<TaskDatabase::Column> columns(DIGESTALGORITHM + 1, TaskDatabase::TEXT);
  columns[ID_LENGTH] = TaskDatabase::NUMBER;
  if (m_remote) {
    columns.resize(EMAIL + 1, TaskDatabase::TEXT);
    columns[ACTION] = TaskDatabase::NUMBER;
    columns[PROCESSMODE] = TaskDatabase::NUMBER;
  }
  // Without a settingsfile column this index equals localLengthColumn, so it may be read only
  // after HasCurrDBVersionTaskSettings() has been asked.
  const size_t settingsColumn = columns.size();
  if (HasCurrDBVersionTaskSettings()) columns.push_back(TaskDatabase::TEXT);
  const size_t localLengthColumn = columns.size();
  columns.push_back(TaskDatabase::NUMBER);

  int processed = 0;
  TaskDatabase::Rows rows(Database(), GetSQLStatement(step), columns);
  while (rows.Next()) {
    if (IsStopped()) break;
    TaskQueue::TaskRowId rowId = TaskQueue::ReadTaskRowId(Database(), rows, ID);
    const wxString localFileName = rows.Text(LOCALFILENAME);
    if (rowId.kind == TaskQueue::TaskRowId::EXACT) {
      LOG4CXX_INFO(logger, "processing soap tasks with id [file]: "
                               << rowId.value << " [" << Tollomar::Logging::EscapedUtf8(localFileName)
                               << "]");
      // Asked before CheckUnique, so a row left to the journal costs no further query.
      if (m_engine != nullptr && m_engine->HasOpenRecord(rowId.value)) continue;
      TaskQueue::CheckUnique(Database(), "tasks", &rowId);
    }
    // Tested again because CheckUnique can take the EXACT kind away from an id that another row
    // shares.
    if (rowId.kind != TaskQueue::TaskRowId::EXACT) {
      m_oddRows.Add(step, rowId, ValuesDigest(rows, columns), localFileName);
      continue;
    }
    // The length comes from the server, not from the bytes delivered, so a value the driver cut is
    // still recognised; -1 stands for NULL, which an empty file name (length 0) is not.
    const TaskQueue::ClaimedRow row = m_engine->TaskRow(
        rowId,
        TaskQueue::ClaimedRow::Read("localfilename", rows.Bytes(LOCALFILENAME),
                                    rows.IsNull(LOCALFILENAME) ? -1 : rows.Number(localLengthColumn)),
        StatusOfStep(m_remote, step));

    std::unique_ptr<CRemoteSignTaskDescriptor> remote;
    if (m_remote) {
      remote.reset(new CRemoteSignTaskDescriptor());
      const wxString login = rows.Text(LOGIN);
      // A row without a login signs in under its e-mail address.
      remote->SetLogin(login.empty() ? rows.Text(EMAIL) : login);
      remote->SetEMail(rows.Text(EMAIL));
      remote->SetPassworddata(rows.Text(PWDATA));
      remote->SetPasswordsalt(rows.Text(PWSALT));
      remote->SetAction(AsInt(rows.Number(ACTION)));
      remote->SetSignTAN(rows.Text(TAN));
      remote->SetSignTANSalt(rows.Text(TANSALT));
      remote->SetProcessid(rows.Text(PROCESSID));
      remote->SetProcessmode(AsInt(rows.Number(PROCESSMODE)));
      remote->SetStep(step);
      remote->SetUserSessionSalt(rows.Text(SESSIONSALT));
      remote->SetUserSessionContent(rows.Text(SESSIONCONTENT));
    }
    EnqueueDocument(
        localFileName, rows.Text(FILENAME), rows.Text(REASON), rows.Text(LOCATION), row,
        step == CRemoteSignTaskDescriptor::TASK_STEP_PROCESS_SIGN ? rows.Text(SIGNPOSFILENAME) : wxString(),
        rows.Text(DIGESTALGORITHM), HasCurrDBVersionTaskSettings() ? rows.Text(settingsColumn) : wxString(),
        rows.Text(TOKEN), remote.get());
    if (step == CRemoteSignTaskDescriptor::TASK_STEP_PROCESS_SIGN) ++processed;
    // The counter belongs to RunQueries and runs on across the steps, so several short steps
    // together also reach a heartbeat. Rows skipped above do not count.
    if (++*rowCounter >= Tollomar::Limits::kTasksPerRunningMark) {
      UpdateEngineRunning();
      *rowCounter = 0;
    }
  }
  if (!m_oddRows.empty() && !IsStopped()) EndOddRows(StatusOfStep(m_remote, step));
  // A stop may have left rows unread, so the step is then not reported as read; the rows gathered
  // are discarded either way.
  if (!IsStopped()) m_oddRows.QueryRead(step);
  m_oddRows.Discard();
  return processed;
}

void CSOAPEngineWorker::EndOddRows(int status) {
  // Paused or stopped: the rows keep their status for a later cycle.
  if (m_engine->GetStatus() != CBaseEngine::STATUS_RUNNING) return;
  TollomarCore* core = m_engine->GetCore();
  // The status goes along so that the engine ends the row under the status this step selected.
  const TaskQueue::OddRows::Fail fail = [&](const TaskQueue::TaskRowId& id, std::string* error) {
    return m_engine->FailOddTasks(id, status, error);
  };
  m_oddRows.End(fail, [&](const wxString& text) {
    if (core != nullptr) core->LogEvent(EVENT_WARNING, MODULE_SIGNATURE, "", text);
  });
}
