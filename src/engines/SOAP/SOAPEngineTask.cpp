// The signing of one row of the tasks table: the names the row gives, the
// claim, the task record, the local or remote road, and the outcome with
// its journal.
//
// Order per task: journal claim (with the claim's token), claim (status 4
// and the token where the row still has its selected status), the document
// opened, the journal's mark that signing begins, event 10244, signing,
// journal outcome, outcome write (only while the row is at 4 with the
// token, the TAN clearing in the same transaction), acknowledgement. The
// claim's record comes before the claim so that no kill can leave a
// claimed row without a record: the next cycle gives a row that is at 4
// with the recorded token back to its selected status when the mark is
// missing (the claim's confirmation lost, say), ends it as interrupted (7)
// once signing may have begun, and leaves any other row alone.
#include <sys/random.h>
#include <unistd.h>

#include <climits>
#include <cstdint>
#include <ctime>
#include <memory>

#include "config/entities/CSOAPNodeDescriptor.h"
#include "core/ApplicationContext.h"
#include "core/CFMsg.h"
#include "core/CMsg.h"
#include "core/TollomarCore.h"
#include "engines/SOAP/SOAPEngine.h"
#include "engines/TaskQueue/OddRows.h"
#include "engines/TaskQueue/TaskDocument.h"
#include "engines/TaskQueue/TaskPaths.h"
#include "engines/TaskQueue/TaskQueueMessages.h"
#include "engines/TaskQueue/TaskRowId.h"
#include "engines/base/EngineMessages.h"
#include "engines/base/EngineResult.h"
#include "engines/base/entities/CRemoteSignTaskDescriptor.h"
#include "engines/base/entities/CTaskDescriptor.h"
#include "engines/base/entities/SignResultDescriptor.h"
#include "engines/base/entities/TaskDocumentDescriptor.h"
#include "logging/ILogTarget.h"
#include "ostrelapi/core/ErrorCodes.h"
#include "util/ExactInteger.h"
#include "util/Logging.h"
#include "util/OdbcConnection.h"

using TaskQueue::SqlStatement;
using TaskQueue::TaskDatabase;
namespace ErrorCode = ostrelapi::core::ErrorCode;

namespace {

// The status the worker selected a row with, told by the step of its
// remote-signing state.
int SelectedStatus(const CRemoteSignTaskDescriptor* remoteTask) {
  if (remoteTask == nullptr) return CSOAPEngine::TASK_NEW;
  switch (remoteTask->GetStep()) {
    case CRemoteSignTaskDescriptor::TASK_STEP_TAN_RECIEVED:
      return CSOAPEngine::TASK_TAN_RECEIVED;
    case CRemoteSignTaskDescriptor::TASK_STEP_WAITING_SIGN:
      return CSOAPEngine::TASK_WAITING_FOR_SIGNATURE;
    case CRemoteSignTaskDescriptor::TASK_STEP_REQUEST_TAN:
      return CSOAPEngine::TASK_NEW_TAN_REQUESTED;
    default:
      return CSOAPEngine::TASK_NEW;
  }
}

wxString Number(long long value) { return wxString::Format("%lld", value); }

int ToInt(const wxString& text) {
  long long value = 0;
  return Tollomar::ParseExactInRange(std::string(text.utf8_str()), INT_MIN, INT_MAX, &value) ? static_cast<int>(value)
                                                                                              : 0;
}

}  // namespace

// --- Outcome fields ------------------------------------------------------------------------

std::vector<wxString> CSOAPEngine::Outcome::Fields() const {
  const StatementValues& v = values;
  return {Number(v.status), Number(v.processResult), v.message,        process ? "1" : "0",
          v.processId,      Number(v.processMode),   v.processUrl,     v.hashAlgo,
          v.hashHex,        v.sessionSalt,           v.sessionContent, clearTan ? "1" : "0"};
}

bool CSOAPEngine::Outcome::FromFields(const std::vector<wxString>& fields, Outcome* o) {
  if (fields.size() != 12) return false;
  StatementValues& v = o->values;
  v.status = ToInt(fields[0]);
  v.processResult = ToInt(fields[1]);
  v.message = fields[2];
  o->process = fields[3] == "1";
  v.processId = fields[4];
  v.processMode = ToInt(fields[5]);
  v.processUrl = fields[6];
  v.hashAlgo = fields[7];
  v.hashHex = fields[8];
  v.sessionSalt = fields[9];
  v.sessionContent = fields[10];
  o->clearTan = fields[11] == "1";
  return true;
}

// --- Rows never taken --------------------------------------------------------------------

long long CSOAPEngine::FailOddTasks(const TaskQueue::TaskRowId& id, int selectedStatus, std::string* error) {
  error->clear();
  // As for a claim: without the session the cycle fails and comes again.
  if (m_node == nullptr || !m_connected || !m_db) throw std::runtime_error("the engine's session is not open");
  SqlStatement statement(
      "UPDATE tasks SET statusid = :statusid, remotemsg = :remotemsg, processresult = :processresult, "
      "processed = :processed WHERE ");
  // The row keeps why its id is not taken, as the event tells it.
  statement.Bind("statusid", static_cast<int>(TASK_FAILED))
      .Bind("remotemsg", TaskQueue::OddRows::Reason(id))
      .Bind("processresult", static_cast<int>(ErrorCode::INVALID_ARGUMENT))
      .Bind("processed", NowText());
  statement.Append(TaskQueue::RowCondition(id));
  statement.Append(" AND engineid = :engineid AND statusid = :selected")
      .Bind("engineid", m_node->GetEngineId())
      .Bind("selected", selectedStatus);
  try {
    return m_db->Execute(statement);
  } catch (const std::exception& e) {
    // A constraint or trigger of the table, say: the rows stay.
    *error = Tollomar::Odbc::ErrorText(e);
    return -1;
  }
}

// --- One task ------------------------------------------------------------------------------

TaskQueue::ClaimedRow CSOAPEngine::TaskRow(const TaskQueue::TaskRowId& id,
                                           const TaskQueue::ClaimedRow::Mark& localFile,
                                           int selectedStatus) const {
  using TaskQueue::ClaimedRow;
  return ClaimedRow(
      "tasks", id,
      {localFile, ClaimedRow::Integer("engineid", m_node != nullptr ? m_node->GetEngineId() : -1)},
      {ClaimedRow::Integer("statusid", selectedStatus)});
}

void CSOAPEngine::SignDocument(wxString localFileName, wxString remoteFileName, wxString reason,
                               wxString location, const TaskQueue::ClaimedRow& row, int,
                               wxString signPosFileName, wxString digestAlgorithm, wxString settingsFileName,
                               wxString token, CRemoteSignTaskDescriptor* remoteTask) {
  TOL_TRACE_ENTER(logger, "CSOAPEngine::SignDocument()");
  // Paused or stopped, or the work folder replaced (told once): the row
  // keeps its status for a later cycle.
  if (GetStatus() != STATUS_RUNNING || !WorkFolderInPlace()) return;
  const long long id = row.id();
  const bool remote = IsUseRemoteSign();

  wxString source;
  wxString signPos;
  wxString settings;
  const char* refused = nullptr;
  // Why, for the event: one of the service's own files, or another refusal.
  bool refusedOwn = false;
  using TaskQueue::TaskFile;
  const std::shared_ptr<const Tollomar::ServiceFiles> own = OwnFiles();
  const struct {
    const wxString& name;
    wxString* path;
    const char* column;
  } columns[] = {{localFileName, &source, "localfilename"},
                 {signPosFileName, &signPos, "signposfilename"},
                 {settingsFileName, &settings, "settingsfile"}};
  for (const auto& column : columns) {
    if (column.path != &source && column.name.empty()) continue;
    const TaskFile state = TaskQueue::CheckTaskFile(m_spoolDir, column.name, column.path, own.get());
    if (state != TaskFile::Refused && state != TaskFile::Own) continue;
    refused = column.column;
    refusedOwn = state == TaskFile::Own;
    break;
  }
  if (refused == nullptr) {
    // A name the driver delivered cut at a NUL byte names another file.
    static const char* const kFileColumns[] = {"localfilename", "signposfilename", "settingsfile"};
    if (!m_db) throw std::runtime_error("the engine has no database session");
    const std::string cut = TaskQueue::ColumnWithNul(
        *m_db, "tasks", row.IdentityCondition(),
        std::vector<std::string>(kFileColumns, kFileColumns + (hasCurrDBVersionTaskSettings() ? 3 : 2)));
    for (const char* column : kFileColumns)
      if (cut == column) refused = column;
    refusedOwn = false;
  }

  const std::optional<TaskQueue::ClaimedRow> claimed = Claim(row, SelectedStatus(remoteTask), remote);
  if (!claimed) return;

  Outcome outcome;
  int event = 0;
  std::unique_ptr<CTaskDescriptor> task(new CTaskDescriptor());
  OpenedDocument opened;
  bool ready = false;
  if (refused != nullptr) {
    Event(EVENT_ERROR, MODULE_SIGNATURE, "",
          wxString::Format(TaskQueueMessages::Text(refusedOwn ? TaskQueueMessages::OWN_FILE_REFUSED
                                                              : TaskQueueMessages::PATH_REFUSED),
                           TaskQueueMessages::TaskId(id), refused));
    outcome.values.status = TASK_FAILED;
    outcome.values.processResult = ErrorCode::INVALID_ARGUMENT;
    outcome.values.message = ostrelapi::core::DefaultErrorText(ErrorCode::INVALID_ARGUMENT);
  } else {
    TaskDocumentDescriptor* document = task->getDocumentDescriptor();
    // Signed in place: every folder of the record is the spool directory.
    document->setSourcedir(m_spoolDir);
    document->setDestdir(m_spoolDir);
    document->setBackupdir(m_spoolDir);
    document->setErrordir(m_spoolDir);
    task->processFile(source);
    ready = OpenDocument(id, task.get(), &opened, &outcome);
    if (!ready && RoadStop().stopped()) {
      GiveBack(id);
      return;
    }
  }
  if (!ready) {
    outcome.clearTan = remote;
  } else {
    if (remoteTask != nullptr) {
      task->setRemoteSignLogin(remoteTask->GetLogin());
      task->setRemoteSignEMail(remoteTask->GetEMail());
      task->setRemoteSignPWData(remoteTask->GetPassworddata());
      task->setRemoteSignPWSalt(remoteTask->GetPasswordsalt());
      task->setRemoteSignAction(remoteTask->GetAction());
      task->setRemoteSignTAN(remoteTask->GetSignTAN());
      task->setRemoteSignTANSalt(remoteTask->GetSignTANSalt());
      task->setRemoteSignProcessID(remoteTask->GetProcessid());
      task->setRemoteSignProcessMode(remoteTask->GetProcessmode());
      task->setRemoteSignTANRecieved(remoteTask->GetStep() ==
                                     CRemoteSignTaskDescriptor::TASK_STEP_TAN_RECIEVED);
      task->setRemoteSignUserSessionSalt(remoteTask->GetUserSessionSalt());
      task->setRemoteSignUserSessionContent(remoteTask->GetUserSessionContent());
    }
    task->setReason(reason);
    task->setLocation(location);
    task->setRemoteFilename(remoteFileName);
    task->setDigestAlgorithm(digestAlgorithm);
    // Named but missing side files are left out without an event.
    if (!signPosFileName.empty() && TaskQueue::IsRegularFile(signPos) &&
        task->getDocumentDescriptor()->getFiletype() == TaskDocumentDescriptor::FILETYPE_PDF)
      task->setSignPosFilename(signPos);
    if (!settingsFileName.empty() && TaskQueue::IsRegularFile(settings)) task->setSettingsFilename(settings);
    task->setTaskToken(token);

    // From here on the document may carry a signature: an interruption is
    // no longer taken for a claim alone.
    if (!m_journal.MarkSigning(id)) throw std::runtime_error("the outcome journal cannot be written");
    Event(EVENT_SUCCESS, MODULE_SIGNATURE, source,
          wxString::Format(TaskQueueMessages::WithWideIds(CMsg(10244)), remoteFileName, id));
    OpenedDocuments::Scope registered(Documents(), task.get(), &opened);
    bool rowGone = false;
    {
      SigningRow signing(*this, task.get(), *claimed);
      outcome = SignTask(task.get(), remoteTask, &event);
      rowGone = signing.Gone();
    }
    if (rowGone) {
      // Withdrawn before anything was placed: its outcome has no row.
      ReportRowGone(id, true);
      m_journal.Ack(id);
      return;
    }
    if (outcome.values.status == TASK_FAILED && outcome.values.processResult == ErrorCode::STOPPED &&
        !opened.WasChanged()) {
      // A stop cut the road short: the row goes back for the next start.
      GiveBack(id);
      return;
    }
    if (opened.WasChanged()) {
      // The road placed nothing: the file in the spool directory is not
      // the one that was signed.
      const wxString text = EngineMessages::Text(EngineMessages::SOURCE_CHANGED);
      Event(EVENT_ERROR, MODULE_SIGNATURE, source, text);
      outcome = Outcome();
      outcome.values.status = TASK_FAILED;
      outcome.values.processResult = ErrorCode::GENERAL;
      outcome.values.message = text;
      outcome.clearTan = remote;
      event = 0;
    }
  }
  Finish(*claimed, outcome);
  if (event != 0) Event(EVENT_INFO, MODULE_SIGNATURE, source, CMsg(static_cast<unsigned int>(event)));
}

bool CSOAPEngine::OpenDocument(long long id, CTaskDescriptor* task, OpenedDocument* document,
                               Outcome* outcome) {
  // Below its task folder, so that the spool directory itself is reached
  // without a link; outside every task folder nothing opens.
  const TollomarCore* core = GetCore();
  const ApplicationContext* context = core != nullptr ? core->GetAppContext() : nullptr;
  wxString root, relative;
  TaskQueue::SplitInside(
      task->getDocumentDescriptor()->getSourcefile(),
      TaskQueue::TaskFolders(context != nullptr ? context->GetApplicationHome() : wxString()), &root,
      &relative);
  TaskQueue::DocumentRefusal refusal;
  if (TaskQueue::OpenTaskDocument(root, relative, id, "localfilename", task, document, *OwnFiles(), &refusal))
    return true;
  Event(EVENT_ERROR, MODULE_SIGNATURE, refusal.file, refusal.text);
  outcome->values.status = TASK_FAILED;
  outcome->values.processResult = refusal.code;
  outcome->values.message = ostrelapi::core::DefaultErrorText(refusal.code);
  return false;
}

CSOAPEngine::Outcome CSOAPEngine::SignTask(CTaskDescriptor* task, CRemoteSignTaskDescriptor* remoteTask,
                                           int* event) {
  const bool remote = IsUseRemoteSign();
  SignResultDescriptor result;
  int value = Tollomar::EngineResult::kNotRunning;
  try {
    value = remote ? CBaseEngine::SignRemote(task, remoteTask, &result) : CBaseEngine::Sign(task, &result);
  } catch (const std::exception& e) {
    LOG4CXX_ERROR(logger, "exception on CSOAPEngine::SignDocument: " << e.what());
    value = Tollomar::EngineResult::kNotRunning;
    result.SetOstrelApiResult(ErrorCode::GENERAL);
    result.SetOstrelApiMessage(ostrelapi::core::DefaultErrorText(ErrorCode::GENERAL));
  } catch (...) {
    LOG4CXX_ERROR(logger, "exception on CSOAPEngine::SignDocument: Unknown");
    value = Tollomar::EngineResult::kNotRunning;
    result.SetOstrelApiResult(ErrorCode::GENERAL);
    result.SetOstrelApiMessage(ostrelapi::core::DefaultErrorText(ErrorCode::GENERAL));
  }

  Outcome o;
  StatementValues& v = o.values;
  v.processResult = result.GetOstrelApiResult();
  v.message = result.GetOstrelApiMessage();
  if (value != Tollomar::EngineResult::kDone) {
    v.status = TASK_FAILED;
    o.clearTan = remote;
    return o;
  }
  v.status = TASK_DONE;
  if (!remote) return o;

  v.processId = result.GetProcessID();
  v.processMode = result.GetProcessMode();
  v.processUrl = result.GetProcessURL();
  v.hashAlgo = remoteTask != nullptr ? remoteTask->GetHashAlgo() : wxString();
  v.hashHex = remoteTask != nullptr ? remoteTask->GetHashHexStr() : wxString();
  v.sessionSalt = result.GetUserSessionSalt();
  v.sessionContent = result.GetUserSessionContent();
  o.clearTan = true;
  switch (result.GetNextStep()) {
    case SignResultDescriptor::NEXT_STEP_SEND_TAN:
      o.process = true;
      v.status = TASK_WAITING_FOR_TAN;
      o.clearTan = false;
      *event = 10483;
      break;
    case SignResultDescriptor::NEXT_STEP_TAN_REJECTED:
      o.process = true;
      v.status = TASK_TAN_REJECTED;
      *event = 10484;
      break;
    case SignResultDescriptor::NEXT_STEP_WAITING_SIGN:
      o.process = true;
      v.status = TASK_WAITING_FOR_SIGNATURE;
      // The session data go on only for a signer who confirms in an app.
      if (v.sessionSalt.empty() || v.sessionSalt.CmpNoCase("userUse2FA") != 0) {
        v.sessionSalt.clear();
        v.sessionContent.clear();
      }
      *event = 10485;
      break;
    default:
      *event = 10486;
      break;
  }
  return o;
}

// --- Claim and outcome ---------------------------------------------------------------------

wxString CSOAPEngine::NextClaimToken() {
  if (m_claimPrefix.empty()) {
    unsigned long long random = 0;
    if (getrandom(&random, sizeof random, 0) != static_cast<ssize_t>(sizeof random))
      random = (static_cast<unsigned long long>(getpid()) << 32) ^
               static_cast<unsigned long long>(time(nullptr)) ^ reinterpret_cast<uintptr_t>(this);
    m_claimPrefix = wxString::Format("claim %016llx-", random);
  }
  return m_claimPrefix + wxString::Format("%llu", ++m_claims);
}

std::optional<TaskQueue::ClaimedRow> CSOAPEngine::Claim(const TaskQueue::ClaimedRow& row, int selectedStatus,
                                                        bool remote) {
  using TaskQueue::ClaimedRow;
  const long long id = row.id();
  StatementValues values;
  values.rowId = id;
  values.status = TASK_IN_PROGRESS;
  values.stamp = NowText();
  values.message = NextClaimToken();
  const ClaimedRow claimed = row.WithClaim(
      {ClaimedRow::Integer("statusid", TASK_IN_PROGRESS), ClaimedRow::Text("remotemsg", values.message)});
  std::vector<wxString> fields{Number(selectedStatus), values.stamp, remote ? "1" : "0", values.message};
  for (const wxString& field : claimed.Fields()) fields.push_back(field);
  if (!m_journal.WriteClaim(id, fields)) throw std::runtime_error("the outcome journal cannot be written");
  // Only the row as it was read: still at its selected status, with its
  // file, of this engine.
  const TaskQueue::RowWrite claim = TaskQueue::RowWrite::Of(TaskStatementHead(3, values), row);
  // Never repeated: a claim whose answer was lost may have been taken; the
  // open intent settles it in the next cycle. A claim that would take more
  // than one row (another row has the same id) takes none.
  long long rows = 0;
  m_db->Locked([&](TaskQueue::Call& call) {
    call.InTransaction([&] {
      rows = call.Execute(claim.Statement());
      return rows == 1;
    });
  });
  if (rows == 1) return claimed;
  m_journal.Ack(id);
  return std::nullopt;
}

long long CSOAPEngine::ApplyOutcome(const TaskQueue::ClaimedRow& claimed, const Outcome& o) {
  StatementValues values = o.values;
  values.rowId = claimed.id();
  const TaskQueue::RowWrite write =
      TaskQueue::RowWrite::Of(TaskStatementHead(o.process ? 4 : 3, values), claimed);
  StatementValues clearValues;
  clearValues.rowId = claimed.id();
  // Statement 4 leaves the message column alone: the token goes as the
  // claim of earlier versions left it, empty.
  std::vector<TaskQueue::RowWrite> then;
  if (o.clearTan) then.push_back(TaskQueue::RowWrite::Then(TaskStatementHead(5, clearValues), claimed));
  if (o.process)
    then.push_back(TaskQueue::RowWrite::Then(
        SqlStatement("UPDATE tasks SET remotemsg = :remotemsg WHERE ").Bind("remotemsg", wxString()),
        claimed));
  return WriteTaskRow(write, then);
}

void CSOAPEngine::Finish(const TaskQueue::ClaimedRow& claimed, const Outcome& outcome) {
  TaskQueueEngine::Finish(claimed, outcome.Fields(), [&] { return ApplyOutcome(claimed, outcome); });
}

std::optional<TaskQueue::ClaimedRow> CSOAPEngine::RowOf(const TaskQueue::TaskJournal::Record& record) {
  using TaskQueue::ClaimedRow;
  if (!m_db) return std::nullopt;
  const std::vector<wxString>& intent = record.intent;
  if (intent.size() > 4)
    return ClaimedRow::FromFields(*m_db, "tasks", record.id,
                                  std::vector<wxString>(intent.begin() + 4, intent.end()));
  // Claims of earlier versions: the row at 4 with the claim's token, or
  // (without one) with the claim's time.
  const TaskQueue::TaskRowId id = TaskQueue::TaskId(*m_db, record.id);
  const ClaimedRow::Mark taken = ClaimedRow::Integer("statusid", TASK_IN_PROGRESS);
  if (intent.size() == 4 && !intent[3].empty())
    return ClaimedRow("tasks", id, {}, {taken, ClaimedRow::Text("remotemsg", intent[3])});
  if ((intent.size() == 3 || intent.size() == 4) && !intent[1].empty())
    return ClaimedRow("tasks", id, {}, {taken, ClaimedRow::Text("processed", intent[1])});
  return std::nullopt;
}

std::function<long long()> CSOAPEngine::JournalledOutcome(const TaskQueue::TaskJournal::Record& record) {
  Outcome outcome;
  const std::optional<TaskQueue::ClaimedRow> claimed = RowOf(record);
  if (!claimed || !Outcome::FromFields(record.outcome, &outcome)) return nullptr;
  return [this, outcome, row = *claimed] { return ApplyOutcome(row, outcome); };
}

long long CSOAPEngine::EndInterrupted(const TaskQueue::TaskJournal::Record& record, const wxString& text) {
  const std::optional<TaskQueue::ClaimedRow> claimed = RowOf(record);
  if (!claimed) return 0;
  Outcome interrupted;
  interrupted.values.status = TASK_FAILED;
  interrupted.values.processResult = ErrorCode::GENERAL;
  interrupted.values.message = text;
  interrupted.clearTan = record.intent[2] == "1";
  return ApplyOutcome(*claimed, interrupted);
}

long long CSOAPEngine::ReleaseClaim(const TaskQueue::TaskJournal::Record& record) {
  // Claims are written with their token (four fields and the row's).
  long long selected = 0;
  if (record.intent.size() < 4 || record.intent[3].empty() ||
      !Tollomar::ParseExactInRange(std::string(record.intent[0].utf8_str()), INT_MIN, INT_MAX, &selected))
    return 0;
  const std::optional<TaskQueue::ClaimedRow> claimed = RowOf(record);
  if (!claimed) return 0;
  // The token goes as the claim of earlier versions left the message, empty.
  return WriteTaskRow(TaskQueue::RowWrite::Of(
      SqlStatement("UPDATE tasks SET statusid = :statusid, remotemsg = :remotemsg WHERE ")
          .Bind("statusid", static_cast<int>(selected))
          .Bind("remotemsg", wxString()),
      *claimed));
}

bool CSOAPEngine::OutcomeInRow(const TaskQueue::ClaimedRow& row, const std::vector<wxString>& fields) {
  Outcome outcome;
  if (!m_db || !Outcome::FromFields(fields, &outcome)) return false;
  std::vector<wxString> texts;
  std::vector<long long> numbers;
  std::vector<bool> nulls;
  const SqlStatement read =
      SqlStatement("SELECT statusid, processresult, remotesignprocessid FROM tasks WHERE ")
          .Append(row.IdentityCondition());
  // As text: whatever type the table gave the columns.
  if (!m_db->QueryOne(read, {TaskDatabase::TEXT, TaskDatabase::TEXT, TaskDatabase::TEXT}, &texts, &numbers,
                      &nulls) ||
      texts[0] != Number(outcome.values.status))
    return false;
  // Statement 4 writes the process, statement 3 the result.
  return outcome.process ? texts[2] == outcome.values.processId
                         : texts[1] == Number(outcome.values.processResult);
}
