// The web-service engine's statements on the process database and its
// writes of the engines and tasks rows. Every value is bound; the texts
// keep the columns, conditions and literal null clears of the layout.
#include <stdexcept>

#include "config/entities/CSOAPNodeDescriptor.h"
#include "core/TollomarCore.h"
#include "engines/SOAP/SOAPEngine.h"
#include "engines/TaskQueue/TaskRowId.h"
#include "util/Limits.h"
#include "util/Logging.h"
#include "util/OdbcConnection.h"

using TaskQueue::SqlStatement;

namespace {

// Longest message written whole; a longer one is cut to 1025 characters.
const size_t kMessageKept = 1025;

// A statement of the tasks table ended with the row it writes: the id
// bound as the layout's text has it, or the row's condition.
SqlStatement Where(SqlStatement head, long long rowId, const SqlStatement* row) {
  // A null row ends the text with a bound id, so the statement is complete. A row that is given
  // but empty adds nothing, and the text stops after "WHERE ".
  if (row == nullptr) return head.Append("id = :id").Bind("id", rowId);
  return head.Append(*row);
}

}  // namespace

// Whole seconds, since the written text carries no fraction. A time of 10:00:00.900 counts as
// 10:00:00, for the heartbeat's comparison as well.
wxDateTime CSOAPEngine::Now() const {
  wxDateTime now = wxDateTime::Now();
  now.SetMillisecond(0);
  return now;
}

// Local time, not UTC. The claim keeps this same text in the journal, so a change of format would
// also change what is recorded there.
wxString CSOAPEngine::NowText() const { return Now().Format("%Y-%m-%d %H:%M:%S", wxDateTime::Local); }

// Without a core the version is empty, and the engine's row is still written.
wxString CSOAPEngine::VersionText() {
  TollomarCore* core = GetCore();
  const wxString version = core != nullptr ? core->GetVersion() : wxString();
  // Cut by the layout's version: a text of 60 characters is written whole at 14 but loses its last
  // ten at 13.
  return version.Left(m_dbVersion >= 14 ? 100 : 50);
}

// Gives only the text of a statement; nothing is executed. No stamp is set and no row is passed,
// so a time is the present one and a tasks statement ends with the id.
wxString CSOAPEngine::GetSQLStatement(int id, long long rowId, int status, int processResult,
                                      wxString message, wxString processId, int processMode,
                                      wxString processUrl, wxString hashAlgo, wxString hashHex,
                                      wxString sessionSalt, wxString sessionContent) {
  StatementValues v;
  v.rowId = rowId;
  v.status = status;
  v.processResult = processResult;
  v.message = message;
  v.processId = processId;
  v.processMode = processMode;
  v.processUrl = processUrl;
  v.hashAlgo = hashAlgo;
  v.hashHex = hashHex;
  v.sessionSalt = sessionSalt;
  v.sessionContent = sessionContent;
  return BuildStatement(id, v).WxText();
}

// The complete form: the null row makes the tasks statements end with "id = :id".
SqlStatement CSOAPEngine::BuildStatement(int id, const StatementValues& v) {
  return BuildStatement(id, v, nullptr);
}

// Passes an empty row instead of none, so statements 3, 4 and 5 end at "WHERE " and must be given
// a row condition before they run. The other ids ignore the row and come back complete.
SqlStatement CSOAPEngine::TaskStatementHead(int id, const StatementValues& v) {
  const SqlStatement none;
  return BuildStatement(id, v, &none);
}

SqlStatement CSOAPEngine::BuildStatement(int id, const StatementValues& v, const SqlStatement* row) {
  // Layouts below 11 get the engine statements without the version column.
  const bool withVersion = m_dbVersion >= 11;
  // A claim sets the stamp itself, so that the journal and the row hold the same time; the other
  // writes take the present one.
  const wxString now = v.stamp.empty() ? NowText() : v.stamp;
  switch (id) {
    case 0:
      return SqlStatement("SELECT dbversion FROM dbinfo");
    case 1:
      return SqlStatement("SELECT name, spooldir FROM engines WHERE id = :id").Bind("id", v.rowId);
    case 2:
      if (!withVersion)
        return SqlStatement("UPDATE engines SET statusid = :statusid WHERE id = :id")
            .Bind("statusid", v.status)
            .Bind("id", v.rowId);
      return SqlStatement("UPDATE engines SET statusid = :statusid, version = :version WHERE id = :id")
          .Bind("statusid", v.status)
          .Bind("version", VersionText())
          .Bind("id", v.rowId);
    case 3:
      // Serves outcomes and also the claim, which sends its token as the message. A message of
      // 1026 characters loses its last one; one of 1025 stays whole.
      return Where(
          SqlStatement("UPDATE tasks SET statusid = :statusid, remotemsg = :remotemsg, processresult = "
                       ":processresult, processed =:processed WHERE ")
              .Bind("statusid", v.status)
              .Bind("remotemsg", v.message.length() > kMessageKept ? v.message.Left(kMessageKept) : v.message)
              .Bind("processresult", v.processResult)
              .Bind("processed", now),
          v.rowId, row);
    // No form touches the message, the result or the processed time. A claim's token therefore
    // stays in the row until ApplyOutcome empties it with a further write.
    case 4:
      // The form follows the process URL and the session content only.
      if (!v.processUrl.empty())
        return Where(SqlStatement("UPDATE tasks SET statusid = :statusid, remotesignprocessid = :processid, "
                                  "remotesignprocessmode = :processmode, remotesignprocessurl = :processurl, "
                                  "remotesignhashalgo = :hashalgo, remotesignhashhexstr = :hashhexstr, "
                                  "remotesignusersessionsalt = :sessionsalt, remotesignusersessioncontent = "
                                  ":sessioncontent  WHERE ")
                         .Bind("statusid", v.status)
                         .Bind("processid", v.processId)
                         .Bind("processmode", v.processMode)
                         .Bind("processurl", v.processUrl)
                         .Bind("hashalgo", v.hashAlgo)
                         .Bind("hashhexstr", v.hashHex)
                         .Bind("sessionsalt", v.sessionSalt)
                         .Bind("sessioncontent", v.sessionContent),
                     v.rowId, row);
      // With neither URL nor session content, the URL, hash and session columns keep what an
      // earlier step wrote, even if the values carry a hash or a salt.
      if (v.sessionContent.empty())
        return Where(SqlStatement("UPDATE tasks SET statusid = :statusid, remotesignprocessid = :processid, "
                                  "remotesignprocessmode = :processmode WHERE ")
                         .Bind("statusid", v.status)
                         .Bind("processid", v.processId)
                         .Bind("processmode", v.processMode),
                     v.rowId, row);
      // Session content without a URL: the session columns are replaced, while the URL and hash
      // columns stay as they are.
      return Where(
          SqlStatement("UPDATE tasks SET statusid = :statusid, remotesignprocessid = :processid, "
                       "remotesignprocessmode = :processmode, remotesignusersessionsalt = :sessionsalt, "
                       "remotesignusersessioncontent = :sessioncontent  WHERE ")
              .Bind("statusid", v.status)
              .Bind("processid", v.processId)
              .Bind("processmode", v.processMode)
              .Bind("sessionsalt", v.sessionSalt)
              .Bind("sessioncontent", v.sessionContent),
          v.rowId, row);
    // Binds no value of its own; the row's condition is the only variable part.
    case 5:
      return Where(SqlStatement("UPDATE tasks SET remotesigntan = null, remotesigntansalt = null WHERE "),
                   v.rowId, row);
    case 6:
      return SqlStatement("SELECT name, spooldir, signcertfile FROM engines WHERE id = :id")
          .Bind("id", v.rowId);
    case 7:
      if (!withVersion)
        return SqlStatement("UPDATE engines SET statusid = :statusid, starttime = :starttime WHERE id = :id")
            .Bind("statusid", v.status)
            .Bind("starttime", now)
            .Bind("id", v.rowId);
      return SqlStatement(
                 "UPDATE engines SET statusid = :statusid, starttime = :starttime, version = :version WHERE "
                 "id = "
                 ":id")
          .Bind("statusid", v.status)
          .Bind("starttime", now)
          .Bind("version", VersionText())
          .Bind("id", v.rowId);
    case 8:
      return SqlStatement("UPDATE engines SET statusid = :statusid, starttime = null WHERE id = :id")
          .Bind("statusid", v.status)
          .Bind("id", v.rowId);
    // Does not check the layout itself: the caller sends it only from version 12 on.
    case 9:
      return SqlStatement(
                 "UPDATE engines SET lastruntime = :lastruntime, statusid = :statusid WHERE id = :id")
          .Bind("lastruntime", now)
          .Bind("statusid", v.status)
          .Bind("id", v.rowId);
    // An unknown id gives an empty statement, not an error.
    default:
      return SqlStatement();
  }
}

// --- Executing writes ---------------------------------------------------------------------

void CSOAPEngine::RunWrite(const char* operation, const SqlStatement& statement) {
  // Without a node or a connection the write is dropped silently. A standard exception ends in the
  // log, so the caller cannot tell whether the row was changed.
  if (m_node == nullptr || !m_connected) return;
  try {
    WriteWithReopen([&](TaskQueue::Call& call) { return call.Execute(statement); });
  } catch (const std::exception& e) {
    LOG4CXX_ERROR(logger, "exception on CSOAPEngine::" << operation << ": " << Tollomar::Odbc::ErrorText(e));
  }
}

// For task rows, through WriteTaskRow. Its result, which ApplyOutcome hands on, is dropped here.
void CSOAPEngine::RunWrite(const char* operation, const TaskQueue::RowWrite& write) {
  if (m_node == nullptr || !m_connected) return;
  try {
    WriteTaskRow(write);
  } catch (const std::exception& e) {
    LOG4CXX_ERROR(logger, "exception on CSOAPEngine::" << operation << ": " << Tollomar::Odbc::ErrorText(e));
  }
}

void CSOAPEngine::UpdateEngineStatus(int status) {
  if (m_node == nullptr) return;
  StatementValues values;
  values.rowId = m_node->GetEngineId();
  values.status = status;
  // Stopping clears the start time and running sets a new one. Any other status, such as paused,
  // takes statement 2 and keeps the start time.
  const int statement = status == ROW_STOPPED ? 8 : status == ROW_RUNNING ? 7 : 2;
  RunWrite("UpdateEngineStatus", BuildStatement(statement, values));
}

// Only builds the statement and leaves running it to the caller. Without a node the id is -1.
SqlStatement CSOAPEngine::StoppedRowStatement() {
  StatementValues values;
  values.rowId = m_node != nullptr ? m_node->GetEngineId() : -1;
  values.status = ROW_STOPPED;
  return BuildStatement(8, values);
}

void CSOAPEngine::UpdateEngineRunning() {
  const wxDateTime now = Now();
  // The first call has no valid earlier time and writes at once; later ones return until the
  // interval has passed.
  if (m_lastHeartbeat.IsValid() &&
      now < m_lastHeartbeat + wxTimeSpan::Milliseconds(Tollomar::Limits::kHeartbeatMillis))
    return;
  // Set before the write, so a failed or skipped one is not tried again until the next interval.
  m_lastHeartbeat = now;
  UpdateEngineLastRunTime();
}

void CSOAPEngine::UpdateEngineLastRunTime() {
  TOL_TRACE_ENTER(logger, "CSOAPEngine::UpdateEngineLastRunTime()");
  if (m_node == nullptr || !m_connected || m_dbVersion < 12) return;
  StatementValues values;
  values.rowId = m_node->GetEngineId();
  // Read once, so that both comparisons see the same state. Whatever is neither running nor paused
  // is written as stopped.
  const int state = GetStatus();
  values.status = state == STATUS_RUNNING ? ROW_RUNNING : state == STATUS_PAUSED ? ROW_PAUSED : ROW_STOPPED;
  const SqlStatement statement = BuildStatement(9, values);
  LOG4CXX_DEBUG(logger, "CSOAPEngine:: " << statement.Text());
  RunWrite("UpdateEngineLastRunTime", statement);
}

// The head carries no condition; the claimed row supplies it, so the write is bound to that row's
// marks and not to the id alone.
void CSOAPEngine::UpdateDocumentStatus(const TaskQueue::ClaimedRow& row, int status, int processResult,
                                       wxString message) {
  if (!m_db) return;
  StatementValues values;
  values.rowId = row.id();
  values.status = status;
  values.processResult = processResult;
  values.message = message;
  RunWrite("UpdateDocumentStatus", TaskQueue::RowWrite::Of(TaskStatementHead(3, values), row));
}

// The process URL and session content decide which columns are written: with an empty URL the hash
// arguments are ignored.
void CSOAPEngine::UpdateDocuStatusSetProcess(const TaskQueue::ClaimedRow& row, int status, wxString processId,
                                             int processMode, wxString processUrl, wxString hashAlgo,
                                             wxString hashHex, wxString sessionSalt,
                                             wxString sessionContent) {
  if (!m_db) return;
  StatementValues values;
  values.rowId = row.id();
  values.status = status;
  values.processId = processId;
  values.processMode = processMode;
  values.processUrl = processUrl;
  values.hashAlgo = hashAlgo;
  values.hashHex = hashHex;
  values.sessionSalt = sessionSalt;
  values.sessionContent = sessionContent;
  RunWrite("UpdateDocuStatusSetProcess", TaskQueue::RowWrite::Of(TaskStatementHead(4, values), row));
}

// Clears the TAN and its salt in a write of its own, whereas ApplyOutcome sends the same statement
// along with the outcome.
void CSOAPEngine::UpdateDocuClearTAN(const TaskQueue::ClaimedRow& row) {
  if (!m_db) return;
  StatementValues values;
  values.rowId = row.id();
  RunWrite("UpdateDocuClearTAN", TaskQueue::RowWrite::Of(TaskStatementHead(5, values), row));
}
