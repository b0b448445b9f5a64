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
// FilestoreEngineScan.cpp, folder blocking FilestoreEngineBlock.cpp and the
// metafiles FilestoreEngineMeta.cpp.
//
// Files: a document's source leaves the input tree only once its result
// (signed output, or the document in the error tree) is in place. A source
// that cannot be removed after that is raised as an ERROR and left out of
// later scans while it stays unchanged. A document interrupted by a stop or
// by the session limit stays where it is for the next start.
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
// snapshot, borrowed. The engine owns its worker, its lock list with the
// DirectoryLock records, and its scan bookkeeping.
//
// Threads: life-cycle operations come from the core's caller; everything
// else runs on the worker thread, which alone touches the lock list and the
// scan bookkeeping (a new worker starts only after the previous one ended).
#ifndef TOL_ENGINES_FILESTORE_FILESTOREENGINE_H
#define TOL_ENGINES_FILESTORE_FILESTOREENGINE_H

#include <log4cxx/logger.h>
#include <wx/list.h>
#include <wx/string.h>

#include <map>
#include <memory>
#include <mutex>
#include <set>

#include "engines/CBaseEngine.h"
#include "engines/Filestore/FileArrivalTracker.h"
#include "engines/Filestore/FileIdentity.h"

class CFilestoreProperties;
class CTaskDescriptor;
class FilestoreWorkerThread;
class TaskDocumentDescriptor;

class FilestoreEngine : public CBaseEngine {
 public:
  // Results of SignDocument.
  enum DocumentResult {
    DOCUMENT_HANDLED = 1,
    DOCUMENT_NOT_RUNNING = 5,
    DOCUMENT_FAILED = 22,
    DOCUMENT_REFUSED_BY_OPERATOR = 23
  };

  // Seeds the review's pseudo-random generator from the clock.
  FilestoreEngine();
  // Joins the worker (stopping it first); the core stops the engine before.
  ~FilestoreEngine() override;

  using CBaseEngine::Sign;

  // --- ISignatureEngine --------------------------------------------------------
  // The base's Initialize, then the hot-folder settings and the folder
  // rules: 1, 6 without hot-folder settings, 2 when a rule is broken
  // (event 10094 after one event per rule).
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
  // progress and joins the worker, unless called on the worker's thread.
  int Stop() override;
  // Catalogue text 10175.
  wxString GetName() override;
  bool SupportsEnqueuing() override { return false; }

  // --- Folder rules and helpers --------------------------------------------------
  // One event per broken rule (module 4, ERROR); false when any broke. The
  // output, error and backup roots are compared with the input root and
  // with each other as canonical paths, and none may lie inside the input
  // tree.
  bool CheckPaths();
  bool ExistsDir(wxString path);
  bool IsDirWritable(wxString path);
  // Creates the folder levels of `offset` (e.g. "/a/b/") below `base`,
  // shortest first (events 10114 / 10113); false at the first level that
  // cannot be made.
  bool CheckPath(wxString base, wxString offset);
  // The empty markers ".running.in" and ".running.out" in the input and
  // output roots; an existing marker is left alone.
  void CreateRunning();
  void DeleteRunning();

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
  void StartSigningBatch(wxString batch, int count);
  void EndSigningBatch(wxString batch, int handled, int embedded, int detached, int failed, int skipped,
                       int confirmed);

  // The skip test of the scanner: true leaves the file out of the batch.
  // Always skipped: ".params", work files of the roads ("*.processing",
  // "*.sigprep"), side files of remote preparations ("*.pam") and hidden
  // temporaries; with metafiles in use, the metafiles. With an engine:
  // sources kept out after a failed removal, and files not yet complete
  // (changed since the previous pass and modified within the poll
  // interval).
  static bool IsSkipFile(wxString folder, wxString name, FilestoreEngine* engine);
  // Called by the worker at the start of every pass.
  void BeginScanPass();

  // Folder blocking by transfer semaphores (events 10169, 10170).
  bool CheckBlockStatus(wxString folder);
  bool IsAlreadyLocked(wxString folder);
  void SetDirLock(wxString folder);
  void RemoveDirLock(wxString folder);
  // Event 10171; nothing calls it.
  void ReportEngineBlocked();

  // Reads the document's metafile (or its folder's ".params") into the
  // task's reason and location; 0.
  int ProcessMetaData(CTaskDescriptor* task);

  // --- Placing results (worker thread) ---------------------------------------------
  // What existed at the places a signing attempt may write, taken before
  // the attempt, so that a failed attempt removes only what it made.
  struct OutputSnapshot {
    std::map<wxString, FileIdentity> before;
  };
  OutputSnapshot TakeOutputSnapshot(CTaskDescriptor* task) const;
  // Copies the source into the backup tree when backups are enabled.
  void Backup(CTaskDescriptor* task);
  // After a signed road: places the document beside a separate signature
  // file, then removes the input (source, origin image, ".pam", metafile).
  void Store(CTaskDescriptor* task, const OutputSnapshot& snapshot);
  // After a failed road: removes what the attempt wrote, moves the document
  // (and its metafile) into the error tree.
  void Reject(CTaskDescriptor* task, const OutputSnapshot& snapshot);

  // The hot-folder settings (the snapshot's), null before Initialize.
  const CFilestoreProperties* GetProperties() const { return m_properties; }
  // Whether the file is a source kept out of scans after a failed removal
  // and still unchanged (a changed file is a new document: forgotten).
  bool IsKeptOut(const wxString& path, const FileIdentity& file);

 protected:
  // Starts the worker: copies the roots, replaces any previous worker. 1.
  // Tests that drive SignDocument themselves replace it.
  virtual int StartWorker();
  // Takes the configured roots as the engine's copies.
  void CopyRoots();

 private:
  enum class Placement { NotPlaced, Moved, PlacedSourceKept };

  // FilestoreEngineStore.cpp
  // Renames `from` to `to`; when that fails, copies (atomically) and
  // removes the source.
  Placement PlaceFile(const wxString& from, const wxString& to);
  // PlaceFile into the error tree. A file already at `to` is the only copy
  // of an earlier failed document: it is renamed aside first
  // ("<stem>.<yyyymmdd-hhmmss>[-n].<ext>"), and when that fails nothing is
  // placed.
  Placement PlaceInErrorTree(const wxString& from, const wxString& to);
  // Removes, among the snapshot's paths, the files that are new or changed.
  void RemoveAttemptOutputs(const OutputSnapshot& snapshot);
  // Whether an output of the snapshot is new or changed since it was taken.
  static bool OutputChanged(const OutputSnapshot& snapshot);
  // Removes the source after its result is in place; a failure is raised
  // and keeps the source out of later scans.
  void RemoveSource(const wxString& source);
  // Removes the input-side rest of a stored document: origin image, ".pam"
  // side file, metafile (to the metafile folder, or `errorRoot`).
  void FinishInput(CTaskDescriptor* task, bool toErrorTree);
  // The metafile of the task's document and its target name; false when
  // there is none or its name would leave its folder.
  bool MetafileOf(CTaskDescriptor* task, wxString* metafile, wxString* targetName);
  void MoveMetafile(const wxString& metafile, const wxString& folder, const wxString& targetName,
                    bool announce);
  // Removes the atomic writer's stale temporaries of `folder` once per
  // start of the worker.
  void SweepOnce(const wxString& folder);
  // Raises the failed removal of a source whose result is in place and
  // keeps the source out of later scans.
  void ReportKept(const wxString& source);
  // Keeps the file, as it is now, out of later scans.
  void KeepOut(const wxString& path);

  // FilestoreEngineDocument.cpp
  // 12 or 13 when the destination already holds the signed result of this
  // very document (same content, valid signature); 0 otherwise.
  int FindStoredResult(CTaskDescriptor* task);
  bool VerifySeparate(const wxString& document, const wxString& signature);
  bool VerifyEmbedded(const wxString& document);
  int SignDocumentTask(CTaskDescriptor* task, int& signingResult);

  static log4cxx::LoggerPtr logger;

  const CFilestoreProperties* m_properties = nullptr;
  wxString m_inputDir;
  wxString m_outputDir;
  wxString m_errorDir;
  wxString m_backupDir;
  // Guards the pointer (not the worker): Stop may come from two threads.
  std::mutex m_workerMutex;
  std::unique_ptr<FilestoreWorkerThread> m_worker;
  wxList* m_lockList = nullptr;

  // Worker-thread bookkeeping.
  FileArrivalTracker m_arrivals;
  std::map<wxString, FileIdentity> m_keptOut;
  std::set<wxString> m_swept;
};

#endif
