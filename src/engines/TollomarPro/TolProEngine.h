// The engine of operation mode TOLPRO: the service as one node of a
// distributed installation whose node database holds sites, nodes
// ("engines"), client queues and tasks. It announces itself, keeps its
// node status current and signs, in place, each task of its node that its
// worker (CTolProEngineWorker) hands over, marking it signed (3) or failed
// (4).
//
// One node, one instance: Initialize takes a lease on the node (see
// NodeLease); while another instance holds it the engine does not start
// and writes no node status. The lease is checked before every task: one
// lost with its session fails the cycle, and the next takes it again
// before any task (or finds the node taken). A lease not had at the start
// ends the instance as a start on a served node does; a database that
// cannot be reached at the start is an outage (TaskQueueEngine), and the
// lease is then taken by the worker's first cycle that reaches it, as
// after a lost session. Every write of the
// node's rows commits only while the lease is held (HoldsTasks, inside its
// transaction), and a task's write only while its row is as it was taken
// (TaskRow: its file and node, still new): a row deleted, or replaced by
// another task under the same id, while the task was signed is told and
// takes nothing. The outcome journal (TaskQueue::TaskJournal) keeps what
// the database has not taken yet. An outcome is written only while the
// task's file is still its document or the result it placed (see
// TaskQueueEngine): a client that withdrew the task and put a new version
// of the file under the same id and path gets the new task signed on its
// own; the discard is told and the placement record goes with it.
//
// A task is never signed by two holders of the node, whenever the lease
// is lost. Its signed document takes the original's place only after a
// placement record naming the signed file stands beside it and the lease
// was checked once more (SourceUnchanged): a lease lost by then discards
// the signature and leaves the task new for the next holder. The record
// goes once the outcome is in the row. A holder that takes a new task up
// reads the record an earlier holder may have left (PlacementRecord) and
// then the row again: while the document is still the file the record
// names, it is signed for the document's place (a late result of the
// earlier holder then replaces nothing, see OpenedFile::ReplaceWith; one
// beside the document would not); otherwise the task ends failed
// instead of being signed over a signature the row does not show. A task
// of this instance's earlier run whose signing began and has no outcome
// is settled the same way: taken up again while no result of it took the
// document's place, else ended failed.
//
// Paths: a task's file must lie inside the task folders
// (TOLLOMAR_TASK_FOLDERS, by default the service home). It is opened once
// below its task folder without following a link (OpenedDocument); the
// road reads that descriptor, and the result is placed only while the file
// is still that file, unchanged, and only into the folder it was opened
// from while that folder is still reached from its task folder without a
// link: otherwise the task fails (4) with an ERROR event and the file
// stays as it is. The engine's trees (Trees()) are the task folders. Task
// ids are 64-bit, taken only in their exact form and while no other row
// has the same id (TaskRowId).
//
// Ownership: the node descriptor is the configuration's (the base's
// snapshot), borrowed. The engine owns its session, worker, queue list,
// lease and journal.
//
// Threads: Initialize, Start, Pause, Resume, Stop and the destructor run
// on the core's controlling thread; SignDocument, the task writes and the
// reconnection on the worker's thread. The session's own lock serialises
// the statements of both; it is never held across a signing.
#ifndef TOL_ENGINES_TOLLOMARPRO_TOLPROENGINE_H
#define TOL_ENGINES_TOLLOMARPRO_TOLPROENGINE_H

#include <log4cxx/logger.h>
#include <wx/string.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engines/TaskQueue/ClaimedRow.h"
#include "engines/TaskQueue/TaskQueueEngine.h"
#include "engines/TaskQueue/TaskRowId.h"
#include "engines/TollomarPro/CQueueMapEntry.h"
#include "engines/TollomarPro/NodeLease.h"
#include "engines/base/common/OpenedDocument.h"
#include "util/FileIdentity.h"
#include "util/TreeFolder.h"

class CTolProEngineWorker;
class CTolProNodeDescriptor;

class CTolProEngine : public TaskQueue::TaskQueueEngine {
 public:
  // Node status (engines.statusid).
  enum NodeStatus { NODE_GONE = 1, NODE_RUNNING = 2, NODE_STOPPED = 3, NODE_PAUSED = 4 };
  // Task status (tasks.statusid).
  enum TaskStatus { TASK_NEW = 1, TASK_SIGNED = 3, TASK_FAILED = 4 };

  CTolProEngine();
  // Joins the worker, writes node status 1 when connected, closes the
  // session.
  ~CTolProEngine() override;

  // --- ISignatureEngine ----------------------------------------------------------
  // 1; 2 when the node's lease, the site or node look-up or the journal
  // fails; 6 without node settings. A database that cannot be reached (the
  // engine's session or the worker's) is no refusal: the lease and the
  // look-ups wait for the worker (TaskQueueEngine::DeferStart).
  int Initialize(TollomarCore* core) override;
  // Waits for the task in progress and joins the worker (from the worker
  // itself it only marks it); node status 3; closes the signing session.
  int Stop() override;
  // Catalogue text 10082.
  wxString GetName() override;

  // With a worker: starts it, node status 2 (once the database is
  // reached), 1. Otherwise node status 3, the signing session closed, 6.
  int StartWorker() override;
  // The deferred start, the lease taken (AfterReopen): the site and node
  // look-ups and the queues, node status 2. Worker thread.
  bool CompleteStart() override;
  // The site and node look-ups (event 10312 and node status 3 when one
  // fails) and the queues. Throws NoAnswer when the database leaves a read
  // unanswered (nothing told: the start's step tells it).
  bool ReadNode();
  bool OpenDatabase() override;
  // Event 10090 / 10245; false when the row is missing or the read failed
  // (then an event with the database's message).
  bool RetrieveSiteId();
  bool RetrieveNodeId();
  // Both look-ups: the one row of `query`, whose text columns (one or two,
  // the name first) are named "table.column" in `columns`, told as event
  // `message`. A NULL name reads as no row; a NULL in another column is an
  // error of the read.
  bool AnnounceRow(const TaskQueue::SqlStatement& query, const std::vector<std::string>& columns,
                   unsigned int message);
  // The queues' names, read anew.
  bool InitQueueList();
  // The ERROR event of a failed read of the node database, with its
  // message.
  void DatabaseNotRead(const std::exception& e);
  // Writes the node status while the lease is held; errors swallowed.
  void ReportEngineStatus(int status);
  // Writes the task's status while its row is still new, as it was taken;
  // errors swallowed.
  void UpdateDocumentStatus(const TaskQueue::ClaimedRow& row, int status);
  // "name(comment)" of the first queue with the id; "<unknown>".
  wxString RetrieveQueueName(int queueId) const;

  // --- Worker thread ---------------------------------------------------------------
  // The row of a task as the worker read it: its file (ClaimedRow::Read)
  // and this node, new.
  TaskQueue::ClaimedRow TaskRow(const TaskQueue::TaskRowId& id,
                                const TaskQueue::ClaimedRow::Mark& file) const;
  // Signs the task of `row` in place and writes 3 or 4. Throws when the
  // database refuses the outcome (the journal keeps it).
  void SignDocument(wxString path, const TaskQueue::ClaimedRow& row, int queueId);
  // Ends a task that names no file or queue: event, status 4.
  void FailIncompleteTask(const TaskQueue::ClaimedRow& row);
  // Ends the new tasks of this node whose id is `id` as read (no id, one
  // not exact or not unique: TaskRowId) as failed (4), where the table
  // lets it; the rows written, or -1 when the database refused (its
  // message in `error`). Throws without the engine's session.
  long long FailOddTasks(const TaskQueue::TaskRowId& id, std::string* error);
  // The worker gives up: event 10108, then the core's abort.
  void Abort(const wxString& text) override;
  // Sweeps the task folders for the temporaries of unfinished writes
  // (Tollomar::SweepTrees), asking `stopped` before each folder. Worker
  // thread, before its first task: the start does not wait for it.
  void SweepTaskFolders(const std::function<bool()>& stopped);

  CTolProEngineWorker* GetWorker() const { return m_worker.get(); }

 protected:
  TaskQueue::TaskQueueWorker* QueueWorker() const override;
  void WriteRunState(bool paused) override { ReportEngineStatus(paused ? NODE_PAUSED : NODE_RUNNING); }
  // Nothing: the worker sweeps the task folders (SweepTaskFolders).
  void SweepTreesAtStart() override {}
  // Node status 3.
  TaskQueue::SqlStatement StoppedRowStatement() override;
  // The advisory lock went with the old session: taken again.
  bool AfterReopen() override;
  // Closes the session and reconnects (the lease taken again).
  void ReopenForWrite() override;
  // The row of a claim's fields (ClaimFields); claims of earlier versions
  // by the file they name, else by the node alone.
  std::optional<TaskQueue::ClaimedRow> RowOf(const TaskQueue::TaskJournal::Record& record) override;
  std::function<long long()> JournalledOutcome(const TaskQueue::TaskJournal::Record& record) override;
  long long EndInterrupted(const TaskQueue::TaskJournal::Record& record, const wxString& text) override;
  bool OutcomeInRow(const TaskQueue::ClaimedRow& row, const std::vector<wxString>& fields) override;
  const char* NotWrittenReason() const override { return "was no longer new"; }
  // The node's lease, asked on the write's session inside its transaction.
  bool HoldsTasks() override;
  // The base's answer (the row still there), and for the document of the
  // task being signed: its placement record written and the lease held
  // (see above). Road thread.
  bool SourceUnchanged(CTaskDescriptor* task) override;
  // The base's, and a result of the task being signed is noted as placed,
  // whatever the road answers after. Road thread.
  void NotePlaced(const wxString& destination, const Tollomar::TreeFolder& folder, const std::string& name,
                  const FileIdentity& placed) override;

 private:
  // The signing of one task as far as its placement: the document, its
  // folder, what stood at its placement record's name when the task was
  // taken up, and what became of the placement. Worker thread.
  struct Placing {
    enum Refusal { NONE, LEASE_LOST, RECORD_NOT_WRITTEN, EARLIER_MAY_PLACE };
    long long id = 0;
    OpenedDocument* document = nullptr;
    Tollomar::TreeFolder* folder = nullptr;
    // An earlier holder's record named the document, for its place: ours
    // replaces it, and only a result for the document's place may follow.
    bool overEarlier = false;
    // The record this holder wrote, once written.
    FileIdentity record;
    // A result was placed (the road may still fail after).
    bool placed = false;
    Refusal refusal = NONE;
    // Why the record was not written (errno).
    int error = 0;
  };

  // The claim's record of a task: the document's path and the row's
  // fields.
  static std::vector<wxString> ClaimFields(const wxString& path, const TaskQueue::ClaimedRow& row);
  // The status write of the row as it was taken (WriteTaskRow); the rows
  // written. Throws.
  long long WriteTaskStatus(const TaskQueue::ClaimedRow& row, int status);
  // Journals the outcome, writes it, acknowledges; a placement record
  // (`record`, in `folder`) goes once the row is no longer new or gone,
  // and when the outcome is discarded for a document replaced
  // (TaskQueueEngine::kDocumentReplaced) unless an earlier holder's result
  // may be what replaced it (`overEarlier`): then the record stays, and
  // the task is not signed over that result.
  void Finish(const TaskQueue::ClaimedRow& row, int status, Tollomar::TreeFolder* folder = nullptr,
              const FileIdentity& record = FileIdentity(), bool overEarlier = false);
  // The lease held, as StillHeld says; false when it cannot be asked.
  bool LeaseHeld();
  // Removes the placement record of task `id` beside the document `path`
  // (one the engine wrote, or read) once its row is settled, while the
  // lease is held.
  void RemoveRecordOf(long long id, const wxString& path);
  // A former holder's write in progress ends before this holder reads
  // (not on PostgreSQL, where the lease ends with its session): its write
  // lock is waited for. Throws.
  void WaitForEarlierWrites();
  // Whether the task's result takes the place of `document` (the file
  // signed) rather than going beside it, as the road places it.
  static bool ResultInPlace(CTaskDescriptor* task, OpenedDocument& document);
  // The task's file opened below its task folder and attached to the
  // task; false (with the event) when it cannot be.
  bool OpenDocument(long long id, CTaskDescriptor* task, OpenedDocument* document);
  // Takes the lease (on SQLite then waits for a former holder's write in
  // progress, WaitForEarlierWrites); Failed with m_leaseWhy, also when the
  // session is lost as it asks (Busy only when another instance holds
  // it). Throws NoAnswer when the database leaves the lease unanswered.
  NodeLease::Result TakeLease();
  // Throws, with one ERROR event per loss, unless the lease is still held
  // (on PostgreSQL: by the engine's session, which a lost session is not).
  // Before every task write.
  void CheckLease();
  // The ERROR event of a lease not had: another instance holds the node,
  // or no lease can be had (with why, m_leaseWhy).
  void ReportLeaseRefused(NodeLease::Result lease);
  wxString ServiceHome();

  static log4cxx::LoggerPtr logger;

  CTolProNodeDescriptor* m_node = nullptr;
  // Made by Initialize on the controlling thread, before any thread of the
  // engine runs or the core publishes it, and deleted only by the
  // destructor: in between the controlling thread (Start, Stop, Pause,
  // Resume) and the worker itself (Stop through the core's Abort) only
  // read the pointer, so it needs no lock (unlike the hot folder's and
  // capture engines' workers, which each Start makes anew).
  std::unique_ptr<CTolProEngineWorker> m_worker;
  std::vector<std::unique_ptr<CQueueMapEntry>> m_queues;
  NodeLease m_lease;
  // Why the last TakeLease failed.
  std::string m_leaseWhy;
  // The loss of the lease was told; reset when it is held again (told
  // too). Worker thread.
  bool m_leaseLostTold = false;
  // The task being signed while its road runs; null otherwise. Worker
  // thread.
  Placing* m_placing = nullptr;
};

#endif
