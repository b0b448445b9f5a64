// The batch processing of the capture engines (Capture-XML, Kodak, Kofax),
// built once: one batch of documents that an index file announced is
// announced, sampled for operator review, backed up, optionally reviewed
// as a whole, signed document by document through the base's signing
// road, and then stored, rejected or rolled back as a whole by the error
// strategy (0 rejects at the first failed document; any other value goes
// on and stores, the failed documents going to the error folder). Each
// engine derives from this class, gives its row of CapturePolicy and the
// hooks below; its workers call these steps (Kodak wraps a few of them,
// and each engine signs a document by its own SignDocument).
//
// Files (CCaptureBatchFinish.cpp): before the first backup every document
// is checked to lie in the document input folder (else it is failed and
// never touched) and what stands at every place its attempt may write is
// recorded; an earlier batch's file at such a place (output, signature
// file, backup) is set aside under a dated name first (EarlierFiles: the
// dated names are on record before the first rename), so that no batch
// replaces or removes another's results; a failed or undone document puts
// them back, a stored one keeps them. Reject, rollback and a failed
// document's store remove only what is new or changed since. Every
// output, backup, error-tree and index placement, removal and set-aside
// goes through a folder opened below the engine's trees (Trees(): the
// document and index folders, named by SetDocumentFolders and
// TakeFolders before the workers start), never through a link; a folder
// that is not the tree's fails the document with the reason
// (ReportFolderNotPlaced). Documents
// are read, backed up, moved and removed through the descriptor of their
// folder (CaptureSource), only while folder and document are what the
// batch found. A document's source leaves the input folder only once its
// result (signed output, or the document in the error tree) is in place;
// a document the road moved into the output (MOVE) goes to the error tree
// or back, never away. The folder levels of a document's offset are made
// below the output, error and backup folders before use, and the levels
// the batch made are removed after it while empty. With the output folder
// being the input folder (the same folder, by identity) a rollback
// restores the source from its backup.
//
// The index file (CCaptureBatchIndex.cpp): it leaves its folder only
// while it is the file its reader read; one changed before the batch is
// decided undoes the batch, one changed later stays for the next pass, in
// which the documents stored already are not signed again. A batch whose
// index file could not be placed (a folder refuses it) is not processed
// again until the index file, its documents or the target folders change.
// Index files a worker cannot take are told once per file until they
// change (IndexNotTaken).
//
// Crash safety (CCaptureBatchRecovery.cpp): the batch's record (journal)
// lies in JournalFolder() from before the first earlier file is set aside
// and the first backup to the end of the batch; with the decision and the
// outcomes from before the first source is moved. RecoverUnfinishedBatch
// rolls back a batch without decision (every earlier file back on its
// name) and completes one with a decision; every step can be repeated.
// A write whose result is unknown is never undone: a decision whose
// record's sync failed, and an end during which a folder sync failed (its
// placements are taken back), leave the record as it stands; the next
// pass completes that batch (RecoverUnfinishedBatch) before it begins any
// other, and a decision is carried out only once its record is written
// again with its sync (Tollomar::RecordWrite). The batch is told stored
// or rejected only once its end is on disk.
// The record names the file systems of the device numbers it holds
// (CaptureJournal::anchors), so that a start after a reboot that gave a
// file system another device number still finds the batch's files.
// The record keeps the document folders as configured; when one of them
// is no longer where the record saw it (the tree moved) and is configured
// at another path now, the record's paths below it are carried over to
// that path. A record that cannot be read is kept as
// "<name>.broken-<stamp>" (told with that name) and holds its batch
// (KeptRecordHolds): the batch its index file names (or, when it names
// none, every batch) is not processed while the kept record lies in
// JournalFolder(), at this start and every later one, so that no document
// gets a second result; its documents and results stay as they are.
// Removing the kept record ends the hold.
//
// Life cycle: Initialize, Sign, Start, Pause, Resume and Stop are this
// class's for every engine, and so are the engine's workers once made; an
// engine gives its descriptor, the folder it claims, its folder checks and
// the start of its workers (the life-cycle hooks below), and ends its
// workers in its destructor (EndWorkers).
//
// Stop: a batch reads the engine status before each document; a pause
// waits (waking within a second of a stop), a stop ends the batch at the
// next document by a rollback, and so does a review or a signing call that
// a stop cut short.
//
// Threads: ProcessBatch and every batch step run on the engine's worker
// thread, one batch at a time; they alone use the batch record and the
// task template while a worker runs. SetDocumentFolders is called by the
// engine's worker start on the controlling thread while no worker runs.
// The engine status is the base's atomic; the core's Abort may run on the
// worker thread (stop after index, a refusal, the road's session checks)
// and then only marks the engine stopped. The batch steps take no lock of
// their own; m_workerMutex guards only the worker slots (the life cycle
// and WakeWorker).
#ifndef TOL_ENGINES_CAPTURE_CCAPTUREBATCHENGINE_H
#define TOL_ENGINES_CAPTURE_CCAPTUREBATCHENGINE_H

#include <log4cxx/logger.h>
#include <wx/arrstr.h>
#include <wx/string.h>

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <vector>

#include "engines/Capture/CaptureBatch.h"
#include "engines/Capture/CaptureJournal.h"
#include "engines/Capture/KeptRecordHolds.h"
#include "engines/Capture/UnplacedBatches.h"
#include "engines/Capture/CapturePolicy.h"
#include "engines/Capture/CaptureSource.h"
#include "engines/Capture/IndexNotices.h"
#include "engines/base/CBaseEngine.h"
#include "engines/base/EngineResult.h"
#include "engines/base/common/WorkerThread.h"
#include "util/InputRootLock.h"
#include "util/OwnEntries.h"
#include "util/TreeFolder.h"

class CDocTypeDscr;
class CTaskDescriptor;
class IndexEngineSettings;

// The settings a batch reads, taken from the engine's descriptor when the
// batch starts (the configuration is an immutable snapshot).
struct CaptureSettings {
  bool backupEnabled = true;
  // 0 REJECT_BATCH; any other value REJECT_DOCUMENT.
  int errorStrategy = 0;
  bool reviewEnabled = false;
  // Review probability in percent.
  int probability = 2;
  bool reviewFirst = true;
  bool reviewLast = true;
  bool checkEveryBatch = true;
  bool reviewBeforeSign = false;
  bool openDocuments = false;
  bool internalViewer = false;
  bool stopAfterIndex = false;
  // The configured document type of an extension, or null; may be empty.
  std::function<const CDocTypeDscr*(const wxString& extension)> doctype;

  // The settings every index engine has (Capture-XML and Kofax).
  static CaptureSettings From(const IndexEngineSettings& descriptor);
};

class CCaptureBatchEngine : public CBaseEngine {
 public:
  // Results of ProcessBatch.
  enum BatchResult { BATCH_STORED = 0, BATCH_REJECTED = 1, BATCH_ROLLED_BACK = 2 };
  // Results of BackupDocument and BackupIndex.
  enum BackupResult { BACKUP_FAILED = 0, BACKUP_COPIED = 1, BACKUP_OFF = 2 };
  // Results of SignDocument besides those of the signing road.
  enum DocumentResult {
    DOCUMENT_SIGNED = Tollomar::EngineResult::kDone,
    DOCUMENT_LOCKED = Tollomar::EngineResult::kDocumentLocked,
    DOCUMENT_FAILED = Tollomar::EngineResult::kDocumentFailed,
    DOCUMENT_REFUSED = Tollomar::EngineResult::kDocumentRefused
  };

  // `policy` is one of CapturePolicy's rows (static). Seeds the review
  // sampling's generator.
  explicit CCaptureBatchEngine(const CapturePolicy& policy);
  ~CCaptureBatchEngine() override;

  using CBaseEngine::Sign;
  using CBaseEngine::Start;

  // --- ISignatureEngine: the life cycle of every capture engine ----------------------------
  // The base's Initialize, then the engine's descriptor (TakeDescriptor;
  // none: 6), the folder checks (CheckPaths; failed: one event each, then
  // 10094, and 2) and the claim of the input folder (refused: 2).
  int Initialize(TollomarCore* core) override;
  // Not offered: result 22, returns 6, nothing touched.
  int Sign(wxString file, SignResultDescriptor* result) override;
  // The base's other forms end here, so the workers start once. Claims the
  // input folder again after a stop (when the engine has its descriptor),
  // opens the session and starts the workers (StartWorker); on 1 the
  // worker start's result, and a session without workers is closed again.
  int Start(bool pinGiven, wxString pin) override;
  bool SupportsEnqueuing() override { return false; }
  // The workers there are, then the base.
  int Pause() override;
  int Resume() override;
  // The workers leave their passes; the base marks the engine stopped,
  // cuts the waits short (pause, review) and waits for the document in
  // progress (the batch then rolls back at its next document); the
  // workers end, unless the stop runs on one of them (the core's Abort),
  // which then only marks the engine stopped. A stopped instance leaves
  // its input folder to others, unless the stop came from a worker.
  int Stop() override;

  // --- The batch (worker thread) ---------------------------------------------------------
  // One batch from its start event to its end; returns a BatchResult. The
  // batch stays the caller's; only its documents' state changes. A batch
  // that a kept damaged record holds is not touched (BATCH_ROLLED_BACK, no
  // event: the hold was told).
  int ProcessBatch(ICaptureBatch* batch);
  // Event 10340 (module 1) with the index file as file.
  void StartSigningBatch(wxString indexFile, wxString batchName, int batchSize);
  // The policy's extracted text (module: the batch module) with the index
  // file as file.
  void ReportBatchExtracted(wxString batchName, wxString batchClass, int count, wxString file);
  // Events 10128, 10130, 10129 (module 1) with the index file as file.
  void EndSigningBatch(wxString batchName, wxString file, int signedCount, int unused, int embedded, int detached,
                       int failed, int skipped, int confirmed);
  // Marks the documents picked for review (the policy's sampling) and
  // raises 10119 and 10120.
  void PrepareReviewSchedule(ICaptureBatch* batch);
  // The review of every selected document before signing: 1, or 23 at the
  // first refusal (event 10247; the rest are not asked).
  int ReviewBeforeSign(ICaptureBatch* batch);
  // Asks the operator through the core; true when the document was
  // confirmed. `index` is the 0-based position.
  bool ReviewDocument(ICaptureBatch* batch, ICaptureDocument* document, int index);
  // Signs one document: 4 locked, 22 refused (outside its folder), the
  // policy's levelsFailedResult when its output folder levels cannot be
  // made, 23 refused by the operator, otherwise the signing road's result
  // (1 signed).
  int SignDocument(ICaptureBatch* batch, ICaptureDocument* document, int index);

  // --- Backup and the three ends (worker thread) --------------------------------------------
  // With backups on: event, then every document and (by the policy) the
  // index files into the backup folder.
  void BackupBatch(ICaptureBatch* batch);
  // Copies one file into the backup folder below its offset: a
  // BackupResult (failed: event 10163 or 10087).
  int BackupDocument(wxString path);
  // The index files (IndexFiles) to document backup folder + "/" + name:
  // a BackupResult (copied only when every one was).
  int BackupIndex(ICaptureBatch* batch);
  void StoreBatch(ICaptureBatch* batch);
  void RejectBatch(ICaptureBatch* batch);
  void RollbackBatch(ICaptureBatch* batch);

  // Makes the folder levels that `offset` names below `base`
  // (MakeOffsetLevels).
  bool CheckPath(wxString base, wxString offset);

  // Finishes the batch that an earlier run left unfinished, if any.
  // Worker thread, before its first scan.
  void RecoverUnfinishedBatch();

  // --- Index files a worker cannot take (worker thread) ---------------------------------------
  // A WARNING that the index file at `path` is not processed and why
  // (`reason`, a CaptureMessages reason text), once per file (`file`, as
  // it is now) until it changes.
  void IndexNotTaken(IndexNotices& notices, const wxString& path, const FileIdentity& file, const wxString& reason);
  // IndexNotTaken for every entry of `folder` ending in `suffix` that is
  // no regular file (a link, a FIFO): never read, never moved.
  void NoticeNotRegularIndexFiles(IndexNotices& notices, const wxString& folder, const wxString& suffix);
  // The index files a pass of the claimed folder `folder` looks at
  // (CaptureFiles::ListFiles from the claim's descriptor); none, with an
  // ERROR told once until the claim is back, while the claim holds no
  // descriptor: index files are read only through it (InputFd), never by
  // their path. What the listing leaves out is told once until it changes:
  // entries that are no regular files (NoticeNotRegularIndexFiles), a
  // folder the service may not enter, paths too long for the system.
  std::vector<wxString> ListIndexFiles(IndexNotices& notices, const wxString& folder, const wxString& suffix);

  // The folder exists (an empty path names none).
  bool ExistsDir(wxString path);

  wxString GetDocSrcDir() const { return m_docSrcDir; }
  wxString GetDocOutDir() const { return m_docOutDir; }
  wxString GetDocErrDir() const { return m_docErrDir; }
  wxString GetDocBkupDir() const { return m_docBkupDir; }
  // The descriptor of the folder ClaimInput claimed (the worker lists and
  // reads its index files from there, and only from there); -1 without a
  // claim.
  int InputFd() const { return m_inputLock.fd(); }
  // The engine's trees (Trees()), for the workers' placements of index
  // files; named while no worker runs, then only read. Any thread.
  const Tollomar::PlacementTrees& CaptureTrees() const { return Trees(); }

 protected:
  // --- Hooks of the engines -------------------------------------------------------------------
  // Takes the engine's descriptor from the configuration (null: none);
  // false when it has none.
  virtual bool TakeDescriptor(const Tollomar::Configuration::CConfiguration* config) { return false; }
  // The folder to claim, where the files that start batches arrive (the
  // descriptor's); none without a descriptor.
  virtual std::optional<wxString> InputFolder() const { return std::nullopt; }
  // Every configured folder is usable; one event for each that is not.
  virtual bool CheckPaths() { return true; }
  // For CheckPaths: unless `tested` is false, the folder exists; else the
  // catalogue text `message` as a configuration error, and false.
  bool RequireFolder(bool tested, const wxString& folder, int message);
  // RequireFolder for every index and document folder of an index engine
  // (Capture-XML, Kofax), each tested.
  bool RequireIndexFolders(const IndexEngineSettings& settings);
  // The folders of an index engine's own files (index input, spool,
  // output, error, backup) neither lie in its document input folder nor
  // hold it; one event for each that does, and false.
  bool KeepIndexFoldersApart(const IndexEngineSettings& settings);
  // Ends the workers of an earlier start and starts new ones: 1, or 6
  // when a worker's thread cannot be made.
  virtual int StartWorker() { return Tollomar::EngineResult::kDone; }
  // The settings for the batch about to start.
  virtual CaptureSettings BatchSettings() const = 0;
  // Where the batch record lives; empty: nowhere (no crash safety).
  virtual wxString JournalFolder() const = 0;
  // Whether `name` in JournalFolder() is one of the engine's records there
  // (the batch record or another, a damaged one kept), or a half-written
  // copy of one.
  virtual bool IsRecordName(const std::string& name) const;
  // Full paths of the index file and its companions that travel with the
  // batch (backed up by the policy, placed by FinishIndex).
  virtual wxArrayString IndexFiles(ICaptureBatch* batch) const { return wxArrayString(); }
  // The batch's index files after StoreBatch (BATCH_STORED) or
  // RejectBatch (BATCH_REJECTED), called before their closing event. Must
  // do nothing for an index file that is gone already.
  virtual void FinishIndex(ICaptureBatch* batch, int result) {}
  // Removes the folders the batch left empty, after every end.
  virtual void RemoveBatchFolders(ICaptureBatch* batch) {}
  // With the policy's location test: false ends the batch at once with
  // BATCH_REJECTED and nothing touched (the hook raises its events).
  virtual bool CheckBatchLocation(ICaptureBatch* batch) { return true; }
  // The full path of the file whose identity the batch's reader recorded
  // (GetIndexRead): the index file, or the spool file; whether or not it
  // is there. Empty: none.
  virtual wxString IndexPath(ICaptureBatch* batch) const { return wxString(); }
  // The folders the engine's FinishIndex places index files into.
  virtual wxArrayString IndexTargetFolders() const { return wxArrayString(); }

  // For FinishIndex: moves the batch's index file (or a companion)
  // `source` to `target`, or removes it with an empty target; into an
  // error tree (`errorTree`) an earlier file at `target` is set aside
  // first. The file IndexPath names goes only while it is the file read.
  // Changed: it stays where it is for a later pass, as it is no longer the
  // file read (with an INFO event), or as the batch's end was cut short
  // (CutShort, told by the end).
  CaptureFiles::Placement MoveIndexFile(ICaptureBatch* batch, const wxString& source, const wxString& target,
                                        bool errorTree);
  // Removes the folder levels below the output, error and backup folders
  // that the batch's documents have and that did not stand before it,
  // deepest first, each while empty. Every end of a batch calls it.
  void RemoveMadeLevels(ICaptureBatch* batch);

  // The index folders of an index engine (Capture-XML, Kofax).
  struct IndexFolders {
    wxString source;
    wxString spool;
    wxString error;
    wxString output;
    // Where index files go at the end of a batch: output, error.
    wxArrayString Targets() const;
  };
  // An index engine's folders at its worker start: the index folders,
  // returned, and the document folders (SetDocumentFolders); all of them,
  // the index backup folder too, are the engine's trees.
  IndexFolders TakeFolders(const IndexEngineSettings& settings);

  // Sets the four document folders, names them the engine's trees (and
  // forgets the trees named before) and makes the task template from
  // them. Controlling thread, while no worker runs.
  void SetDocumentFolders(const wxString& source, const wxString& output, const wxString& error,
                          const wxString& backup);
  // The output folder is the input folder (the same folder by identity).
  bool IsOutputSource() const;

  // The engine is stopped, or a stop was asked.
  bool IsStopping();
  // True (and the batch's end marked cut short) when a placement or copy
  // failed because the stop (RoadStop) ended its copy, or after a folder
  // sync of the batch's end failed (what it placed may not be on disk, and
  // was taken back): nothing more is done or told, and the batch's record
  // stays for the next start's or pass's recovery, which ends the batch
  // from what it finds.
  bool CutShort();

  // The DEBUG trace "entering <engine class>::<operation>".
  void Trace(const char* operation) const;

  // CBaseEngine: the document being signed is still the file opened (and,
  // signed over itself, its folder still the one reached from the
  // output's root without a link).
  bool SourceUnchanged(CTaskDescriptor* task) override;
  // CBaseEngine: the "move" mode moves the document opened, into its
  // destination's folder opened below the trees.
  bool MoveSource(TaskDocumentDescriptor* document, const wxString& destination) override;
  // CBaseEngine: what the road places for the document being signed is
  // its attempt's, to take back when the document is not stored.
  void NotePlaced(const wxString& destination, const Tollomar::TreeFolder& folder, const std::string& name,
                  const FileIdentity& placed) override;

  // Claims `folder`, where the files that start batches arrive, for this
  // service instance (ClaimInputFolder), so that two instances never take
  // the same batch. Controlling thread, while no worker runs.
  bool ClaimInput(const wxString& folder);
  // Ends the claim. Controlling thread, once the worker has ended.
  void ReleaseInput() { m_inputLock.Release(); }

  // --- The workers -------------------------------------------------------------------------
  // Takes the engine's workers over, in the order they run (the first
  // starts first, and ends first), and starts them: 1, or 6 when one
  // cannot start (then none runs). Controlling thread, after EndWorkers.
  int RunWorkers(std::vector<WorkerThread*> workers);
  // Stops, joins and drops the workers, in order. Controlling thread; the
  // engine's destructor calls it while the engine is whole.
  void EndWorkers();
  // Wakes the worker at `index` when there is one. Any thread.
  void WakeWorker(size_t index);

 private:
  enum class ReviewAnswer { Confirmed, Refused, Stopped };
  // A SignDocument result meaning a stop cut the document short.
  static const int kStopped = -1;

  // CCaptureBatchProcess.cpp
  // Decide's result when the decision is on disk and the batch goes on.
  static const int kDecided = -2;
  // Writes the decision: kDecided once it is on disk; else the batch's end
  // (rolled back when it was not written, left as it stands when it may
  // be on disk).
  int Decide(ICaptureBatch* batch, int decision);
  int EndRolledBack(ICaptureBatch* batch, int passed);
  int EndRejected(ICaptureBatch* batch, bool applyStopAfterIndex);
  int EndStored(ICaptureBatch* batch);
  void StopAfterIndex();
  void WaitWhilePaused();
  ReviewAnswer AskOperator(ICaptureBatch* batch, ICaptureDocument* document, int index);
  // An image whose conversion would write its PDF over a file already
  // there (another document's).
  bool WouldConvertOntoAFile(const wxString& path) const;
  void SampleCaptureXml(ICaptureBatch* batch, const std::vector<ICaptureDocument*>& documents);
  void SampleKodak(ICaptureBatch* batch, const std::vector<ICaptureDocument*>& documents);
  void SampleKofax(ICaptureBatch* batch, const std::vector<ICaptureDocument*>& documents);
  void ReportSample(ICaptureBatch* batch, int count, int base);

  // CCaptureBatchFinish.cpp
  // BackupDocument of the document found at `place` (any regular file
  // when the place records none).
  int BackupDocument(const wxString& path, const CaptureSource::Place& place);
  // Records every document's attempt and the dated names of its earlier
  // files, writes the journal, then sets the earlier files aside; false
  // (nothing set aside) when the journal could not be written.
  bool BeginRecord(ICaptureBatch* batch);
  CaptureAttempt RecordAttempt(const wxString& path, bool inPlace);
  // Plans dated names for an earlier batch's files at the places the
  // attempt may write outside the input folder (EarlierFiles::Plan); a
  // place that cannot be looked at refuses the document (with an event).
  void PlanEarlier(CaptureAttempt& attempt);
  // Sets the planned files aside; false (with an event, the document
  // refused, those set aside back) when one stays.
  bool SetAsideEarlier(CaptureAttempt& attempt);
  // Writes m_record into JournalFolder() (TreeFolder::WriteRecordIn).
  Tollomar::RecordWrite WriteRecord();
  // The entry at `path` now: below the input folder through its
  // descriptor, elsewhere in its folder opened below its tree.
  FileIdentity EntryAt(const wxString& path);
  // Opens the folder of `path` below its tree; an ERROR event with the
  // reason when it is not the tree's folder (ReportFolderNotPlaced).
  bool PlacementFolder(const wxString& path, Tollomar::TreeFolder* folder, std::string* name);
  // The input folder, opened when it is not.
  CaptureSource& Source();
  // Where the attempt's document was found: its folder and (unless it is
  // signed in place, and so changed by design) the document; while
  // recovering, without its change time (FileIdentity::Renamed).
  CaptureSource::Place Recorded(const CaptureAttempt& attempt) const;
  // JournalFolder() + the record's name; empty without a folder.
  wxString JournalFile() const;
  // Whether the document at `path` is one of the service's files or one of
  // the engine's records (IsRecordName) in JournalFolder(), by any name
  // that reaches that folder.
  bool IsOwnDocument(const wxString& path);
  // The attempt of the document at `index`: the batch record's, or one
  // recorded now for a step called outside ProcessBatch.
  CaptureAttempt& AttemptOf(ICaptureBatch* batch, int index);
  // Records the decision (Written also when no record is kept).
  Tollomar::RecordWrite WriteDecision(int decision);
  void EndRecord();
  // The end of the record in memory only: its file stays for the next
  // start's recovery.
  void LeaveRecord();
  // The end of a batch whose end was cut short (CutShort), or whose
  // decision's record may not be on disk: told, the record left
  // (LeaveRecord) for the recovery; BATCH_ROLLED_BACK.
  int LeftForRecovery();
  // Tells that the batch of m_record is left until its record and its
  // end are on disk (once, until that record is gone).
  void TellLeftNotOnDisk();
  // A record left while the engine runs: its batch is completed now
  // (RecoverUnfinishedBatch), told once however often that is tried.
  void RetryLeftRecord();
  void StoreDocument(CaptureAttempt& attempt, const CaptureDocumentState& state);
  // A failed or rejected document: what it wrote goes, the document (or
  // the original the road moved into the output) to the error tree. True
  // when it lies there now. `displaced`: the document, opened, whose move
  // found its name taken by a newer file on the way back (it waits under
  // a removal name and is placed from there).
  bool FailDocument(CaptureAttempt& attempt, int failureText, Tollomar::OpenedFile* displaced = nullptr);
  void UndoDocument(CaptureAttempt& attempt);
  // Removes what the attempt wrote, but never the document itself nor
  // its backup.
  void RemoveWritten(const CaptureAttempt& attempt);
  // Puts what SetAsideEarlier set aside back where nothing stands now
  // (EarlierFiles::PutBack from the record); the backup's only with
  // `withBackup` or when its name is free.
  void RestoreEarlier(const CaptureAttempt& attempt, bool withBackup);
  // Removes a stored document's source while it is the file recorded.
  void RemoveSource(const CaptureAttempt& attempt);
  // Places the opened document (the source, or the original the road
  // moved into the output) into the error tree, an earlier file there set
  // aside.
  bool ToErrorTree(const CaptureAttempt& attempt, Tollomar::OpenedFile& document, int failureText);
  // Removes a file the attempt wrote at `path` when it is not `before`
  // (nor the document, nor an earlier file of the record).
  void RemoveIfNew(const CaptureAttempt& attempt, const wxString& path, const FileIdentity& before);
  void Outcome(CaptureAttempt& attempt, const CaptureDocumentState& state, int signatureType);

  // CCaptureBatchRecovery.cpp
  void RecoverBatch(CaptureJournal& journal);
  // Carries the record's paths over to the document folders as configured
  // now, for each folder that is no longer where the record saw it.
  void CarryOver(CaptureJournal& journal);
  // The batch is held by a kept record that still lies where it was kept.
  bool HeldByKeptRecord(ICaptureBatch* batch);

  // CCaptureBatchIndex.cpp
  // A batch of a known index file whose file is no longer the one read.
  bool IndexChanged(ICaptureBatch* batch) const;
  // After a stored batch whose index file stayed (changed, or not
  // placed): its stored documents, for the next pass of that index file.
  void KeepStoredDocuments(ICaptureBatch* batch);
  // Marks the attempts of documents an earlier pass of the same index
  // file stored.
  void MarkStoredBefore(ICaptureBatch* batch);
  // What a batch that could not be placed depends on (UnplacedBatches),
  // as it is now.
  UnplacedBatches::Situation SituationOf(ICaptureBatch* batch);
  // True (silently) when the batch could not be placed before and nothing
  // of its situation changed since.
  bool StillUnplaced(ICaptureBatch* batch);
  // After a stored, rejected or refused batch: whether its index file
  // could not be placed, remembered with its situation (one WARNING).
  void NoteUnplaced(ICaptureBatch* batch);
  // The folder levels of the batch's documents below the output, error
  // and backup folders.
  std::set<wxString> BatchLevels(ICaptureBatch* batch) const;

  const CapturePolicy& m_policy;
  // The engine's own logger ("Tollomar.<engine class>").
  log4cxx::LoggerPtr m_logger;
  wxString m_docSrcDir;
  wxString m_docOutDir;
  wxString m_docErrDir;
  wxString m_docBkupDir;
  std::unique_ptr<CTaskDescriptor> m_taskTemplate;
  Tollomar::InputRootLock m_inputLock;
  // ListIndexFiles told that the claim holds no descriptor (until it does).
  std::atomic<bool> m_unclaimedTold{false};
  // The service home's record of the names the service made in the
  // folders (removal names), from Start on.
  std::shared_ptr<Tollomar::OwnEntries> m_ownEntries;

  // Guards m_workers (the slots, not the workers).
  std::mutex m_workerMutex;
  std::vector<std::unique_ptr<WorkerThread>> m_workers;

  // The batch in progress (worker thread).
  CaptureSettings m_settings;
  CaptureJournal m_record;
  bool m_recording = false;
  ICaptureBatch* m_recordBatch = nullptr;
  // The journal file of m_record; empty when none is kept. The file as
  // written or read: the one removed at the end.
  wxString m_journalPath;
  FileIdentity m_journalFile;
  // Attempts of steps called outside ProcessBatch, by document.
  std::map<ICaptureDocument*, CaptureAttempt> m_looseAttempts;
  // The document input folder by descriptor, while a batch runs.
  CaptureSource m_source;
  // The document being signed (SourceUnchanged, MoveSource); null else.
  Tollomar::OpenedFile* m_current = nullptr;
  // It is signed over itself: its result goes only into its folder.
  bool m_currentInPlace = false;
  // Its attempt (NotePlaced); null else.
  CaptureAttempt* m_currentAttempt = nullptr;
  // Finishing a batch an earlier run left: sources gone were moved then.
  bool m_recovering = false;
  // A batch's record lies in JournalFolder() for the recovery (left by a
  // stop, or not known to be on disk): no other batch begins before it is
  // settled.
  bool m_recordLeft = false;
  // That its batch is left was told; the retries since that were left
  // again (quiet).
  bool m_leftTold = false;
  int m_leftRetries = 0;
  // The folder levels of the batch that stood before it.
  std::set<wxString> m_levelsBefore;
  // The batch's index file stayed in its folder because it changed.
  bool m_indexKept = false;
  // Why the batch's end was cut short (CutShort), if it was.
  enum class Cut { None, Stop, NotOnDisk };
  Cut m_cut = Cut::None;

  // Documents stored by a pass whose index file stayed (changed), by the
  // index file's path: the source and what its outputs were.
  struct StoredDocument {
    wxString source;
    std::map<wxString, FileIdentity> outputs;
  };
  std::map<wxString, std::vector<StoredDocument>> m_storedBefore;
  // Batches whose index file could not be placed, by its path.
  UnplacedBatches m_unplaced;
  // Damaged records kept in JournalFolder() and the batches they hold.
  // Made by RecoverUnfinishedBatch, read by ProcessBatch (the worker's
  // thread, or for KOFAX after RecoverOnce's lock).
  KeptRecordHolds m_holds;
};

#endif
