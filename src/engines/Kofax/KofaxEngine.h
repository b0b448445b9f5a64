// The engine of operation mode KOFAX (1): a two-stage pipeline over the
// text-plus index files that a capture product releases into the index
// source folder. The index processor thread splits them into complete
// batches, one spool file each, in the spool folder; the index signer
// thread reads each spool file back into a batch and hands it to the
// batch processing, which is the capture core's (CCaptureBatchEngine with
// the Kofax row of CapturePolicy: module 11, documents backed up one by
// one, no review before signing, a refusal ends the session, sampling
// without bounds). The spool file of a stored batch goes to the index
// output folder, of a rejected one to the index error folder (an earlier
// file of that name there is renamed aside), as part of the batch's end
// under its record (so a kill cannot separate the two); a rolled-back
// batch's spool file stays for a later pass.
//
// Life cycle (CCaptureBatchEngine's): Initialize takes the descriptor,
// checks the folders and claims the index source folder for this
// instance; Start opens the session and starts the two workers, processor
// first, whichever of which comes first finishing a batch an earlier run
// left unfinished while the other waits (on a worker, so that a stop ends
// that too at its next chunk, also during the start); Pause and
// Resume pass to both workers and the base; Stop tells both workers to
// stop, waits for the document in progress (the batch then rolls back at
// its next document) and joins them, unless it runs on the signer itself
// (the core's Abort), where it only marks the engine stopped.
//
// Ownership: the descriptor is the base's configuration snapshot's,
// borrowed. The engine owns its workers (in the core's slots, processor
// first) and task template.
//
// Threads: Initialize, Start, Pause, Resume, Stop and the destructor come
// from the core's caller (serialised by the core; Stop also from the
// signer); the batch members run on the signer thread,
// ReportBatchExtracted and SpoolFilesReady on the processor thread,
// DoLogEvent on either.
// The folder copies change only in StartWorker while no worker runs.
// RecoverOnce runs on either worker.
#ifndef TOL_ENGINES_KOFAX_KOFAXENGINE_H
#define TOL_ENGINES_KOFAX_KOFAXENGINE_H

#include <log4cxx/logger.h>
#include <wx/string.h>

#include <mutex>
#include <optional>

#include "engines/Capture/CCaptureBatchEngine.h"

class CKofaxBatch;
class CKofaxBatchDocument;
class CKofaxEngineDescriptor;
class CKofaxIndexProcessorThread;
class CKofaxIndexSignerThread;

class CKofaxEngine : public CCaptureBatchEngine {
 public:
  CKofaxEngine();
  // Ends and joins the workers, processor first; the core stops the
  // engine before.
  ~CKofaxEngine() override;

  // --- ISignatureEngine (the life cycle: CCaptureBatchEngine) ----------------------------------
  // Catalogue text 10194.
  wxString GetName() override;

  // --- Workers ----------------------------------------------------------------------------
  // Ends the workers of an earlier start, copies the folders, makes the
  // task template and starts both workers: 1, or 6 when a worker's thread
  // cannot be made (none then runs).
  int StartWorker() override;
  // Before either worker's first pass: the first caller of a start
  // finishes the batch an earlier run left unfinished (RecoverUnfinishedBatch,
  // which a stop cuts short), the other waits until that is done.
  void RecoverOnce();
  // The core's LogEvent, unchanged.
  void DoLogEvent(int severity, int module, wxString file, wxString message);

  // --- The batch (signer thread; see CCaptureBatchEngine) ----------------------------------
  int SignDocument(CKofaxBatchDocument* document, int index);

  // --- Folders and reports --------------------------------------------------------------------
  // Every configured folder exists (one event per missing one), no error
  // or backup folder is its source folder, and the index folders are
  // distinct from the spool and index source folders.
  bool CheckPaths() override;
  // New spool files are in place: the signer need not wait for its next
  // look. Processor thread.
  void SpoolFilesReady();

  const CKofaxEngineDescriptor* GetDescriptor() const { return m_descriptor; }
  wxString GetSpoolDir() const { return m_index.spool; }

 protected:
  // New workers for this engine (tests replace them).
  virtual CKofaxIndexProcessorThread* NewProcessorThread();
  virtual CKofaxIndexSignerThread* NewSignerThread();

  // CCaptureBatchEngine hooks; the input folder is the index source
  // folder.
  bool TakeDescriptor(const Tollomar::Configuration::CConfiguration* config) override;
  std::optional<wxString> InputFolder() const override;
  CaptureSettings BatchSettings() const override;
  wxString JournalFolder() const override { return m_index.spool; }
  // Also the record of an index file being split.
  bool IsRecordName(const std::string& name) const override;
  // The spool file of a stored batch to the index output folder, of a
  // rejected one into the index error folder; nothing when it is gone.
  void FinishIndex(ICaptureBatch* batch, int result) override;
  wxString IndexPath(ICaptureBatch* batch) const override { return m_index.spool + "/" + batch->GetIdxFile(); }
  wxArrayString IndexTargetFolders() const override { return m_index.Targets(); }

 private:
  // The signer's place among the workers.
  static const size_t kSigner = 1;

  static log4cxx::LoggerPtr logger;

  const CKofaxEngineDescriptor* m_descriptor = nullptr;
  IndexFolders m_index;
  // Held while the recovery runs; m_recovered is reset by StartWorker.
  std::mutex m_recoveryMutex;
  bool m_recovered = false;
};

#endif
