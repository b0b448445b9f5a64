// The engine of operation mode FILESTORE, the hot folder: one worker thread
// scans the input tree in batches, and each document is signed through the
// base's road and then stored in the output tree or rejected to the error
// tree, keeping its sub-path below each root.
//
// Life cycle (FilestoreEngine.cpp): Initialize checks the folder rules;
// Start opens the session and starts a new worker; Pause and Resume keep the
// worker in step with the base status; Stop waits for the document in
// progress and joins the worker (from the worker itself it only marks the
// engine stopped). The one-document road is FilestoreEngineDocument.cpp,
// placing results FilestoreEngineStore.cpp, the scan decisions
// FilestoreEngineScan.cpp, folder blocking FolderBlocks (held, with its
// forwarders in FilestoreEngineBlock.cpp) and the metafiles
// FilestoreEngineMeta.cpp.
//
// One instance per input tree: Initialize claims the tree (InputRootLock,
// a lock no depositor can take) before the first scan, and a second
// instance on the same tree, inside it or around it does not start. The
// tree is walked and
// every document opened relative to the root's descriptor without
// following links (FileSearch, OpenedFile); the document is read, backed
// up and signed from that one descriptor, and leaves the input tree only
// while its entry still names that very file, unchanged (device, inode,
// size, modification and change time). A file that another process holds open for
// writing is not taken (a read lease is refused then; where leases cannot
// be had, the timing rule of FileArrivalTracker alone decides).
//
// Placing: every placement, removal and set-aside in the output, error,
// backup and metafile trees (Trees(), named at the start) goes
// through a folder opened from its configured root without following a
// link (TreeFolder); a folder that is no longer the one checked (a link or
// no folder in its place) takes nothing, the event names it, and the
// document stays or goes to the error tree. Reads of placed files (a
// result stored before, another document's result) go the same way.
//
// A document pair is placed all or nothing: the earlier files at the
// document's places (its result in any form, its backup; not another
// document's result) are set aside under dated names before the attempt
// writes any of them (EarlierFiles), and recorded first when there are
// any (EarlierRecord, in the service home's state folder). The attempt's
// end settles them: behind a new result the earlier result goes whole (a
// resubmission replaces it), and the earlier backup when a new one was
// made; without one every earlier file is put back, the attempt's own
// files removed first. At Start the records an interrupted run left are settled:
// an earlier file goes back where its name is free, or where the
// interrupted attempt had not finished (its document still lies as it was
// taken: whatever stands at the name is set aside in turn); otherwise it
// stays under its dated name (the newer result keeps the name).
//
// Bytes the service owns: a document the service cannot hold a lease on
// (another user's file, without CAP_LEASE) may change under a writer's
// shared mapping without moving its times. It is signed from a private
// copy made when it is taken, backed up from that copy, and that copy is
// what is placed in the output or error tree; its own entry is then
// removed while it is still the file taken. The service's own documents
// are read from their descriptor and moved by rename.
//
// Files: a document's source leaves the input tree only once its result
// (signed output, or the document in the error tree) is in place. A source
// that cannot be removed after that is raised as an ERROR and left out of
// later scans while it stays unchanged. A document interrupted by a stop or
// by the session limit stays where it is for the next start. A document
// that changed or was replaced while it was signed is not placed: the
// attempt's files are removed, and the document is taken again later. A
// document with more than one link is copied into place, never renamed.
// A result never replaces one placed for another document, in the same
// pass (PlacementLedger) or earlier (ResultOfAnotherDocument): that
// document goes to the error tree. A failed
// attempt removes exactly the files it made (device and inode taken when
// they were made). A document that can be placed nowhere (output and
// error tree refuse it) counts as failed and is reported once per
// episode; its later attempts are silent until it is placed or changes.
//
// Documents that wait (FilestoreEngineWaiting.cpp): a remote signature
// whose trust service has not finished after the first step (the signer
// confirms in an app, a process runs) leaves the document untouched in
// the input tree. Its record (PendingDocument, "<work file>.pending" in
// the remote work directory of the service home, which a reboot keeps)
// names the document as it was then;
// every pass asks the trust service again, without review or backup, and
// stores the document once signed. It goes to the error tree when the
// service fails, cancels, asks for a TAN or has not finished
// kWaitingDeadlineSeconds after the first step; a document changed or
// removed meanwhile loses its waiting signature (and a changed one is
// signed anew). Start takes up the records a previous run left.
//
// Restart after a crash: results are placed first (a detached signature or
// time stamp, then the document moved beside it in one rename; a signed
// PDF by the road), the source is removed after. A source found with its
// result already in place is not signed again, its source is removed
// instead: the destination holds the same bytes beside a detached
// signature or time stamp that verifies over them, or, for a PDF, a PDF
// that begins with the source's bytes and whose signatures verify. Any
// other destination of the same name is replaced by a new signature.
//
// Ownership: the configuration and its hot-folder settings are the base's
// snapshot, borrowed. The engine owns its worker, its FolderBlocks (the
// DirectoryLock records), the claim on the input tree (from Initialize or
// Start to Stop), and its scan bookkeeping.
//
// Threads: life-cycle operations come from the core's caller; everything
// else runs on the worker thread, which alone touches the blocked folders
// and the scan bookkeeping (a new worker starts only after the previous one
// ended), and on its signing threads (SigningWorkers), which handle the documents
// of a batch side by side: each document on one thread from its start to
// its result, documents whose results could share a name on the same one.
// What they share (kept-out and stuck sources, folder creation, markers,
// the ledger) is locked; the state of an attempt is the thread's own.
#ifndef TOL_ENGINES_FILESTORE_FILESTOREENGINE_H
#define TOL_ENGINES_FILESTORE_FILESTOREENGINE_H

#include <log4cxx/logger.h>
#include <wx/string.h>

#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "engines/Filestore/FolderBlocks.h"
#include "engines/Filestore/PendingDocument.h"
#include "engines/Filestore/ScanNotices.h"
#include "engines/base/CBaseEngine.h"
#include "engines/base/EngineResult.h"
#include "engines/base/common/FileArrivalTracker.h"
#include "engines/base/common/ToldOnce.h"
#include "util/FileIdentity.h"
#include "util/FileSync.h"
#include "util/InputRootLock.h"
#include "util/OpenedFile.h"
#include "util/OwnEntries.h"
#include "util/PlacementLedger.h"

namespace Tollomar {
class EarlierFiles;
class FolderSyncOutcome;
class TreeFolder;
class UniqueFd;
}  // namespace Tollomar

class CFilestoreProperties;
class CRemoteSignTaskDescriptor;
class CTaskDescriptor;
class SignResultDescriptor;
class FilestoreWorkerThread;
class TaskDocumentDescriptor;

class FilestoreEngine : public CBaseEngine {
 public:
  // Results of SignDocument.
  enum DocumentResult {
    DOCUMENT_HANDLED = Tollomar::EngineResult::kDone,
    // The remote signature waits for the trust service; the document stays
    // where it is and counts in no batch figure.
    DOCUMENT_WAITING = Tollomar::EngineResult::kWaiting,
    DOCUMENT_NOT_RUNNING = Tollomar::EngineResult::kNotRunning,
    DOCUMENT_FAILED = Tollomar::EngineResult::kDocumentFailed,
    DOCUMENT_REFUSED_BY_OPERATOR = Tollomar::EngineResult::kDocumentRefused
  };

  // Seeds the review's pseudo-random generator from the clock.
  FilestoreEngine();
  // Joins the worker (stopping it first); the core stops the engine before.
  ~FilestoreEngine() override;

  using CBaseEngine::Sign;

  // --- ISignatureEngine --------------------------------------------------------
  // The base's Initialize, then the hot-folder settings, the folder rules
  // and the claim on the input tree: 1, 6 without hot-folder settings, 2
  // when a rule is broken (event 10094 after one event per rule) or
  // another instance holds the input tree (an ERROR naming it).
  int Initialize(TollomarCore* core) override;
  // Not offered: result 22, returns 6.
  int Sign(wxString file, SignResultDescriptor* result) override;
  // Removes the running markers, then the base's Cleanup; 1.
  int Cleanup() override;
  int Start() override;
  int Start(bool pinGiven) override;
  // The base's Start; on 1 a new worker is started.
  int Start(bool pinGiven, wxString pin) override;
  int Pause() override;
  int Resume() override;
  // Tells the worker and the base to stop, then waits for the document in
  // progress, joins the worker and gives up the claim on the input tree,
  // unless called on the worker's thread.
  int Stop() override;
  // Catalogue text 10175.
  wxString GetName() override;
  bool SupportsEnqueuing() override { return false; }

  // --- Folder rules and helpers --------------------------------------------------
  // One event per broken rule (module 4, ERROR); false when any broke. A
  // root that cannot be used is named with why (missing, no folder, no
  // access). The output, error and backup roots are compared with the input
  // root and with each other as canonical paths, and none may lie inside
  // the input tree.
  bool CheckPaths();
  // Makes the folder levels of `offset` below `base` (MakeOffsetLevels),
  // one signing thread at a time.
  bool CheckPath(wxString base, wxString offset);
  // The empty markers ".running.in" and ".running.out" in the input and
  // output roots. They stand while a document is on the road: from the
  // first document of a batch to the batch's end, or around one document
  // handled outside a batch. A marker is the file the exclusive create
  // made (recorded in the service home's OwnEntries): DeleteRunning
  // removes only that file, and only while the name still holds it; a file
  // of that name that someone else made is never touched. A marker it could
  // not remove stays known and goes at the next pass (BeginScanPass) that
  // finds no document on the road and the record usable.
  void CreateRunning();
  void DeleteRunning();
  // Opens the service home's record of own entries, ties the input and
  // output roots to it and removes markers a killed run left; at Start.
  void TrackOwnEntries();

  // --- Worker services (worker thread) -------------------------------------------
  // The road of one document; see DocumentResult. `signingResult` gets the
  // signing result (21 skipped, 22 failed, or the road's), `reviewed` is
  // set when the document was sampled for review.
  int SignDocument(wxString document, wxString batch, int batchSize, int batchIndex, int& signingResult,
                   bool& reviewed);
  // Review sampling; false when the operator refused the document.
  bool ReviewDocument(wxString document, wxString batch, int batchSize, int batchIndex, bool& reviewed);
  // Whether the operator's viewer may open the document under review: only
  // a document type configured to open whose extension (of the file name)
  // is a viewable document's; and whether it is opened at once (automatic
  // opening on).
  static void ReviewOpenFlags(const CFilestoreProperties* properties, const wxString& document, bool* mayOpen,
                              bool* openNow);
  // A new task (the caller's) whose document record knows the four roots.
  CTaskDescriptor* PrepareTaskDescriptor() const;
  // Raises event 10340; the running markers stand from the batch's first
  // document to EndSigningBatch.
  void StartSigningBatch(wxString batch, int count);
  // How many threads sign the documents of a batch: 1 for a key on a card,
  // with remote signing, operator review or a document limit on the
  // session; otherwise TOLLOMAR_SIGNING_WORKERS when set (1 to 64), or the
  // number of cores, at most eight (another value of the setting is
  // ignored with a WARNING event that says so).
  virtual int SigningWorkers();
  // Events 10128 (`signed`: the documents signed into the output tree,
  // and the failed ones), 10130 and 10129. Documents a stop or a pause
  // left untouched count as skipped, not as failed.
  void EndSigningBatch(wxString batch, int signedCount, int embedded, int detached, int failed, int skipped,
                       int confirmed);

  // The skip test of the scanner: true leaves the file out of the batch.
  // Always skipped: ".params", work files of the roads ("*.processing",
  // "*.sigprep"), side files of remote preparations ("*.pam") and hidden
  // temporaries; with metafiles in use, the metafiles. With an engine:
  // sources kept out after a failed removal, files not yet complete
  // (changed since the previous pass and modified within the poll
  // interval), and files the service user may not read and write or
  // whose folder it may not write; files named like work files and files
  // not ours to write are reported once until they change. A file
  // taken is remembered as listed, and SignDocument takes it only while
  // it is still that file.
  static bool IsSkipFile(wxString folder, wxString name, FilestoreEngine* engine);
  // The same for an entry the scanner has already looked at (FileSearch).
  static bool IsSkipEntry(wxString folder, wxString name, const FileIdentity& file, FilestoreEngine* engine);
  // Called by the worker at the start of every pass.
  void BeginScanPass();
  // The input root's descriptor (the claim's), -1 before Initialize.
  int InputRootFd() const { return m_rootLock.fd(); }
  // Receives what the scanner leaves out unseen.
  FileSearch::Observer* ScanObserver() { return &m_notices; }

  // Folder blocking by transfer semaphores (events 10169, 10170): the
  // engine's FolderBlocks, below the configured input and output roots;
  // false without hot-folder settings.
  bool CheckBlockStatus(wxString folder);
  // Forwarders to FolderBlocks (IsLocked, Lock, Unlock, ReportEngineBlocked).
  bool IsAlreadyLocked(wxString folder);
  void SetDirLock(wxString folder);
  void RemoveDirLock(wxString folder);
  void ReportEngineBlocked();

  // Reads the document's metafile (or its folder's ".params") into the
  // task's reason and location; 0.
  int ProcessMetaData(CTaskDescriptor* task);

  // --- Placing results (worker thread) ---------------------------------------------
  // Where a document ended after Store or Reject.
  enum class Outcome {
    Stored,    // in the output tree
    Rejected,  // in the error tree
    Stuck,     // nowhere could take it: still in the input tree
    Changed,   // it changed or was replaced: not placed, taken again later
    Stopped,   // a stop cut a copy of its placement short: left for the next start
    NotOnDisk  // a folder sync of its placement failed: left for the next pass
  };
  // Copies the opened document into the backup tree when backups are
  // enabled.
  void Backup(CTaskDescriptor* task, Tollomar::OpenedFile& document);
  // After a signed road: places the document beside a separate signature
  // file, then removes the input (document, metafile). A depositor's own
  // files beside it (say "<document>.pam") stay. A document that cannot
  // join its signature goes to the error tree. `placedIn`, when it holds
  // a folder, is the one PlacedSignedOutput just found the result in: the
  // document's place when it is the destination's folder.
  Outcome Store(CTaskDescriptor* task, Tollomar::OpenedFile& document, Tollomar::TreeFolder* placedIn);
  // After a failed road: removes what the attempt made, moves the document
  // (and its metafile) into the error tree; a converted image goes there
  // together with the PDF made of it (`imageErrorFile`: the image's place
  // in the error tree).
  Outcome Reject(CTaskDescriptor* task, Tollomar::OpenedFile& document, const wxString& imageErrorFile);

  // --- Documents that wait (worker thread; FilestoreEngineWaiting.cpp) ---------------
  // How long after its first step a remote signature may wait (counted
  // from the start time in its record).
  static const int kWaitingDeadlineSeconds = 30 * 60;
  // Asks the trust service again for every waiting document. Called by the
  // worker at the start of every pass.
  void PollWaitingDocuments();
  // Whether the file at `path`, as `file` is now, is a waiting document.
  bool IsWaiting(const wxString& path, const FileIdentity& file) const;

  // The hot-folder settings (the snapshot's), null before Initialize.
  const CFilestoreProperties* GetProperties() const { return m_properties; }
  // Whether the file is a source kept out of scans after a failed removal
  // and still unchanged (a changed file is a new document: forgotten).
  bool IsKeptOut(const wxString& path, const FileIdentity& file);

 protected:
  // Starts the worker: PrepareRun, then replaces any previous worker. 1.
  // Tests that drive SignDocument themselves replace it.
  virtual int StartWorker();
  // Before the first pass of a run (no worker running): takes the
  // configured roots as the engine's copies and settles what an
  // interrupted run had set aside (PutBackEarlierFiles).
  void PrepareRun();
  // The output, error, backup and metafile trees.
  void PrepareTrees() override;
  // Claims the input tree for this instance (ClaimInputFolder); false
  // (with an ERROR) when another instance holds it, a tree inside it or
  // one it lies inside.
  bool ClaimInputTree();
  // Holds the success event of the road until the document is placed.
  void ReportSigned(const wxString& file, const wxString& message) override;
  // The signature mode "move": the opened document, as Store moves it.
  bool MoveSource(TaskDocumentDescriptor* document, const wxString& destination) override;
  // Whether the opened document is still the file that was read.
  bool SourceUnchanged(CTaskDescriptor* task) override;
  // Recognised by content, so that results placed before this version or
  // restored from a backup count too: the document's own place holds a
  // signature or time stamp that verifies over the document beside it
  // (whose name it extends), or the place of one of its results holds a
  // document with a signature or time stamp of its own beside it that
  // verifies over it. A newer version of the same document replaces its
  // own earlier result.
  bool ResultOfAnotherDocument(const wxString& destination) override;

 private:
  enum class Placement { NotPlaced, Moved, PlacedSourceKept, Changed };
  // The document a thread has on the road, and the success event held for it.
  struct Attempt {
    Attempt();
    ~Attempt();
    const FilestoreEngine* engine = nullptr;
    Tollomar::OpenedFile* current = nullptr;
    const CTaskDescriptor* task = nullptr;
    bool signedPending = false;
    wxString signedFile;
    wxString signedMessage;
    // The document itself went beside its result (one rename): it left the
    // input tree with that placement, whatever its sync decides.
    bool sourceMoved = false;
    // The private copy the document is signed from and placed as, for a
    // document the service holds no lease on; empty otherwise.
    wxString ownCopy;
    // Its sync, with a copy.
    Tollomar::FileSync* copySync = nullptr;
    // The places of the attempt's results and backup, the earlier files
    // set aside from them, and the record of those (empty for none).
    std::vector<wxString> places;
    std::unique_ptr<Tollomar::EarlierFiles> earlier;
    wxString earlierRecord;
    // The backup the attempt made, where, as it was made.
    wxString backupPath;
    FileIdentity backupMade;
    // A backup of the very bytes signed that an attempt cut short left at
    // the place: this attempt's backup, not set aside for a second copy.
    FileIdentity backupKept;
  };
  // The calling thread's attempt on this engine, or null.
  Attempt* CurrentAttempt() const;
  static Attempt*& AttemptOfThisThread();

  // FilestoreEngineDocument.cpp
  // Opens the listed document below the input root: Opened, or why not
  // (Own for one of the service's own files; Failed also for one that is
  // not ours to read and write).
  Tollomar::OpenedFile::OpenResult OpenDocument(const wxString& document, Tollomar::OpenedFile* opened);
  // Opens a file of the input tree named by its path (no scan identity,
  // no lease probe); false when it is not a regular file there.
  bool OpenInput(const wxString& path, Tollomar::OpenedFile* opened) const;
  // The attempt's result is given up: its files go, no success is told.
  void Discard(CTaskDescriptor* task);
  // After a Discard that a stop caused (the document stays as it was): the
  // attempt's backup goes too, so that the next attempt's copy does not
  // meet a full copy of this one. A document that changed keeps the backup
  // of the bytes it had, its only copy once replaced.
  void DropBackup();
  // The road's success event, told once its placement is on disk (after
  // the pass's deferred folder syncs, DeferredFolderSyncs::Then), as the
  // syncs `placed` watched decide: when one failed, an ERROR instead (the
  // source's removal waits for the same syncs and puts it back; a source
  // `moved` beside its result stays there, and the ERROR says so).
  void TellSigned(const wxString& file, const wxString& message,
                  const std::shared_ptr<const Tollomar::FolderSyncOutcome>& placed, bool moved);
  // Syncs the folder of the result a previous run left in place (soon,
  // with the pass's placements) before the source goes.
  void SyncStoredResult(CTaskDescriptor* task);
  // A stop (or the session's end) left the document where it is: told as
  // interrupted; DOCUMENT_NOT_RUNNING.
  int Interrupted(const wxString& document);
  // Whether the road put a new signed output (the document, its converted
  // PDF or a separate signature file) in place in this attempt; the folder
  // it lies in goes to `folder`.
  bool PlacedSignedOutput(CTaskDescriptor* task, Tollomar::TreeFolder* folder) const;
  // Episodes of documents that could be placed nowhere.
  bool IsStuck(const wxString& source, const FileIdentity& file) const;

  // FilestoreEngineStore.cpp
  // Opens the folder of `path` below the tree that holds it (no link
  // followed) and gives the entry's name; false, with the event naming
  // the folder, when it is outside the trees, replaced or unusable.
  bool OpenPlace(const wxString& path, Tollomar::TreeFolder* folder, std::string* name);
  // Places the opened file at `to` (OpenedFile::MoveTo; for a document on
  // a private copy, that copy, then its entry removed), records it in the
  // ledger; `replace` lets it replace an earlier file at `to`.
  // `stored`: the document's result is one the next start recognises
  // (FindStoredResult), so its entry may go at the pass's end
  // (RemoveDocument's `keptReport`).
  Placement PlaceDocument(Tollomar::OpenedFile& file, const wxString& to, bool replace);
  Placement PlaceDocumentIn(Tollomar::OpenedFile& file, Tollomar::TreeFolder& folder, const std::string& name,
                            const wxString& to, bool replace, bool stored = false);
  // PlaceDocument into the error tree. A file already at `to` is the only
  // copy of an earlier failed document: it is set aside first (SetAside),
  // and when that fails nothing is placed.
  Placement PlaceDocumentInErrorTree(Tollomar::OpenedFile& file, const wxString& to);
  // Moves a work file of the service (the PDF of a converted image) into
  // the error tree.
  void PlaceWorkFileInErrorTree(const wxString& from, const wxString& to);
  // A document under the removal name `hidden` (a scan found it) whose
  // name a newer document holds: removed when its result is in place
  // (FindStoredResult: a kill came before its removal's end), else into
  // the error tree, with the ERROR that says why; told once while it stays.
  void PlaceDisplaced(const wxString& hidden);
  // The regular file at `path` in a configured tree, opened for reading
  // through the one opener (its folder opened from its root, no link
  // followed, never one of the service's files) and held: what is checked
  // of it is read from that descriptor, never from `path` again. Holds
  // nothing when there is none.
  Tollomar::HeldFile OpenPlacedFile(const wxString& path) const;
  // The places the attempt of `task` may write: its result in any form
  // (the document, its signature, time-stamp and enveloping files, the PDF
  // of a converted image) and its backup.
  std::vector<wxString> PlacesOf(CTaskDescriptor* task) const;
  // Before the attempt writes anything: the earlier files at its places,
  // save those that belong to another document's result, set aside and
  // recorded (see the class comment). False, with nothing set aside, when
  // that cannot be done: the document stays.
  bool SetAsideEarlier(CTaskDescriptor* task, Tollomar::OpenedFile& document);
  // Removes the attempt's files (a failed attempt's), and settles.
  void AbandonAttemptFiles();
  // Settles the attempt's earlier files (see the class comment) and
  // removes their record once they are. Repeatable.
  void SettleEarlier();
  // At Start: settles the records an interrupted run left.
  void PutBackEarlierFiles();
  // Removes the opened document after its result is in place: Stored when
  // it is gone, Changed when its entry no longer names it, Stuck when it
  // cannot be removed (for the caller to report). With `keptReport`, for
  // a document whose stored result the next start recognises, the file
  // itself goes at the pass's end; should that fail, `keptReport` is
  // reported kept then (ReportKept).
  Outcome RemoveDocument(Tollomar::OpenedFile& document, const wxString& keptReport = wxString());
  // Whether FindStoredResult finds the task's result at the next start: a
  // detached signature or time stamp, or a signed PDF; not an enveloping
  // signature, a signed image or a converted one.
  static bool StoredResultKnown(const CTaskDescriptor* task);
  // Moves the metafile of a stored or rejected document (to the metafile
  // folder, or the error root).
  void FinishInput(CTaskDescriptor* task, bool toErrorTree);
  // The metafile of the task's document and its target name; false when
  // there is none or its name would leave its folder.
  bool MetafileOf(CTaskDescriptor* task, wxString* metafile, wxString* targetName);
  void MoveMetafile(Tollomar::OpenedFile& metafile, const wxString& folder, const wxString& targetName,
                    bool announce);
  // Raises the failed removal of a source whose result is in place and
  // keeps the source out of later scans.
  void ReportKept(const wxString& source);
  // Keeps the file, as it is now, out of later scans.
  void KeepOut(const wxString& path);
  // Whether the backup place `backup` holds exactly the bytes the attempt
  // backs up (its private copy's, else the document's); `found` gets that
  // file.
  bool BackupHolds(const wxString& backup, Tollomar::OpenedFile& document, FileIdentity* found);

  // 12 or 13 when the destination already holds the signed result of this
  // very document (same content, valid signature); 0 otherwise.
  int FindStoredResult(CTaskDescriptor* task);
  bool VerifySeparate(const Tollomar::HeldFile& document, const Tollomar::HeldFile& signature);
  bool VerifyEmbedded(const Tollomar::HeldFile& document);
  // Whether the newest signature of `signedPdf` was made over exactly the
  // bytes of `source` (their length), as one revision appended to them.
  bool SignedAsItIs(const Tollomar::HeldFile& signedPdf, const Tollomar::HeldFile& source);
  // The task of the opened document, signed (or, with `waiting`, its
  // remote signature taken further) and placed; results as SignDocument's.
  int TakeDocument(const wxString& document, Tollomar::OpenedFile& opened, int& signingResult,
                   const PendingDocument* waiting);
  // `ownCopy`: the private copy the document is signed from and placed
  // as (see the class comment), empty for none; `copySync` its sync
  // (null without a copy).
  int SignDocumentTask(CTaskDescriptor* task, Tollomar::OpenedFile& document, const wxString& ownCopy,
                       Tollomar::FileSync* copySync, int& signingResult, const PendingDocument* waiting);
  // The road and the placing of one document; `signingResult` as for
  // SignDocument. With `waiting` the road is the later step of that
  // remote signature, without review or backup.
  int RunAttempt(CTaskDescriptor* task, Tollomar::OpenedFile& document, int& signingResult,
                 const PendingDocument* waiting);

  // FilestoreEngineWaiting.cpp
  // At Start: the records in the remote work directory. One that fits a
  // document (unchanged, below the input root) and the configured dialect
  // and still has its prepared document is taken up; the others go with
  // their files (a WARNING when only the prepared document is missing: the
  // document is signed anew).
  void LoadWaitingDocuments();
  // At Start: a WARNING when the configured remote signatures need TANs.
  void WarnAboutTans();
  // Records the document whose remote signature waits after its first
  // step (event 10485); false when the record could not be written.
  bool StartWaiting(CTaskDescriptor* task, const Tollomar::OpenedFile& document,
                    const CRemoteSignTaskDescriptor& remoteTask, const SignResultDescriptor& result);
  // Whether the waiting signature has passed its deadline.
  static bool Overdue(const PendingDocument& waiting);
  // The later step of a waiting signature.
  static void ResumeRemoteTask(const PendingDocument& waiting, CRemoteSignTaskDescriptor* remoteTask);
  // Removes the record of `source` with the files of its signature; with
  // `why`, an INFO event says why.
  void ForgetWaiting(const wxString& source, const wxString& why = wxString());
  int ConfiguredConnectorType() const;

  static log4cxx::LoggerPtr logger;

  const CFilestoreProperties* m_properties = nullptr;
  // The roots, copied before the worker starts and unchanged while it
  // runs; signing threads only copy them (converting a shared wxString
  // writes its cached narrow form), or read the input root's bytes.
  wxString m_inputDir;
  wxString m_outputDir;
  wxString m_errorDir;
  wxString m_backupDir;
  std::string m_inputRootBytes;
  // Where the records of earlier files set aside lie (EarlierRecord);
  // empty when the service home has no state folder.
  wxString m_earlierFolder;
  // Guards the pointer (not the worker): Stop may come from two threads.
  std::mutex m_workerMutex;
  std::unique_ptr<FilestoreWorkerThread> m_worker;
  // The folders found blocked (worker thread).
  FolderBlocks m_blocks;

  // The claim on the input tree; its descriptor is the walk's root.
  Tollomar::InputRootLock m_rootLock;

  // Worker-thread bookkeeping.
  FileArrivalTracker m_arrivals;
  std::map<wxString, FileIdentity> m_keptOut;
  // Those of them kept while the own-entries record could not be used, and
  // its setbacks counted when the last one was.
  std::set<wxString> m_keptForRecord;
  uint64_t m_keptSetbacks = 0;
  // The files of this pass's listing as they were listed.
  std::map<wxString, FileIdentity> m_listed;
  // Documents that could be placed nowhere (or whose output folder could
  // not be made), as they were when that was told.
  ToldOnce<wxString> m_stuck;
  // Files of the service's own found in the input tree, by device and
  // inode as told (their content may change: a database, its -wal).
  ToldOnce<wxString> m_ownTold;
  // Documents whose remote signature waits, by source, with their work file.
  struct Waiting {
    PendingDocument record;
    wxString work;
  };
  std::map<wxString, Waiting> m_waiting;
  ScanNotices m_notices;
  Tollomar::PlacementLedger m_ledger;
  // Guards what the signing threads share: kept-out and stuck sources,
  // the markers and folder creation.
  mutable std::recursive_mutex m_sharedMutex;
  // A batch is open; the running markers stand.
  bool m_batchOpen = false;
  bool m_markersUp = false;
  // The markers this instance made (or took over from a killed run).
  FileIdentity m_runningIn;
  FileIdentity m_runningOut;
  // The service home's record of what the service made in the roots.
  std::shared_ptr<Tollomar::OwnEntries> m_ownEntries;
};

#endif
