/*
 * Keeps the database rows of signed tasks in step with an outcome journal, across lost sessions,
 * killed processes and rows or files replaced meanwhile. An outcome goes through Finish: into the
 * journal, then through WriteTaskRow into the row, then acknowledged; what stays open is settled
 * later by ProcessPendingOutcomes. Task writes use the engine's one session, which WriteWithReopen
 * opens again once after a failure and ReconnectDatabase opens at the next cycle. The worker class
 * at the end forwards the worker's hooks to the engine and does nothing for a null engine.
 */
#include "engines/TaskQueue/TaskQueueEngine.h"

#include <stdexcept>

#include "core/TollomarCore.h"
#include "engines/TaskQueue/TaskQueueMessages.h"
#include "engines/base/EngineResult.h"
#include "engines/base/common/OpenedDocument.h"
#include "engines/base/entities/CTaskDescriptor.h"
#include "engines/base/entities/SignResultDescriptor.h"
#include "engines/base/entities/TaskDocumentDescriptor.h"
#include "logging/ILogTarget.h"
#include "util/Limits.h"
#include "util/Logging.h"
#include "util/OdbcConnection.h"

namespace TaskQueue {

int TaskQueueEngine::Sign(wxString, SignResultDescriptor* result) {
  if (result != nullptr) result->SetSigResult(SignResultDescriptor::SIGRESULT_FAILED);
  return Tollomar::EngineResult::kUnavailable;
}

int TaskQueueEngine::Start() { return CBaseEngine::Start(); }

int TaskQueueEngine::Start(bool pinGiven) { return CBaseEngine::Start(pinGiven); }

// Any other result of the base is passed on and no worker is started, so the worker does not run
// without an open signing session.
int TaskQueueEngine::Start(bool pinGiven, wxString pin) {
  const int result = CBaseEngine::Start(pinGiven, pin);
  if (result != Tollomar::EngineResult::kDone) return result;
  return StartWorker();
}

int TaskQueueEngine::Pause() {
  TOL_TRACE_ENTER(m_logger, "Pause()");
  if (QueueWorker() != nullptr) QueueWorker()->Pause();
  WriteRunState(true);
  return CBaseEngine::Pause();
}

int TaskQueueEngine::Resume() {
  TOL_TRACE_ENTER(m_logger, "Resume()");
  if (QueueWorker() != nullptr) QueueWorker()->Resume();
  WriteRunState(false);
  return CBaseEngine::Resume();
}

bool TaskQueueEngine::OpenSession(const wxString& dsn, const wxString& user, const wxString& password,
                                  std::string* error) {
  // The flag follows the result of the latest attempt; a false here makes ReconnectDatabase open
  // the session again. The stop object goes along so that a login under way can be bounded when
  // the engine stops.
  m_connected = TaskQueue::OpenSession(&m_db, dsn, user, password, m_sessionStop, error);
  return m_connected;
}

// Either source is enough: the engine's own stop, or the cancelled start-up of the core. An engine
// without a core has only the first.
bool TaskQueueEngine::SessionsStopped() {
  if (IsStopRequested()) return true;
  const TollomarCore* core = GetCore();
  return core != nullptr && core->StartupStop().stopped();
}

bool TaskQueueEngine::ReconnectDatabase() {
  // A step of the late start that did not end DONE ends the cycle.
  const auto endCycleOn = [](StartStep step) {
    // The worker tells the two ends apart by the exception type: StartRefused stops the engine for
    // good, NoAnswer is one more failed cycle of an outage.
    if (step == StartStep::REFUSED) throw StartRefused();
    if (step == StartStep::UNANSWERED)
      throw Tollomar::Odbc::NoAnswer("the database did not answer the start's work", false);
  };
  // The flag, the session object and its own state are all asked, since any one of them can show
  // that the session is unusable. AfterReopen runs only on a session opened here, not on one that
  // stayed open between cycles.
  if (!m_connected || !m_db || !m_db->IsOpen()) {
    if (!OpenDatabase()) return false;
    // Not a start step, even in a late start: a lease another session
    // holds may be this engine's own, held by a session it gave up on
    // whose server has not yet noticed. The cycle fails and is tried again.
    if (!AfterReopen()) {
      CloseDatabase();
      return false;
    }
  }
  if (m_startDeferred) {
    // The flag is cleared only after the step ended DONE. If endCycleOn or CompleteStart throws,
    // it stays set and a later cycle runs CompleteStart again, so that work must bear being
    // repeated.
    endCycleOn(RunStartStep([&] { return CompleteStart(); }));
    m_startDeferred = false;
    LOG4CXX_INFO(m_logger, "The start's work on the database is done");
  }
  return true;
}

// A step that returns false is not yet a refusal. The session is probed first, and only a row
// returned by the probe gives REFUSED; a closed session, a probe that throws or one without a row
// gives UNANSWERED. Exceptions of the step other than NoAnswer pass through to the caller.
TaskQueueEngine::StartStep TaskQueueEngine::RunStartStep(const std::function<bool()>& step) {
  try {
    if (step()) return StartStep::DONE;
  } catch (const Tollomar::Odbc::NoAnswer& e) {
    LOG4CXX_WARN(m_logger, "The database did not answer the start's work: " << e.what());
    CloseDatabase();
    return StartStep::UNANSWERED;
  }
  // What failed may have been the session itself: a refusal stands only
  // on a database that answers.
  if (m_db && m_db->IsOpen()) {
    try {
      std::vector<wxString> texts;
      std::vector<long long> numbers;
      std::vector<bool> nulls;
      if (m_db->QueryOne(SqlStatement("SELECT 1"), {TaskDatabase::NUMBER}, &texts, &numbers, &nulls))
        return StartStep::REFUSED;
    } catch (const std::exception& e) {
      LOG4CXX_WARN(m_logger, "The database does not answer: " << Tollomar::Odbc::ErrorText(e));
    }
  }
  LOG4CXX_WARN(m_logger, "The start's work on the database is left to a later cycle: the database does not answer");
  CloseDatabase();
  return StartStep::UNANSWERED;
}

// Checked first because a login ended by a stop says nothing about the database; leaving that
// start to the worker would keep alive what was just stopped.
bool TaskQueueEngine::DeferStart() {
  if (SessionsStopped()) return false;
  m_startDeferred = true;
  return true;
}

void TaskQueueEngine::RefuseStart(const wxString& text) {
  LOG4CXX_ERROR(m_logger, "The engine stops: " << Tollomar::ToLog(text));
  AbortSession();
}

void TaskQueueEngine::CloseDatabase() {
  m_connected = false;
  if (m_db) m_db->Close();
}

// Needs an existing session object, which WriteWithReopen has checked. The flag is set before the
// throw, so after a failed reopen the next cycle knows it must reconnect.
void TaskQueueEngine::ReopenForWrite() {
  std::string error;
  m_connected = m_db->Open(&error);
  if (!m_connected) throw std::runtime_error(error);
}

// The callable may run twice, so it must set afresh whatever it leaves in captured variables. The
// session's lock is released between the attempts, and the second attempt runs on the new session.
// Whatever the second attempt throws goes straight to the caller.
long long TaskQueueEngine::WriteWithReopen(const std::function<long long(Call&)>& write) {
  if (!m_db) throw std::runtime_error("the engine has no database session");
  long long rows = 0;
  std::string failed;
  try {
    m_db->Locked([&](Call& call) { rows = write(call); });
    return rows;
  } catch (const NotHeld&) {
    // A new session would not hold the tasks either.
    throw;
  } catch (const Tollomar::Odbc::NoAnswer&) {
    // Nor would one on a database that does not answer.
    throw;
  } catch (const std::exception& e) {
    // Copied as text because the exception ends with this handler, while the message may be needed
    // if the reopen fails as well.
    failed = Tollomar::Odbc::ErrorText(e);
    LOG4CXX_WARN(m_logger, "A write failed, the session is opened again: " << failed);
  }
  try {
    ReopenForWrite();
  } catch (const StartRefused&) {
    throw;
  } catch (const Tollomar::Odbc::NoAnswer&) {
    throw;
  } catch (const std::exception& e) {
    // The write's own failure says why (a lock, say), not only the reopen.
    throw std::runtime_error(failed + "; " + Tollomar::Odbc::ErrorText(e));
  }
  m_db->Locked([&](Call& call) { rows = write(call); });
  return rows;
}

long long TaskQueueEngine::WriteTaskRow(const RowWrite& first, const std::vector<RowWrite>& then) {
  // A follow-up carries no claimed condition of its own and relies on the first statement having
  // matched the row in the same transaction. Checking this before any statement runs keeps a wrong
  // call from touching the database.
  if (first.FollowUp()) throw std::logic_error("a task row is written without its claimed row's condition");
  for (const RowWrite& next : then)
    if (!next.FollowUp() || next.id() != first.id())
      throw std::logic_error("a further write of a task row is not one of the same task");
  // Every attempt, the first and the one after a reopen, looks at the
  // document while its transaction holds the row: a client that replaced
  // row and file before its commit let the write through is seen here.
  bool replaced = false;
  wxString path;
  const long long rows = WriteWithReopen([&](Call& call) {
    long long written = 0;
    bool held = true;
    // Reset for each attempt, or a finding of the first would be reported for a second that went
    // through.
    replaced = false;
    call.InTransaction([&] {
      written = call.Execute(first.Statement());
      // Looked at after the first statement, when the transaction already holds the row, and
      // before its row count. A replaced document is therefore reported as kDocumentReplaced even
      // when the statement matched no row. A give-back skips the look, since it is the answer to
      // exactly this case.
      if (!m_releasing && !DocumentStands(first.id(), &path)) {
        replaced = true;
        return false;
      }
      // With 0 rows there is nothing to follow up, and with 2 the ID is shared; both roll back,
      // and the caller gets the count to tell them apart.
      if (written != 1) return false;
      for (const RowWrite& next : then) {
        const long long more = call.Execute(next.Statement());
        // A follow-up may change no row without harm to the write. One that changes two rolls back
        // the first statement too, and its count replaces the 1 so that the caller does not take
        // the write as done.
        if (more > 1) {
          written = more;
          return false;
        }
      }
      held = HoldsTasks();
      return held;
    });
    // Thrown only after InTransaction has returned, when the rollback is over. WriteWithReopen
    // passes NotHeld on without a second attempt.
    if (!held) throw NotHeld();
    return written;
  });
  if (!replaced) return rows;
  LOG4CXX_WARN(m_logger, "Task " << first.id() << " is not written: " << Tollomar::ToLog(path)
                                 << " is no longer its document nor a result it placed");
  return kDocumentReplaced;
}

// Unlike WriteTaskRow this makes a single attempt, so a lost session reaches the caller as an
// exception. NotHeld is thrown after the transaction has been rolled back and the lock released.
long long TaskQueueEngine::WriteHeld(const SqlStatement& statement) {
  if (!m_db) throw std::runtime_error("the engine has no database session");
  long long rows = 0;
  bool held = true;
  m_db->Locked([&](Call& call) {
    call.InTransaction([&] {
      rows = call.Execute(statement);
      held = HoldsTasks();
      return held;
    });
  });
  if (!held) throw NotHeld();
  return rows;
}

// Uses the full claimed condition, so a row whose status was changed since the claim no longer
// stands, though WarnIfNotWritten may still find it by its identity.
bool TaskQueueEngine::RowStands(const ClaimedRow& row) {
  if (!m_db) throw std::runtime_error("the engine has no database session");
  std::vector<wxString> texts;
  std::vector<long long> numbers;
  std::vector<bool> nulls;
  const SqlStatement count =
      SqlStatement("SELECT count(*) FROM " + row.table() + " WHERE ").Append(row.Condition());
  return m_db->QueryOne(count, {TaskDatabase::NUMBER}, &texts, &numbers, &nulls) && !nulls[0] &&
         numbers[0] > 0;
}

// Before placing, only a signature is discarded, which is a warning. After placing, a result
// exists whose outcome no row holds, which is an error.
void TaskQueueEngine::ReportRowGone(long long id, bool beforePlacing) {
  const TaskQueueMessages::Id text =
      beforePlacing ? TaskQueueMessages::ROW_GONE_BEFORE_PLACING : TaskQueueMessages::ROW_GONE;
  Event(beforePlacing ? EVENT_WARNING : EVENT_ERROR, MODULE_SIGNATURE, "",
        wxString::Format(TaskQueueMessages::Text(text), TaskQueueMessages::TaskId(id)));
}

namespace {

// The same file, its bytes unchanged: inode, size and modification time.
// The device number is not compared: a record read after a reboot may
// know another one for the same file system, and the path fixes where the
// file lies. Nor is the change time: modes, owners, links and extended
// attributes (a backup tool's) move it, and a task given back for that
// would be signed again.
bool SameDocument(const FileIdentity& now, const FileIdentity& recorded) {
  // A missing file matches nothing, so a document deleted from its path counts as replaced, not as
  // unchanged.
  return now.exists && recorded.exists && now.inode == recorded.inode && now.size == recorded.size &&
         now.modified == recorded.modified;
}

}  // namespace

bool TaskQueueEngine::DocumentStands(long long id, wxString* path) const {
  const std::optional<TaskJournal::Record> record = m_journal.Find(id);
  // Without a journalled document there is nothing to compare, and the row's condition alone
  // guards the write.
  if (!record || record->document.empty()) return true;
  // A road that a kill cut short (no outcome) may have placed a file
  // between the placement and its entry: with no placement recorded the
  // file there may be its result, and a give-back would sign it again.
  if (!record->hasOutcome && record->placed.empty()) return true;
  *path = record->document;
  const FileIdentity now = FileIdentity::Of(record->document);
  // The placed files are compared as well because the result may have been placed over the
  // document. The path then holds a new file that is still the task's own.
  if (SameDocument(now, record->claimed)) return true;
  for (const FileIdentity& placed : record->placed)
    if (SameDocument(now, placed)) return true;
  return false;
}

// The event is sent even when the journal has no record, with an empty path; the give-back needs
// the record and is then left out.
void TaskQueueEngine::DiscardForDocument(long long id) {
  const std::optional<TaskJournal::Record> record = m_journal.Find(id);
  const wxString path = record ? record->document : wxString();
  Event(EVENT_WARNING, MODULE_SIGNATURE, path,
        wxString::Format(TaskQueueMessages::Text(TaskQueueMessages::DOCUMENT_REPLACED),
                         TaskQueueMessages::TaskId(id), path));
  if (!record) return;
  const long long rows = Release(*record);
  LOG4CXX_INFO(m_logger, "Task " << id << " is left for its own signing; rows given back: " << rows);
}

// The flag makes WriteTaskRow skip the document check. It is lowered on the exception path too;
// left raised, it would let later outcomes be written beside a replaced document.
long long TaskQueueEngine::Release(const TaskJournal::Record& record) {
  m_releasing = true;
  try {
    const long long rows = ReleaseClaim(record);
    m_releasing = false;
    return rows;
  } catch (...) {
    m_releasing = false;
    throw;
  }
}

// The count decides: -1 discards the outcome and gives the task back, 2 or more is a shared ID, 1
// is a normal write and ends here. Only 0 needs the row read back to learn whether it is gone,
// already holds the outcome or was changed by someone else.
void TaskQueueEngine::WarnIfNotWritten(const ClaimedRow& row, long long rows,
                                       const std::vector<wxString>& fields) {
  const long long id = row.id();
  if (rows == kDocumentReplaced) {
    DiscardForDocument(id);
    return;
  }
  if (rows > 1) {
    LOG4CXX_WARN(m_logger, "Task " << id << " shares its ID with another row; its outcome was not written");
    return;
  }
  if (rows != 0) return;
  // Never written anywhere else: the row as it was taken, or nothing.
  bool there = true;
  bool holds = false;
  try {
    std::vector<wxString> texts;
    std::vector<long long> numbers;
    std::vector<bool> nulls;
    const SqlStatement count =
        SqlStatement("SELECT count(*) FROM " + row.table() + " WHERE ").Append(row.IdentityCondition());
    there = m_db && m_db->QueryOne(count, {TaskDatabase::NUMBER}, &texts, &numbers, &nulls) && !nulls[0] &&
            numbers[0] > 0;
    holds = there && OutcomeInRow(row, fields);
  } catch (const std::exception& e) {
    LOG4CXX_WARN(m_logger,
                 "The row of task " << id << " cannot be read back: " << Tollomar::Odbc::ErrorText(e));
  }
  if (!there) {
    LOG4CXX_WARN(m_logger,
                 "The row of task " << id << " is gone or was replaced; its outcome was not written");
    ReportRowGone(id, false);
  } else if (holds) {
    LOG4CXX_INFO(m_logger,
                 "Task " << id << " already holds its outcome (an earlier commit was not confirmed)");
  } else {
    // The row is the task's, its status another program's.
    LOG4CXX_WARN(m_logger, "Task " << id << " " << NotWrittenReason() << "; its outcome was not written");
    Event(EVENT_WARNING, MODULE_SIGNATURE, "",
          wxString::Format(TaskQueueMessages::Text(TaskQueueMessages::STATUS_CHANGED),
                           TaskQueueMessages::TaskId(id)));
  }
}

// The order carries the guarantee. If the process ends between the write and the acknowledgement,
// the record is still open, the next write takes no row, and the read-back finds the outcome
// already there. Acknowledging first could lose an outcome.
void TaskQueueEngine::Finish(const ClaimedRow& row, const std::vector<wxString>& fields,
                             const std::function<long long()>& write) {
  const long long id = row.id();
  const bool journalled = m_journal.WriteOutcome(id, fields);
  if (!journalled)
    LOG4CXX_ERROR(m_logger, "The outcome of task "
                                << id << " is not in the journal; it is written to the database only");
  long long rows = 0;
  try {
    rows = write();
  } catch (const std::exception& e) {
    // An outcome held nowhere else is not set aside.
    if (!journalled || !SetAsideIfRefused(id, row.table(), e)) throw;
    // Returns without acknowledging: the open record is what brings the outcome back in
    // ProcessPendingOutcomes.
    return;
  }
  m_aside.erase(id);
  WarnIfNotWritten(row, rows, fields);
  // Comes after WarnIfNotWritten because that may give the task back and throw; the record then
  // stays open for another try.
  m_journal.Ack(id);
}

bool TaskQueueEngine::SetAsideIfRefused(long long id, const std::string& table, const std::exception& e) {
  // Neither a lost lease nor a database that does not answer is the row's.
  if (dynamic_cast<const NotHeld*>(&e) != nullptr ||
      dynamic_cast<const Tollomar::Odbc::NoAnswer*>(&e) != nullptr)
    return false;
  if (!TakesWrites(table)) return false;
  const std::string words = Tollomar::Odbc::ErrorText(e);
  // Read before the entry is renewed. An entry outlives its time and is erased only when the task
  // is settled, so a task refused again after each wait is told by event just once.
  const bool told = m_aside.count(id) > 0;
  m_aside[id] = std::chrono::steady_clock::now() + std::chrono::seconds(m_asideSeconds);
  LOG4CXX_WARN(m_logger, "The database refuses the outcome of task " << id << ", which is set aside for "
                                                                     << m_asideSeconds << " s: " << words);
  if (!told)
    Event(EVENT_WARNING, MODULE_SIGNATURE, "",
          wxString::Format(TaskQueueMessages::Text(TaskQueueMessages::OUTCOME_REFUSED),
                           TaskQueueMessages::TaskId(id), wxString::FromUTF8(words.c_str())));
  return true;
}

bool TaskQueueEngine::TakesWrites(const std::string& table) {
  if (!m_db || !m_db->IsOpen()) return false;
  try {
    // Changes nothing (every task table has its id), yet needs the write
    // lock (SQLite's is the file's).
    m_db->Locked([&](Call& call) {
      call.InTransaction([&] {
        call.Execute(SqlStatement("UPDATE " + table + " SET id = id WHERE 1 = 0"));
        // False rolls the empty write back; what counts is only that the statement ran without
        // throwing.
        return false;
      });
    });
    return true;
  } catch (const std::exception& e) {
    LOG4CXX_WARN(m_logger, "The database takes no write: " << Tollomar::Odbc::ErrorText(e));
    return false;
  }
}

// An entry whose time has passed no longer holds the task back but stays in the map. The steady
// clock keeps the wait unaffected by changes of the system time.
bool TaskQueueEngine::Aside(long long id) const {
  const auto aside = m_aside.find(id);
  return aside != m_aside.end() && std::chrono::steady_clock::now() < aside->second;
}

TaskQueueEngine::SigningRow::SigningRow(TaskQueueEngine& engine, CTaskDescriptor* task, const ClaimedRow& row)
    : m_engine(engine), m_task(task), m_row(row) {
  // Before the road: from here on the task's outcome is bound to this
  // document or what the road places.
  OpenedDocument* document = m_engine.Documents().Find(task);
  // A task without a registered document is not marked, and its later writes are then not bound to
  // a file.
  if (document != nullptr && task != nullptr &&
      !m_engine.m_journal.MarkDocument(row.id(), task->getDocumentDescriptor()->getSourcefile(),
                                       document->file().identity()))
    throw std::runtime_error("the outcome journal cannot be written");
  // Set last: when the constructor throws, the destructor does not run, and the pointer would be
  // left dangling.
  m_engine.m_signing = this;
}

TaskQueueEngine::SigningRow::~SigningRow() { m_engine.m_signing = nullptr; }

// The base's refusal comes first and costs no query. For a task other than the one named by the
// SigningRow, the base's answer stands alone.
bool TaskQueueEngine::SourceUnchanged(CTaskDescriptor* task) {
  if (!CBaseEngine::SourceUnchanged(task)) return false;
  SigningRow* signing = m_signing;
  if (signing == nullptr || signing->m_task != task) return true;
  try {
    if (RowStands(signing->m_row)) return true;
  } catch (const std::exception& e) {
    // Not known to be gone: the outcome's write finds out.
    LOG4CXX_WARN(m_logger, "The row of task " << signing->m_row.id() << " cannot be read before placing: "
                                              << Tollomar::Odbc::ErrorText(e));
    return true;
  }
  // Lets the holder of the SigningRow tell a vanished row from a refusal by the base, which also
  // returns false.
  signing->m_gone = true;
  return false;
}

void TaskQueueEngine::NotePlaced(const wxString& destination, const Tollomar::TreeFolder& folder,
                                 const std::string& name, const FileIdentity& placed) {
  CBaseEngine::NotePlaced(destination, folder, name, placed);
  SigningRow* signing = m_signing;
  if (signing == nullptr || !placed.exists) return;
  // The file is already in place, so a failed entry is only logged. Without it DocumentStands
  // cannot recognise a result placed over the document.
  if (!m_journal.MarkPlaced(signing->m_row.id(), placed))
    LOG4CXX_ERROR(m_logger, "A file placed for task " << signing->m_row.id() << " is not in the journal: "
                                                      << Tollomar::ToLog(destination));
}

// Release needs the whole record, hence the search through the open ones. When Release throws, the
// acknowledgement is skipped and the record remains for ProcessPendingOutcomes.
void TaskQueueEngine::GiveBack(long long id) {
  for (const TaskJournal::Record& record : m_journal.OpenRecords()) {
    if (record.id != id) continue;
    const long long rows = Release(record);
    LOG4CXX_INFO(m_logger, "Task " << id << " was stopped before it was signed; rows given back: " << rows);
  }
  m_journal.Ack(id);
}

// Each record ends in one of three ways: acknowledged, left open because its task is set aside, or
// left open because an exception ends the cycle. In the last case the records after it wait for
// the next cycle too.
void TaskQueueEngine::ProcessPendingOutcomes() {
  for (const TaskJournal::Record& record : m_journal.OpenRecords()) {
    const long long id = record.id;
    if (Aside(id)) continue;
    const std::optional<ClaimedRow> row = RowOf(record);
    if (!row) {
      // Nothing tells its row from one that took its id since.
      LOG4CXX_WARN(m_logger,
                   "The record of task " << id << " names no row that can be found; nothing is written");
      m_journal.Ack(id);
      m_aside.erase(id);
      continue;
    }
    // Stays empty also when the record claims an outcome that cannot be read; such a record then
    // falls to the branches below.
    const std::function<long long()> write = record.hasOutcome ? JournalledOutcome(record) : nullptr;
    try {
      if (write) {
        LOG4CXX_INFO(m_logger, "Writing the pending outcome of task " << id);
        WarnIfNotWritten(*row, write(), record.outcome);
      } else if (!record.signing) {
        // Claimed, never signed: the task is taken up again.
        const long long rows = Release(record);
        LOG4CXX_INFO(m_logger,
                     "Task " << id << " was claimed but its signing never began; rows given back: " << rows);
      } else {
        // Signing had begun and never ended: not signed again.
        const wxString text = wxString::Format(TaskQueueMessages::Text(TaskQueueMessages::INTERRUPTED),
                                               TaskQueueMessages::TaskId(id));
        // Only a count of 1 sends the interrupted event, since otherwise no row says so. For a
        // replaced document the task is given back instead, so that the new file is signed as its
        // own task.
        const long long rows = EndInterrupted(record, text);
        if (rows == 1) Event(EVENT_ERROR, MODULE_SIGNATURE, "", text);
        if (rows == kDocumentReplaced) DiscardForDocument(id);
      }
    } catch (const std::exception& e) {
      if (!SetAsideIfRefused(id, row->table(), e)) throw;
      continue;
    }
    m_journal.Ack(id);
    m_aside.erase(id);
  }
}

void TaskQueueEngine::ReportDatabaseReach(bool reached, const wxString& error, int secondsLeft) {
  using TaskQueueMessages::Text;
  // The seconds are rounded up to minutes: 61 gives (61 + 59) / 60 = 2, and 1 gives 1, so a
  // remaining wait is not shown as 0. With no time left the text without minutes is used.
  if (reached)
    Event(EVENT_INFO, MODULE_CONFIGURATION, "", Text(TaskQueueMessages::DATABASE_BACK));
  else if (secondsLeft <= 0)
    Event(EVENT_ERROR, MODULE_CONFIGURATION, "",
          wxString::Format(Text(TaskQueueMessages::DATABASE_UNREACHABLE_LAST), error));
  else
    Event(EVENT_ERROR, MODULE_CONFIGURATION, "",
          wxString::Format(Text(TaskQueueMessages::DATABASE_UNREACHABLE), error, (secondsLeft + 59) / 60));
}

void TaskQueueEngine::ReportCyclesFailing(bool failing, const wxString& error, int secondsLeft) {
  using TaskQueueMessages::Text;
  if (failing)
    Event(EVENT_ERROR, MODULE_CONFIGURATION, "",
          wxString::Format(Text(TaskQueueMessages::CYCLES_FAILING), error, (secondsLeft + 59) / 60));
  else
    Event(EVENT_INFO, MODULE_CONFIGURATION, "", Text(TaskQueueMessages::CYCLES_BACK));
}

void TaskQueueEngine::ReportStopped(const wxString& text) {
  Event(EVENT_FATAL, MODULE_SIGNATURE_SESSION, "",
        wxString::Format(TaskQueueMessages::Text(TaskQueueMessages::ENGINE_STOPPED),
                         static_cast<int>(Tollomar::Limits::kMaxFailedCycles), text));
}

// RETRY is returned only where a later attempt can succeed: the database cannot be opened or the
// write failed. The session is opened here and not through ReconnectDatabase, which could also run
// a deferred start on an engine that has given up. Once a session was open, every way out closes
// it.
TaskQueueWorker::StoppedRow TaskQueueEngine::WriteStoppedRow() {
  using StoppedRow = TaskQueueWorker::StoppedRow;
  if (!m_db) return StoppedRow::DONE;
  if (!m_connected || !m_db->IsOpen()) {
    if (!OpenDatabase()) return StoppedRow::RETRY;
    // TOLPRO: the node is another instance's now (told by AfterReopen).
    if (!AfterReopen()) {
      CloseDatabase();
      return StoppedRow::DONE;
    }
  }
  try {
    WriteHeld(StoppedRowStatement());
  } catch (const NotHeld&) {
    LOG4CXX_WARN(m_logger, "The engine's status row is not set to stopped: another instance holds it now");
    CloseDatabase();
    return StoppedRow::DONE;
  } catch (const std::exception& e) {
    LOG4CXX_WARN(m_logger,
                 "The engine's status row cannot be set to stopped yet: " << Tollomar::Odbc::ErrorText(e));
    CloseDatabase();
    return StoppedRow::RETRY;
  }
  LOG4CXX_INFO(m_logger, "The engine's status row is set to stopped");
  CloseDatabase();
  return StoppedRow::DONE;
}

// True without an engine, so that the worker's cycle goes on as if reconnected.
bool TaskQueueEngineWorker::ReconnectEngine() {
  return m_queueEngine == nullptr || m_queueEngine->ReconnectDatabase();
}

void TaskQueueEngineWorker::ProcessPendingOutcomes() {
  if (m_queueEngine != nullptr) m_queueEngine->ProcessPendingOutcomes();
}

void TaskQueueEngineWorker::CloseEngineSession() {
  if (m_queueEngine != nullptr) m_queueEngine->CloseDatabase();
}

// The engine is ended first and the event sent afterwards, so the event reports a stop that has
// been carried out.
void TaskQueueEngineWorker::AbortEngine(const wxString& text) {
  if (m_queueEngine == nullptr) return;
  m_queueEngine->Abort(text);
  m_queueEngine->ReportStopped(text);
}

void TaskQueueEngineWorker::RefuseEngine(const wxString& text) {
  if (m_queueEngine != nullptr) m_queueEngine->RefuseStart(text);
}

void TaskQueueEngineWorker::TellDatabaseReach(bool reached, const wxString& error, int secondsLeft) {
  if (m_queueEngine != nullptr) m_queueEngine->ReportDatabaseReach(reached, error, secondsLeft);
}

void TaskQueueEngineWorker::TellCyclesFailing(bool failing, const wxString& error, int secondsLeft) {
  if (m_queueEngine != nullptr) m_queueEngine->ReportCyclesFailing(failing, error, secondsLeft);
}

// Without an engine there is no status row, and DONE keeps the worker from trying again.
TaskQueueWorker::StoppedRow TaskQueueEngineWorker::WriteStoppedRow() {
  return m_queueEngine != nullptr ? m_queueEngine->WriteStoppedRow() : StoppedRow::DONE;
}

bool TaskQueueEngineWorker::EngineGaveUp() const {
  return m_queueEngine != nullptr && m_queueEngine->DatabaseGaveUp();
}

// The worker's own stop is asked first; the engine adds its stop and the core's cancelled
// start-up, so that both sessions follow the same signals.
bool TaskQueueEngineWorker::SessionsStopped() const {
  return TaskQueueWorker::SessionsStopped() || (m_queueEngine != nullptr && m_queueEngine->SessionsStopped());
}

}  // namespace TaskQueue
