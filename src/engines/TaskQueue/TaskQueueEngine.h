// What the engines of the database task queues (SOAP/SMTP and TOLPRO)
// share: the engine's own session (opened by the engine, reopened after a
// failed cycle or write), the outcome journal around every task write,
// the worker started after the signing session opened, and pause and
// resume kept in step with the worker and the engine's status row.
//
// Rows: every write of a taken task (its outcome, the journal's pending
// outcome, a give-back, the end of an interrupted task) reaches its row
// only through the row as it was taken (ClaimedRow, RowWrite), never by
// its id alone: a row deleted while its task was signed, or replaced by
// another task under the same id, takes nothing. Before a result is
// placed the row is looked at once more (SourceUnchanged, for the task
// a SigningRow names): one gone by then places nothing.
//
// Journal: a task's outcome is journalled before it is written and
// acknowledged after (Finish), once the database confirmed the write
// (WriteTaskRow). The open records are settled at the start
// of each cycle (ProcessPendingOutcomes): a record with a readable outcome
// has it written; a claim whose signing never began (TaskJournal) gives
// its task back (ReleaseClaim); any other is ended as interrupted
// (EndInterrupted), with the ERROR event "interrupted" when a row took it.
// A task whose signing may have begun is never signed again. A write that
// takes no row is read back (WarnIfNotWritten): a row gone or replaced is told
// with an ERROR event and the record settled, the outcome written nowhere
// else; one that already holds it is a commit whose confirmation was lost
// (OutcomeInRow); any other is told in the log.
//
// Document: an outcome is bound to the file it is about, not to the row
// alone. Once the journal holds the task's document (recorded when its
// road begins, SigningRow) every write of the task's row (WriteTaskRow)
// lands only while the file at the document's path is that document as
// it was opened, or a file the road placed (NotePlaced): inode, size and
// modification time (the change time moves with modes and links alone).
// Otherwise nothing is written (the rows:
// kDocumentReplaced), the discard is told with a WARNING event naming the
// task and why, and the row is left for its own signing (ReleaseClaim):
// a client that withdrew the task and queued a new version of the file
// under the same id gets the new task signed on its own, never marked
// with the old task's outcome. A new row under the same id whose file is
// still the document (or the result placed) takes the outcome. A record
// of a road a kill cut short (no outcome) that shows no placement binds
// nothing: a kill may have come between a placement and its entry, and
// the file there may be the task's own result (TOLPRO's placement record
// then decides, as before).
//
// Refused rows: a write of a task's outcome (or the settling of its
// record) that the database refuses twice while it takes other writes (a
// trigger, a deferred constraint, a serialization failure at the commit)
// is told once with a WARNING event naming the task and the database's
// words, and the task is set aside: its record stays open (the worker
// takes nothing of the task) and is tried again after kSetAsideSeconds or
// at the next start, while the other tasks go on. A refusal on a database
// that takes no write (a lock, a lost session) fails the cycle.
//
// Outages: the worker tells when the database cannot be reached, with how
// long it goes on trying, and when it can again (ReportDatabaseReach),
// once per outage. A database that cannot be reached at the start is such
// an outage: Initialize leaves the start's database part to the worker
// (DeferStart), whose cycles try it as any other and run it (CompleteStart)
// in the first cycle that reaches the database; what that finds wrong
// (a layout, a row missing) stops the engine for good as the start refuses. After the tenth failed cycle in a
// row the engine stops for good (Abort) and says so, with how to resume (ReportStopped); its status row is
// set to stopped by the worker's thread as soon as the database can be written (WriteStoppedRow), at the
// latest by the next start's Initialize.
//
// Bounds: the engine's session and its worker's follow SessionsStopped:
// the engine's stop (from Stop to the next Start) and the core's
// cancelled start-up; a call the database does not answer in time is an
// outage as above, and a write it left unanswered is not tried again on a
// new session in the same cycle.
//
// Ownership: the engine owns its session and journal; the derived engine
// owns its worker. Threads: see the engines; the session's own lock
// serialises the statements of the controlling and the worker thread.
#ifndef TOL_ENGINES_TASKQUEUE_TASKQUEUEENGINE_H
#define TOL_ENGINES_TASKQUEUE_TASKQUEUEENGINE_H

#include <log4cxx/logger.h>
#include <wx/string.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "engines/TaskQueue/ClaimedRow.h"
#include "engines/TaskQueue/TaskDatabase.h"
#include "engines/TaskQueue/TaskJournal.h"
#include "engines/TaskQueue/TaskQueueWorker.h"
#include "engines/base/CBaseEngine.h"

namespace TaskQueue {

// A task write refused before its commit because the instance no longer
// holds its tasks (TaskQueueEngine::HoldsTasks).
class NotHeld : public std::runtime_error {
 public:
  NotHeld() : std::runtime_error("the tasks are no longer held by this instance") {}
};

class TaskQueueEngine : public CBaseEngine {
 public:
  using CBaseEngine::Sign;

  // The rows of a task write refused because the file at the task's
  // document path is neither its document nor a result it placed.
  static constexpr long long kDocumentReplaced = -1;

  // Not offered: result 22, returns 6.
  int Sign(wxString document, SignResultDescriptor* result) override;
  int Start() override;
  int Start(bool pinGiven) override;
  // The base's Start; on 1 the result of StartWorker.
  int Start(bool pinGiven, wxString pin) override;
  int Pause() override;
  int Resume() override;
  bool SupportsEnqueuing() override { return false; }

  // Starts the worker once the signing session is open; 1 started.
  virtual int StartWorker() = 0;
  // Opens the engine's session; false when it cannot.
  virtual bool OpenDatabase() = 0;
  // Reopens the engine's session when a failed cycle closed it (or the
  // start found it closed); true when open. A session AfterReopen refuses
  // is closed again and the cycle fails (the lease another session holds
  // may be this engine's own, left behind by a call given up on). The first
  // time it is open after DeferStart it runs CompleteStart as a step of the
  // start (RunStartStep): throws StartRefused when it refuses, NoAnswer
  // when the database left it unanswered. Worker thread (after Start).
  bool ReconnectDatabase();
  // The start's database part waits for the worker (DeferStart).
  bool StartDeferred() const { return m_startDeferred; }
  // The late start refused (StartRefused): the engine ends its signing
  // session, without a word of failed cycles. Worker thread.
  void RefuseStart(const wxString& text);
  // Closes the engine's session (after a failed cycle).
  void CloseDatabase();
  bool IsConnected() const { return m_connected; }
  // Whether the calls of the engine's sessions (and its worker's) are
  // under the stop's short bound. Any thread.
  bool SessionsStopped();
  // The engine's session was given up for want of an answer.
  bool DatabaseGaveUp() const { return m_db && m_db->GaveUp(); }
  // Writes what the journal holds, but for tasks set aside until their
  // time; throws when the database cannot be written.
  void ProcessPendingOutcomes();
  // How long a task whose write the database refused is set aside.
  static constexpr int kSetAsideSeconds = 15 * 60;
  // Test seam: another time for tasks set aside from now on.
  void SetAsideSecondsForTest(int seconds) { m_asideSeconds = seconds; }
  // Whether the journal holds an open record of the task.
  bool HasOpenRecord(long long id) const { return m_journal.IsOpen(id); }
  // The worker gave up after its failed cycles. Worker thread.
  virtual void Abort(const wxString& text) = 0;
  // The ERROR event of a database that cannot be reached (with the
  // driver's message and the minutes the worker goes on trying, from
  // `secondsLeft`), or the event of one reached again. Worker thread.
  void ReportDatabaseReach(bool reached, const wxString& error, int secondsLeft);
  // The ERROR event of cycles that began failing for another reason than
  // a database that cannot be reached, or the event of one that succeeded
  // again. Worker thread.
  void ReportCyclesFailing(bool failing, const wxString& error, int secondsLeft);
  // The event that the engine stopped for good after its failed cycles
  // (`text`: the last one's error), and how to resume. Worker thread.
  void ReportStopped(const wxString& text);
  // After the worker gave up: the status row set to stopped on the
  // engine's session (WriteHeld), opened again (and, TOLPRO, the lease
  // taken again) where needed, then closed. DONE also when the row is no
  // longer this engine's to write. Worker thread.
  TaskQueueWorker::StoppedRow WriteStoppedRow();

 protected:
  // `logger` is the engine's class logger.
  explicit TaskQueueEngine(log4cxx::LoggerPtr logger) : m_logger(logger) {}

  // Makes the session on first need and opens it; false, with the driver's
  // message in `error`, when it cannot.
  bool OpenSession(const wxString& dsn, const wxString& user, const wxString& password, std::string* error);
  // Runs a write on the engine's session; when it fails the session is
  // reopened (ReopenForWrite) and the write runs once more, then throws.
  long long WriteWithReopen(const std::function<long long(Call&)>& write);
  // Writes one task row: `first` and, only when that changed exactly one
  // row, each of `then`, in one transaction (Call::InTransaction: it counts only
  // once the database confirmed the commit) on the engine's session,
  // reopened once when the write fails (WriteWithReopen). A statement that
  // changes more than one row (another row has the same id) rolls the whole
  // write back. Nothing is written (kDocumentReplaced) while the task's
  // journal record names a document whose path holds another file (see
  // above; a give-back, ReleaseClaim, is not held to it): looked at inside
  // each attempt's transaction, after its first statement took the row.
  // The rows `first` changed: 1 written, 0 the row is gone or no longer as
  // claimed, more than 1 nothing written. Throws when the
  // database refuses the write or leaves it unconfirmed twice, (without
  // reopening) when HoldsTasks says no before the commit, and
  // (std::logic_error) for a `first` that is a follow-up or a `then` that
  // is not one of the same task.
  long long WriteTaskRow(const RowWrite& first, const std::vector<RowWrite>& then = {});
  // Runs `statement` in one transaction on the engine's session that
  // commits only while HoldsTasks says yes (asked after the statement);
  // the rows changed. Throws NotHeld when it does not, and what the
  // database throws. Every write of the engine's own rows goes so.
  long long WriteHeld(const SqlStatement& statement);
  // Journals the outcome's `fields` of the task of `row`, runs `write`
  // (the rows written; a write that took none is read back, see above)
  // and acknowledges the record. A write the database refuses while it
  // takes other writes sets the task aside (see above); otherwise throws
  // what `write` throws (the journal keeps the outcome).
  void Finish(const ClaimedRow& row, const std::vector<wxString>& fields,
              const std::function<long long()>& write);
  // Whether the row still stands as claimed (Condition). Throws on a
  // database error.
  bool RowStands(const ClaimedRow& row);
  // The ERROR or WARNING event of a task whose row was deleted or replaced
  // while it was signed: after the result's placement (its outcome written
  // nowhere) or before it (the signature discarded).
  void ReportRowGone(long long id, bool beforePlacing);

  // The task being signed, for the look at its row before its result is
  // placed (SourceUnchanged) and the files its road places (NotePlaced):
  // from construction to destruction, around the road. The construction
  // journals the task's document (its registered OpenedDocument, as
  // opened) and throws std::runtime_error when that is not on disk.
  // Worker thread.
  class SigningRow {
   public:
    SigningRow(TaskQueueEngine& engine, CTaskDescriptor* task, const ClaimedRow& row);
    ~SigningRow();
    SigningRow(const SigningRow&) = delete;
    SigningRow& operator=(const SigningRow&) = delete;
    // The look before placing found the row gone: nothing was placed.
    bool Gone() const { return m_gone; }

   private:
    friend class TaskQueueEngine;
    TaskQueueEngine& m_engine;
    CTaskDescriptor* m_task;
    const ClaimedRow& m_row;
    bool m_gone = false;
  };
  // The base's answer, then for the task of the SigningRow: its row still
  // stands as claimed (a row that cannot be read does not refuse). Road
  // thread.
  bool SourceUnchanged(CTaskDescriptor* task) override;
  // The base's, and a file placed by the road of the task being signed is
  // journalled as the task's (TaskJournal::MarkPlaced). Road thread.
  void NotePlaced(const wxString& destination, const Tollomar::TreeFolder& folder, const std::string& name,
                  const FileIdentity& placed) override;
  // A task whose road a stop cut short (CBaseEngine::EndedByStop: nothing
  // placed, the document as it was): given back as a claim never signed
  // (ReleaseClaim), its record acknowledged, so that the next start takes
  // it up again. Throws what the write throws (the record then stays).
  void GiveBack(long long id);
  // A task whose road finds the work folder replaced is given back too.
  bool WaitsForWorkFolder() const override { return true; }

  // --- Hooks ---------------------------------------------------------------------------
  // The worker, when there is one.
  virtual TaskQueueWorker* QueueWorker() const = 0;
  // Writes the engine's status row: paused or running.
  virtual void WriteRunState(bool paused) = 0;
  // The write of the engine's status row: stopped.
  virtual SqlStatement StoppedRowStatement() = 0;
  // After the session was reopened: false closes it again (ReconnectDatabase
  // fails).
  virtual bool AfterReopen() { return true; }
  // How a step of the start's work on the database ended.
  enum class StartStep { DONE, REFUSED, UNANSWERED };
  // Runs a step of the start's work on the database (`step` true when the
  // start goes on). A step that fails is a refusal only when the database
  // answers on the session: a call it left unanswered (NoAnswer) or a
  // session lost on the way is an outage, UNANSWERED with the session
  // closed, and the start is left to the worker (DeferStart). Throws
  // nothing of the database.
  StartStep RunStartStep(const std::function<bool()>& step);
  // Initialize could not open the engine's session, or the database left
  // a step of the start unanswered: the start's database part is left to
  // CompleteStart. Nothing is told here: the worker's
  // first cycle tells the outage. False, leaving nothing to the worker,
  // when a stop or the core's cancelled start-up ended the login
  // (SessionsStopped): the start is then refused.
  bool DeferStart();
  // What Initialize and StartWorker do on the database when it can be
  // reached, run on the worker's thread in its first cycle that reaches
  // it (after AfterReopen), through RunStartStep: false refuses the start
  // for good (told by the engine) when the database answers, and is a
  // failed cycle, told as an outage, when it does not; what it throws
  // otherwise is a failed cycle too (it runs again the next).
  virtual bool CompleteStart() { return true; }
  // Opens the session again after a failed write; throws when it cannot.
  // By default the session alone, without events.
  virtual void ReopenForWrite();
  // The row a record's task was taken from; none when the record names
  // none that reads.
  virtual std::optional<ClaimedRow> RowOf(const TaskJournal::Record& record) = 0;
  // The write of the outcome a record holds; empty when the record holds
  // none that reads (or no row, RowOf).
  virtual std::function<long long()> JournalledOutcome(const TaskJournal::Record& record) = 0;
  // Ends the task of a record without a readable outcome as failed with
  // `text`; the rows written (0 when nothing may be written).
  virtual long long EndInterrupted(const TaskJournal::Record& record, const wxString& text) = 0;
  // Gives back the task of a claim whose signing never began (the row to
  // the status it was taken from, where the claim still holds it); the
  // rows written. By default nothing is written (no claim was made).
  virtual long long ReleaseClaim(const TaskJournal::Record& record) {
    (void)record;
    return 0;
  }
  // Whether the row (IdentityCondition) already holds the outcome of
  // `fields`. Throws on a database error.
  virtual bool OutcomeInRow(const ClaimedRow& row, const std::vector<wxString>& fields) = 0;
  // Why a write took no row: "was no longer new", say.
  virtual const char* NotWrittenReason() const = 0;
  // Whether this instance may still write its tasks' rows: asked inside
  // each task write's transaction, after its statements and before the
  // commit, on the write's session under its lock; false rolls the write
  // back (TOLPRO: the node's lease). By default always.
  virtual bool HoldsTasks() { return true; }

  const SessionStopOf<TaskQueueEngine> m_sessionStop{*this};
  std::unique_ptr<TaskDatabase> m_db;
  std::atomic<bool> m_connected{false};
  TaskJournal m_journal;

 private:
  // After a write of the task's outcome: one that took no row is read back
  // and told, one refused for its document told and given back (see above).
  void WarnIfNotWritten(const ClaimedRow& row, long long rows, const std::vector<wxString>& fields);
  // Whether the file at the path of the task's journalled document is that
  // document or a file its road placed; true when the journal names none.
  // `path` gets the path.
  bool DocumentStands(long long id, wxString* path) const;
  // The discard of an outcome refused for its document: the WARNING event
  // and the task given back (ReleaseClaim).
  void DiscardForDocument(long long id);
  // ReleaseClaim, not held to the document (WriteTaskRow).
  long long Release(const TaskJournal::Record& record);
  // After a write of the task's row in `table` threw `e`: true, the task
  // set aside (told the first time), when the database takes other writes
  // to the table; false when the cycle is to fail.
  bool SetAsideIfRefused(long long id, const std::string& table, const std::exception& e);
  // Whether the session is open and a write to `table` that changes
  // nothing gets the database's write lock and commits (rolled back).
  bool TakesWrites(const std::string& table);
  // The task is set aside and not yet due again.
  bool Aside(long long id) const;

  log4cxx::LoggerPtr m_logger;
  // Set by Initialize (DeferStart), cleared by the worker once
  // CompleteStart ran.
  std::atomic<bool> m_startDeferred{false};
  // The task being signed. Worker thread.
  SigningRow* m_signing = nullptr;
  // A give-back is under way (Release). Worker thread.
  bool m_releasing = false;
  // Tasks set aside, with when each is tried again. Worker thread.
  std::map<long long, std::chrono::steady_clock::time_point> m_aside;
  int m_asideSeconds = kSetAsideSeconds;
};

// A worker whose engine part of a cycle is the TaskQueueEngine's: its
// reconnection, pending outcomes, closing and abort.
class TaskQueueEngineWorker : public TaskQueueWorker {
 protected:
  // `engine` is borrowed (null: the engine part does nothing).
  TaskQueueEngineWorker(TaskQueueEngine* engine, log4cxx::LoggerPtr logger, const char* className,
                        int initialState, int pollSeconds)
      : TaskQueueWorker(logger, className, initialState, pollSeconds), m_queueEngine(engine) {}

  bool ReconnectEngine() override;
  void ProcessPendingOutcomes() override;
  void CloseEngineSession() override;
  // The engine's Abort, then its ReportStopped.
  void AbortEngine(const wxString& text) override;
  void RefuseEngine(const wxString& text) override;
  void TellDatabaseReach(bool reached, const wxString& error, int secondsLeft) override;
  void TellCyclesFailing(bool failing, const wxString& error, int secondsLeft) override;
  StoppedRow WriteStoppedRow() override;
  bool EngineGaveUp() const override;

 public:
  bool SessionsStopped() const override;

 private:
  TaskQueueEngine* m_queueEngine;
};

}  // namespace TaskQueue

#endif
