// The engine of operation mode KODAK (6): the capture product releases
// each scanned batch as a folder of documents (the batch location, below
// the document input folder) and an index file in the document input
// folder that names it. The one worker, CKodakWorkerThread, reads the
// index files; the batch processing is the capture core's
// (CCaptureBatchEngine with the Kodak row of CapturePolicy), which this
// engine's batch members wrap. Its own parts of a batch:
//
// - The location test: the batch location must lie strictly below the
//   input folder (KodakBatchLocation), written as the input folder and
//   plain names without links, so that every document is reachable below
//   it. A batch elsewhere touches no document: with error strategy 0 event
//   11016 and the core's Abort; with any other strategy event 11016 and
//   only its index file goes to the document error folder.
// - The index file goes with its batch: to the document output folder
//   when stored, to the document error folder when rejected; it stays
//   when the batch rolls back.
// - After a store or reject the folders of the batch location are removed
//   bottom-up while empty (rmdir, no link followed; files left behind stay,
//   with a warning naming their folder); the core removes the output
//   folder levels the batch made. The input and output folders themselves
//   never go.
// - The batch record (journal) is a hidden file in the input folder.
//
// Life cycle (CCaptureBatchEngine's): Initialize takes the descriptor,
// checks the folders (the error, backup and output folders must not be the
// input folder) and claims the input folder for this instance; Start opens
// the session and starts one new worker; Pause and Resume pass to
// the worker and the base; Stop tells the worker to stop, waits for the
// document in progress (the batch then rolls back at its next document)
// and joins the worker, unless it runs on the worker itself (the core's
// Abort), where it only marks the engine stopped.
//
// Ownership: the descriptor is the base's configuration snapshot's,
// borrowed. The engine owns its worker and (through the core) its task
// template.
//
// Threads: Initialize, Start, Pause, Resume, Stop and the destructor come
// from the core's caller (serialised by the core; Stop also from the
// worker); the batch members and hooks run on the worker.
#ifndef TOL_ENGINES_KODAKCP_KODAKENGINE_H
#define TOL_ENGINES_KODAKCP_KODAKENGINE_H

#include <log4cxx/logger.h>
#include <wx/string.h>

#include <optional>

#include "engines/Capture/CCaptureBatchEngine.h"

class CKodakBatch;
class CKodakBatchDocument;
class CKodakEngineDescriptor;
class CKodakWorkerThread;

class CKodakEngine : public CCaptureBatchEngine {
 public:
  CKodakEngine();
  // Ends and joins the worker; the core stops the engine before.
  ~CKodakEngine() override;

  // --- ISignatureEngine (the life cycle: CCaptureBatchEngine) ----------------------------------
  // Catalogue text 11012.
  wxString GetName() override;

  // --- Worker ---------------------------------------------------------------------------------
  // Copies the folders, makes the task template, ends any previous worker
  // and starts a new one: 1, or 6 when its thread cannot be made.
  int StartWorker() override;

  // --- The batch (worker thread; see CCaptureBatchEngine) ----------------------------------
  // 0 stored, 1 rejected or refused (location), 2 rolled back.
  int ProcessBatch(CKodakBatch* batch);
  int SignDocument(CKodakBatchDocument* document, int index);
  void StoreBatch(CKodakBatch* batch);
  void RejectBatch(CKodakBatch* batch);
  void RollbackBatch(CKodakBatch* batch);

  // --- Folders and reports --------------------------------------------------------------------
  // The four document folders exist (11003, 11001, 11002, 11000 for the
  // missing ones), and the error, backup and output folders are not the
  // input folder.
  bool CheckPaths() override;

  const CKodakEngineDescriptor* GetDescriptor() const { return m_descriptor; }

 protected:
  // A new worker for this engine (tests replace it).
  virtual CKodakWorkerThread* NewWorker();

  // CCaptureBatchEngine hooks; the input folder is the document input
  // folder.
  bool TakeDescriptor(const Tollomar::Configuration::CConfiguration* config) override;
  std::optional<wxString> InputFolder() const override;
  CaptureSettings BatchSettings() const override;
  wxString JournalFolder() const override { return GetDocSrcDir(); }
  wxArrayString IndexFiles(ICaptureBatch* batch) const override;
  void FinishIndex(ICaptureBatch* batch, int result) override;
  void RemoveBatchFolders(ICaptureBatch* batch) override;
  bool CheckBatchLocation(ICaptureBatch* batch) override;
  wxString IndexPath(ICaptureBatch* batch) const override;
  // None besides the document output and error folders.
  wxArrayString IndexTargetFolders() const override { return wxArrayString(); }

 private:
  // KodakEngineBatch.cpp
  // The location below the input folder ("B7/Images"), when the location
  // as written is the input folder and plain names strictly below it.
  bool LocationBelowInput(const wxString& location, wxString* below) const;
  // Removes the batch location's folders bottom-up while empty; a warning
  // for each folder that keeps files.
  void PruneLocation(const wxString& below);

  static log4cxx::LoggerPtr logger;

  const CKodakEngineDescriptor* m_descriptor = nullptr;

  // The batch in progress (worker thread): whether its index was finished
  // (stored or rejected).
  bool m_indexFinished = false;
};

#endif
