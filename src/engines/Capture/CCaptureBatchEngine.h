// The batch processing of the capture engines (Capture-XML, Kodak, Kofax),
// built once: one batch of documents that an index file announced is
// announced, sampled for operator review, backed up, optionally reviewed
// as a whole, signed document by document through the base's signing
// road, and then stored, rejected or rolled back as a whole by the error
// strategy (0 rejects at the first failed document; any other value goes
// on and stores, the failed documents going to the error folder). Each
// engine derives from this class, gives its row of CapturePolicy and the
// hooks below, and its own members call these steps under their own names.
//
// Files (CCaptureBatchFinish.cpp): before the first backup every document
// is checked to lie in the document input folder (else it is failed and
// never touched) and what stands at every place its attempt may write is
// recorded; reject, rollback and a failed document's store remove only
// what is new or changed since. A document's source leaves the input
// folder only once its result (signed output, or the document in the
// error tree) is in place; a document the road moved into the output
// (MOVE) goes to the error tree or back, never away. The folder levels of
// a document's offset are made below the output, error and backup folders
// before use. With the output folder being the input folder (the same
// folder, by identity) a rollback restores the source from its backup.
//
// Crash safety (CCaptureBatchRecovery.cpp): the batch's record (journal)
// lies in JournalFolder() from before the first backup to the end of the
// batch; with the decision and the outcomes from before the first source
// is moved. RecoverUnfinishedBatch rolls back a batch without decision and
// completes one with a decision; every step can be repeated.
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
// and then only marks the engine stopped. Nothing here takes a lock of its
// own.
#ifndef TOL_ENGINES_CAPTURE_CCAPTUREBATCHENGINE_H
#define TOL_ENGINES_CAPTURE_CCAPTUREBATCHENGINE_H

#include <log4cxx/logger.h>
#include <wx/arrstr.h>
#include <wx/string.h>

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <tuple>
#include <vector>

#include "engines/CBaseEngine.h"
#include "engines/Capture/CaptureBatch.h"
#include "engines/Capture/CaptureJournal.h"
#include "engines/Capture/CapturePolicy.h"
#include "util/InputRootLock.h"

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
  // Results of SignDocument besides those of the signing road.
  enum DocumentResult { DOCUMENT_SIGNED = 1, DOCUMENT_LOCKED = 4, DOCUMENT_FAILED = 22, DOCUMENT_REFUSED = 23 };

  // `policy` is one of CapturePolicy's rows (static).
  explicit CCaptureBatchEngine(const CapturePolicy& policy);
  ~CCaptureBatchEngine() override;

  const CapturePolicy& Policy() const { return m_policy; }

  // --- The batch (worker thread) ---------------------------------------------------------
  // One batch from its start event to its end; returns a BatchResult. The
  // batch stays the caller's; only its documents' state changes.
  int ProcessBatch(ICaptureBatch* batch);
  // Event 10340 (module 1) with the index file as file.
  void StartSigningBatch(wxString indexFile, wxString batchName, int batchSize);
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
  // Copies one file into the backup folder below its offset; 1 copied,
  // 0 not (event 10163 or 10087), 2 backups off.
  int BackupDocument(wxString path);
  // The index files (IndexFiles) to document backup folder + "/" + name.
  int BackupIndex(ICaptureBatch* batch);
  void StoreBatch(ICaptureBatch* batch);
  void RejectBatch(ICaptureBatch* batch);
  void RollbackBatch(ICaptureBatch* batch);

  // Makes the folder levels that `offset` names below `base` ("/a/b/"
  // makes base/a and base/a/b; a name without "/" is one level), events
  // 10114 and 10113; false at the first level that cannot be made. An
  // empty offset gives true.
  bool CheckPath(wxString base, wxString offset);

  // Finishes the batch that an earlier run left unfinished, if any.
  // Worker thread, before its first scan.
  void RecoverUnfinishedBatch();

  wxString GetDocSrcDir() const { return m_docSrcDir; }
  wxString GetDocOutDir() const { return m_docOutDir; }
  wxString GetDocErrDir() const { return m_docErrDir; }
  wxString GetDocBkupDir() const { return m_docBkupDir; }
  // The descriptor of the folder ClaimInput claimed (the worker lists it
  // from there); -1 without a claim.
  int InputFd() const { return m_inputLock.fd(); }

 protected:
  // --- Hooks of the engines -------------------------------------------------------------------
  // The settings for the batch about to start.
  virtual CaptureSettings BatchSettings() const = 0;
  // Where the batch record lives; empty: nowhere (no crash safety).
  virtual wxString JournalFolder() const = 0;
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

  // Sets the four document folders and makes the task template from them.
  // Controlling thread, while no worker runs.
  void SetDocumentFolders(const wxString& source, const wxString& output, const wxString& error,
                          const wxString& backup);
  // The output folder is the input folder (the same folder by identity).
  bool IsOutputSource() const;
  // The engine's task template (null before SetDocumentFolders).
  CTaskDescriptor* GetTaskTemplate() const { return m_taskTemplate.get(); }

  // The engine is stopped, or a stop was asked.
  bool IsStopping();

  // Claims `folder`, where the files that start batches arrive, for this
  // service instance (ClaimInputFolder), so that two instances never take
  // the same batch. Controlling thread, while no worker runs.
  bool ClaimInput(const wxString& folder);
  // Ends the claim. Controlling thread, once the worker has ended.
  void ReleaseInput() { m_inputLock.Release(); }

  // --- Worker life cycle of the engines -------------------------------------------------------
  // The engine's workers are handed as the unique_ptr slots that hold
  // them, in the order they were made, with the mutex that guards those
  // slots. Controlling thread.

  // Start(bool, wxString): claims `input` again after a stop (when the
  // engine has its settings), starts the base and then the workers
  // (`startWorkers`, 1 on success); no session stays open without them.
  int StartWithWorkers(bool pinGiven, const wxString& pin, const std::optional<wxString>& input,
                       const std::function<int()>& startWorkers);

  // Takes the workers out of their slots and stops and joins them, in
  // order.
  template <class... Worker>
  void JoinWorkers(std::mutex& mutex, std::unique_ptr<Worker>&... slots) {
    std::tuple<std::unique_ptr<Worker>...> ended;
    {
      std::lock_guard<std::mutex> lock(mutex);
      ended = std::make_tuple(std::move(slots)...);
    }
    std::apply([](std::unique_ptr<Worker>&... workers) { (workers.reset(), ...); }, ended);
  }

  // Pauses the workers there are, then the base.
  template <class... Worker>
  int PauseWorkers(std::mutex& mutex, const std::unique_ptr<Worker>&... slots) {
    {
      std::lock_guard<std::mutex> lock(mutex);
      ((slots ? slots->Pause() : void()), ...);
    }
    return CBaseEngine::Pause();
  }

  // Resumes the workers there are, then the base.
  template <class... Worker>
  int ResumeWorkers(std::mutex& mutex, const std::unique_ptr<Worker>&... slots) {
    {
      std::lock_guard<std::mutex> lock(mutex);
      ((slots ? slots->Resume() : void()), ...);
    }
    return CBaseEngine::Resume();
  }

  // Stop: the workers leave their passes; the base marks the engine
  // stopped, cuts the waits short (pause, review) and waits for the
  // document in progress (the batch then rolls back at its next document);
  // the workers end. A stopped instance then leaves its input folder to
  // others, unless the stop came from one of its workers.
  template <class... Worker>
  int StopWorkers(std::mutex& mutex, const std::unique_ptr<Worker>&... slots) {
    std::tuple<Worker*...> workers;
    {
      std::lock_guard<std::mutex> lock(mutex);
      workers = std::make_tuple(slots.get()...);
    }
    std::apply([](Worker*... each) { ((each != nullptr ? each->RequestStop() : void()), ...); }, workers);
    const int result = CBaseEngine::Stop();
    const bool onWorker = std::apply(
        [](Worker*... each) {
          ((each != nullptr ? each->Stop() : void()), ...);
          return ((each != nullptr && each->IsWorkerThread()) || ...);
        },
        workers);
    if (!onWorker) ReleaseInput();
    return result;
  }

 private:
  enum class ReviewAnswer { Confirmed, Refused, Stopped };
  // A SignDocument result meaning a stop cut the document short.
  static const int kStopped = -1;

  // CCaptureBatchProcess.cpp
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
  // Records every document's attempt and writes the journal; false when it
  // could not be written.
  bool BeginRecord(ICaptureBatch* batch);
  CaptureAttempt RecordAttempt(const wxString& path, bool inPlace) const;
  // JournalFolder() + the record's name; empty without a folder.
  wxString JournalFile() const;
  // The attempt of the document at `index`: the batch record's, or one
  // recorded now for a step called outside ProcessBatch.
  CaptureAttempt& AttemptOf(ICaptureBatch* batch, int index);
  bool WriteDecision(int decision);
  void EndRecord();
  void StoreDocument(CaptureAttempt& attempt, const CaptureDocumentState& state);
  // A failed or rejected document: what it wrote goes, the document (or
  // the original the road moved into the output) to the error tree. True
  // when it lies there now.
  bool FailDocument(CaptureAttempt& attempt, int failureText);
  void UndoDocument(CaptureAttempt& attempt);
  // Removes what the attempt wrote, but never the document itself nor
  // its backup.
  void RemoveWritten(const CaptureAttempt& attempt);
  // Removes a stored document's source while it is the file recorded.
  void RemoveSource(const CaptureAttempt& attempt);
  // The source as recorded, or (in place) any regular file.
  bool SourceUnchanged(const CaptureAttempt& attempt) const;
  bool ToErrorTree(const CaptureAttempt& attempt, const wxString& from, int failureText);
  void Outcome(CaptureAttempt& attempt, const CaptureDocumentState& state, int signatureType);

  // CCaptureBatchRecovery.cpp
  void RecoverBatch(CaptureJournal& journal);

  // The DEBUG trace "entering <engine class>::<operation>".
  void Trace(const char* operation) const;

  const CapturePolicy& m_policy;
  // The engine's own logger ("Tollomar.<engine class>").
  log4cxx::LoggerPtr m_logger;
  wxString m_docSrcDir;
  wxString m_docOutDir;
  wxString m_docErrDir;
  wxString m_docBkupDir;
  std::unique_ptr<CTaskDescriptor> m_taskTemplate;
  Tollomar::InputRootLock m_inputLock;

  // The batch in progress (worker thread).
  CaptureSettings m_settings;
  CaptureJournal m_record;
  bool m_recording = false;
  ICaptureBatch* m_recordBatch = nullptr;
  // The journal file of m_record; empty when none is kept.
  wxString m_journalPath;
  // Attempts of steps called outside ProcessBatch, by document.
  std::map<ICaptureDocument*, CaptureAttempt> m_looseAttempts;
};

#endif
