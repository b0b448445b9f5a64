// The engine of the operation modes SOAP (2) and SMTP (3): it works off the
// `tasks` table of a process database that a web service fills, signing
// each task's document in place in the spool directory that its `engines`
// row names, and keeps its status, start time, version and heartbeat in
// that row.
//
// Life cycle (SOAPEngine.cpp): Initialize opens the engine's session,
// checks the layout version (9 or later), reads the engines row, opens the
// outcome journal and makes the worker (CSOAPEngineWorker, with a session
// of its own); Start opens the signing session and starts the worker after
// publishing the signing certificate. A database that cannot be reached
// then is an outage (TaskQueueEngine): the worker does the reads, checks
// and publishing in its first cycle that reaches it (CompleteStart); Pause, Resume and Stop keep worker,
// base status and engines row in step. The statements are
// SOAPEngineStatements.cpp, the signing of one row SOAPEngineTask.cpp.
//
// Claims: a row is taken with a conditional write (status 4 only where the
// row still has the status it was selected with and the file it was read
// with: TaskRow), so that two instances with one engine id never sign one
// task twice, and a row that took the id of one read meanwhile is never
// taken for it. The claim writes a token of its own into `remotemsg`
// ("claim <instance>-<n>": random per engine object, counted per claim);
// the outcome is written only while the row is still at 4 with that token
// and its file (TaskQueue::ClaimedRow), and the token goes with the
// outcome. Around
// both the outcome journal (see TaskQueue::TaskJournal) keeps what the
// database has not taken yet, the token with the claim's record, and
// marks when signing begins: pending outcomes are written first in every
// cycle, a claim whose signing never began gives its row back to the
// status it was taken from, and a task whose signature was interrupted
// ends failed (7) instead of being signed again, but only while the row
// still carries this instance's token (a claim that another instance
// made, even in the same second, is never taken for its own). A row whose
// file names hold a NUL byte is refused like a name outside the spool
// directory.
//
// Documents: a task's file is opened once (OpenedDocument, no link
// followed below its task folder); the road reads that descriptor, and
// the result is placed only while the spool file is still that file,
// unchanged (otherwise the task fails (7, "The document was replaced or
// changed while it was signed ...") and the file stays as it is), and only
// into the folder it was opened from while that folder is still reached
// from its task folder without a link (otherwise 7 with the reason). The
// engine's trees (Trees()) are the task folders.
//
// Ids are 64-bit throughout, taken only in their exact form and only
// while no other row has the same id; every statement finds its row by
// TaskRowId's condition, never by another comparison, and a write that
// would change more than one row changes none.
//
// Paths: the spool directory and the certificate file lie inside the task
// folders (TOLLOMAR_TASK_FOLDERS, by default the service home); a task's
// file names are plain relative names of regular files inside the spool
// directory.
//
// Ownership: the node descriptor is the configuration's (the base's
// snapshot), borrowed. The engine owns its session, its worker and its
// journal.
//
// Threads: Initialize, Start, Pause, Resume, Stop and the destructor run
// on the core's controlling thread; SignDocument, the heartbeat, the
// outcome writes and Abort on the worker's thread. The engine's session
// has its own lock, held for one statement or one transaction, never
// across a signing or a call into the core.
#ifndef TOL_ENGINES_SOAP_SOAPENGINE_H
#define TOL_ENGINES_SOAP_SOAPENGINE_H

#include <log4cxx/logger.h>
#include <wx/datetime.h>
#include <wx/string.h>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "engines/TaskQueue/ClaimedRow.h"
#include "engines/TaskQueue/TaskQueueEngine.h"
#include "engines/TaskQueue/TaskRowId.h"
#include "engines/base/common/OpenedDocument.h"
#include "util/FileIdentity.h"

class CSOAPEngineWorker;
class CSOAPNodeDescriptor;
class CRemoteSignTaskDescriptor;

class CSOAPEngine : public TaskQueue::TaskQueueEngine {
 public:
  // Engine status in the engines row.
  enum EngineRowStatus { ROW_STOPPED = 1, ROW_RUNNING = 2, ROW_PAUSED = 3 };
  // Task status in the tasks row.
  enum TaskStatus {
    TASK_NEW = 2,
    TASK_IN_PROGRESS = 4,
    TASK_DONE = 6,
    TASK_FAILED = 7,
    TASK_WAITING_FOR_TAN = 13,
    TASK_TAN_RECEIVED = 14,
    TASK_WAITING_FOR_SIGNATURE = 15,
    TASK_TAN_REJECTED = 16,
    TASK_NEW_TAN_REQUESTED = 17
  };
  // The oldest layout version accepted.
  static const int kMinimumDatabaseVersion = 9;

  // The values of one statement (GetSQLStatement's parameters 2 to 12).
  struct StatementValues {
    long long rowId = 0;
    int status = 0;
    int processResult = 0;
    wxString message;
    wxString processId;
    int processMode = 0;
    wxString processUrl;
    wxString hashAlgo;
    wxString hashHex;
    wxString sessionSalt;
    wxString sessionContent;
    // The time written into processed, starttime or lastruntime; empty:
    // now.
    wxString stamp;
  };

  CSOAPEngine();
  // Writes engine status 1 when connected, closes the session, then stops
  // and deletes the worker (joining its thread).
  ~CSOAPEngine() override;

  // --- ISignatureEngine --------------------------------------------------------
  // 1 ready; 2 layout, engines row, spool directory or journal refused;
  // 6 without SOAP settings. A database that cannot be reached (the
  // engine's session or the worker's) is no refusal: the start's reads of
  // it wait for the worker (TaskQueueEngine::DeferStart).
  int Initialize(TollomarCore* core) override;
  // Waits for the task in progress and joins the worker (from the worker
  // itself it only marks it), writes status 1, deletes the certificate
  // file, closes the signing session.
  int Stop() override;
  // Catalogue text 10325.
  wxString GetName() override;
  // A digest task: RSA signature padding 0.
  void OnPrepareSignature(ostrelapi::core::CSignatureDescriptor* descriptor) override;
  // Event 10495 with `text`, then the core's abort. Worker thread.
  void Abort(const wxString& text) override;

  // --- Database -------------------------------------------------------------------
  // Opens the engine's session (event 10494 on failure).
  bool OpenDatabase() override;
  // Reads dbinfo; true from layout 9 on (events 10401 / 10400). Throws
  // NoAnswer when the database leaves the read unanswered.
  bool CheckDatabaseVersion();
  // Reads the engines row (events 10091 / 10089); false also when the
  // spool directory lies outside the task folders. Throws NoAnswer as
  // CheckDatabaseVersion does.
  bool RetrieveEngine();

  // 1 started; 2 spool directory missing; 6 no worker. A refusal writes
  // status 1 and closes the signing session. With the start deferred the
  // worker starts alone.
  int StartWorker() override;
  // The deferred start: layout, engines row and spool directory as
  // Initialize and StartWorker check them, the certificate published and
  // the row set running. Worker thread.
  bool CompleteStart() override;
  // The layout version and the engines row (events 10319-10321); throws
  // NoAnswer when the database leaves a read unanswered.
  bool ReadEngineRow();
  // Publishes the signing certificate (DER) at the engines row's path,
  // never over a file the engine did not write there itself (its identity
  // is recorded in the service home's state folder, so that a later start
  // replaces the file of a run that was killed), nor at a file or folder
  // of the service's own.
  bool SaveSignCertToFile();
  // Removes the file SaveSignCertToFile wrote, if it is still that file,
  // and its record.
  bool DeleteSignCertFile();

  // --- Writes (errors logged and swallowed) -------------------------------------------
  void UpdateEngineStatus(int status);
  // The heartbeat, at most once per 60 seconds of Now().
  void UpdateEngineRunning();
  void UpdateEngineLastRunTime();
  // Statements 3, 4 and 5 on the row of a task as it was taken (or
  // claimed): only that row, and only while it is as it was.
  void UpdateDocumentStatus(const TaskQueue::ClaimedRow& row, int status, int processResult,
                            wxString message);
  void UpdateDocuStatusSetProcess(const TaskQueue::ClaimedRow& row, int status, wxString processId,
                                  int processMode, wxString processUrl, wxString hashAlgo, wxString hashHex,
                                  wxString sessionSalt, wxString sessionContent);
  void UpdateDocuClearTAN(const TaskQueue::ClaimedRow& row);

  // --- Statements ---------------------------------------------------------------------
  // The text of statement 0 to 9 with its placeholders; empty for another id.
  wxString GetSQLStatement(int id, long long rowId, int status, int processResult, wxString message,
                           wxString processId, int processMode, wxString processUrl, wxString hashAlgo,
                           wxString hashHex, wxString sessionSalt, wxString sessionContent);
  // The same statement with its values bound.
  TaskQueue::SqlStatement BuildStatement(int id, const StatementValues& values);
  int getCurrDBVerion() const { return m_dbVersion; }
  bool hasCurrDBVersionTaskSettings() const { return m_dbVersion > 12; }
  // Event with the catalogue text of `id` (ERROR, module 4), then the
  // core's Stop.
  void DatabaseError(int id);
  wxString formatVersion(wxString unused);

  // --- Tasks (worker thread) ----------------------------------------------------------
  // The row of a task as the worker read it: its local file
  // (ClaimedRow::Read) and this engine, at the status it was selected with.
  TaskQueue::ClaimedRow TaskRow(const TaskQueue::TaskRowId& id, const TaskQueue::ClaimedRow::Mark& localFile,
                                int selectedStatus) const;
  // Signs the document of one selected row (`row`, TaskRow) and writes its
  // outcome. Throws when the database refuses the claim or the outcome
  // (the cycle fails; the journal keeps the outcome).
  void SignDocument(wxString localFileName, wxString remoteFileName, wxString reason, wxString location,
                    const TaskQueue::ClaimedRow& row, int unused, wxString signPosFileName,
                    wxString digestAlgorithm, wxString settingsFileName, wxString token,
                    CRemoteSignTaskDescriptor* remoteTask);

  // Ends the rows of this engine at `selectedStatus` whose id is `id` as
  // read (no id, one not exact or not unique: TaskRowId) as failed (7,
  // with the result code of a refused argument and why the id is not
  // taken as the message), where the table lets it; the rows written, or -1 when the database refused (its
  // message in `error`). Throws without the engine's session. Worker
  // thread.
  long long FailOddTasks(const TaskQueue::TaskRowId& id, int selectedStatus, std::string* error);

  CSOAPEngineWorker* GetWorker() const { return m_worker.get(); }

 protected:
  // The current local time, whole seconds. Tests replace it.
  virtual wxDateTime Now() const;
  TaskQueue::TaskQueueWorker* QueueWorker() const override;
  void WriteRunState(bool paused) override { UpdateEngineStatus(paused ? ROW_PAUSED : ROW_RUNNING); }
  // Statement 8 with status 1.
  TaskQueue::SqlStatement StoppedRowStatement() override;
  std::function<long long()> JournalledOutcome(const TaskQueue::TaskJournal::Record& record) override;
  // Only while the row still carries the record's claim.
  long long EndInterrupted(const TaskQueue::TaskJournal::Record& record, const wxString& text) override;
  // Back to the status the claim took the row from, while the row still
  // carries the claim.
  long long ReleaseClaim(const TaskQueue::TaskJournal::Record& record) override;
  // The row a claim's record names: its fields after the four of the
  // claim; records of earlier versions by the claim's token or time.
  std::optional<TaskQueue::ClaimedRow> RowOf(const TaskQueue::TaskJournal::Record& record) override;
  // Status and result (statement 3) or status and process id (4).
  bool OutcomeInRow(const TaskQueue::ClaimedRow& row, const std::vector<wxString>& fields) override;
  const char* NotWrittenReason() const override { return "no longer carried its claim"; }

 private:
  // What a task came to, as the journal keeps it: the values of its
  // outcome write (status, result, message and the remote process data;
  // no row id or time), whether that write is statement 4 (process data)
  // rather than 3, and whether the TAN columns are cleared with it.
  struct Outcome {
    StatementValues values;
    bool process = false;
    bool clearTan = false;

    std::vector<wxString> Fields() const;
    static bool FromFields(const std::vector<wxString>& fields, Outcome* outcome);
  };

  // Whether the folder is one of the service's own or lies in one.
  bool SpoolIsOwn(const wxString& folder) const;
  // The spool directory exists, inside the task folders and none of the
  // service's own; otherwise status 1 and a FATAL event say why.
  bool SpoolUsable();
  // The record of the certificate file: "<device> <inode> <size>
  // <modified> <changed> <path>" in state/soap-<engine>.certificate.
  wxString CertRecordPath();
  // The identity the record holds for `path`; false without one.
  bool ReadCertRecord(const wxString& path, FileIdentity* identity);
  void WriteCertRecord(const wxString& path, const FileIdentity& identity);

  // SOAPEngineStatements.cpp
  // Statement `id` ending with `row` (a row condition) instead of "id =
  // :id" where given.
  TaskQueue::SqlStatement BuildStatement(int id, const StatementValues& values,
                                         const TaskQueue::SqlStatement* row);
  // Statement 3, 4 or 5 up to its "WHERE ", for a RowWrite.
  TaskQueue::SqlStatement TaskStatementHead(int id, const StatementValues& values);
  // The write operations' shared road: logs and swallows. A write of the
  // engines row goes as it is; a task row's as WriteTaskRow writes it,
  // changing that one row or none.
  void RunWrite(const char* operation, const TaskQueue::SqlStatement& statement);
  void RunWrite(const char* operation, const TaskQueue::RowWrite& write);
  wxString NowText() const;
  wxString VersionText();

  // SOAPEngineTask.cpp
  // Records the claim and takes the row as it was read (`row`) with a new
  // token; the row as claimed (status 4 and the token), none when another
  // took it or it changed.
  std::optional<TaskQueue::ClaimedRow> Claim(const TaskQueue::ClaimedRow& row, int selectedStatus,
                                             bool remote);
  // Journals the outcome, writes it while the row carries the claim,
  // acknowledges.
  void Finish(const TaskQueue::ClaimedRow& claimed, const Outcome& outcome);
  // Statement 3 or 4 on the claimed row, statement 5 when asked and, after
  // statement 4, the token cleared, as one task write (WriteTaskRow); the
  // rows written. Throws when the database refuses it or leaves it
  // unconfirmed twice.
  long long ApplyOutcome(const TaskQueue::ClaimedRow& claimed, const Outcome& outcome);
  // A token no other claim of any instance carries.
  wxString NextClaimToken();
  // The task's document (its source file, in the spool directory) opened
  // below its task folder and attached to the task; false with `outcome`
  // filled (and the event raised) when it cannot be.
  bool OpenDocument(long long id, CTaskDescriptor* task, OpenedDocument* document, Outcome* outcome);
  // The local or remote road, guarded; `event` gets the id of the remote
  // step's event (0 for none).
  Outcome SignTask(CTaskDescriptor* task, CRemoteSignTaskDescriptor* remoteTask, int* event);

  static log4cxx::LoggerPtr logger;

  CSOAPNodeDescriptor* m_node = nullptr;
  // Made by Initialize on the controlling thread, before any thread of the
  // engine runs or the core publishes it, and deleted only by the
  // destructor: in between the controlling thread (Start, Stop, Pause,
  // Resume) and the worker itself (Stop through the core's Abort) only
  // read the pointer, so it needs no lock (unlike the hot folder's and
  // capture engines' workers, which each Start makes anew).
  std::unique_ptr<CSOAPEngineWorker> m_worker;
  wxString m_spoolDir;
  wxString m_signCertFile;
  // The column held a NUL byte: the name read is cut, never written.
  bool m_signCertFileCut = false;
  int m_dbVersion = 0;
  // Worker thread only.
  wxDateTime m_lastHeartbeat;
  // "claim <16 hex digits>-", then a counter. Worker thread only.
  wxString m_claimPrefix;
  unsigned long long m_claims = 0;
  // What SaveSignCertToFile wrote, and where (DeleteSignCertFile removes
  // only that, from that folder).
  FileIdentity m_certIdentity;
  wxString m_certFolder;
  std::string m_certName;
  // The published file's path, from m_certFolder and m_certName.
  wxString CertPath() const;
};

#endif
