// The engine of operation mode KOFAX_XML (7): a capture product releases
// each batch as an XML index file into the index source folder and its
// documents (DOCID + ".pdf") into the document source folder, optionally
// in a subfolder per batch. The one worker, CCaptureXmlIndexSignerThread,
// reads the index files; the batch processing is the capture core's
// (CCaptureBatchEngine with the Capture-XML row of CapturePolicy), whose
// steps the worker calls; the index file and its ".dtd"
// companion go to the index output folder (or are removed, by setting)
// with a stored batch, to the index error folder with a rejected one, and
// stay with a rolled-back one.
//
// Life cycle (CCaptureBatchEngine's): Initialize takes the descriptor,
// checks the folders and claims the index source folder for this instance
// (ClaimInput; Stop ends the claim, Start takes it again); Start opens the
// session and starts one new worker; Pause and Resume pass
// to the worker and the base; Stop tells the worker to stop, waits for the
// document in progress (the batch then rolls back at its next document)
// and joins the worker, unless it runs on the worker itself (the core's
// Abort), where it only marks the engine stopped.
//
// Ownership: the descriptor is the base's configuration snapshot's,
// borrowed. The engine owns its worker (in the core's slots) and task
// template.
//
// Threads: Initialize, Start, Pause, Resume, Stop and the destructor come
// from the core's caller (serialised by the core; Stop also from the
// worker); the batch members, DoLogEvent and ExistsDir run on the worker.
// The folder copies change only in StartWorker while no worker runs.
#ifndef TOL_ENGINES_CAPTUREXML_CAPTUREXMLENGINE_H
#define TOL_ENGINES_CAPTUREXML_CAPTUREXMLENGINE_H

#include <log4cxx/logger.h>
#include <wx/string.h>

#include <optional>

#include "engines/Capture/CCaptureBatchEngine.h"

class CCaptureXmlBatch;
class CCaptureXmlBatchDocument;
class CCaptureXmlIndexSignerThread;
class CKofaxXmlEngineDescriptor;

class CCaptureXmlEngine : public CCaptureBatchEngine {
 public:
  CCaptureXmlEngine();
  // Ends and joins the worker; the core stops the engine before.
  ~CCaptureXmlEngine() override;

  // --- ISignatureEngine (the life cycle: CCaptureBatchEngine) ----------------------------------
  // Catalogue text 11028.
  wxString GetName() override;

  // --- Worker ---------------------------------------------------------------------------------
  // Copies the folders, makes the task template, ends any previous worker
  // and starts a new one: 1, or 6 when its thread cannot be made.
  int StartWorker() override;
  // The core's LogEvent, unchanged.
  void DoLogEvent(int severity, int module, wxString file, wxString message);

  // --- The batch (worker thread; see CCaptureBatchEngine) ----------------------------------
  int SignDocument(CCaptureXmlBatchDocument* document, int index);
  // With empty batch subfolders to be removed: the batch's subfolder of
  // the document source folder, when it is empty.
  void RemoveBatchSubdir(ICaptureBatch* batch);

  // --- Folders and reports --------------------------------------------------------------------
  // Every configured folder exists (one event per missing one), and no
  // error, backup or index target folder is its source folder.
  bool CheckPaths() override;

  // The ".dtd" companion name of an index file name ("b1.xml" ->
  // "b1.dtd"); empty for a name without ".xml".
  static wxString CompanionName(const wxString& indexName);

  const CKofaxXmlEngineDescriptor* GetDescriptor() const { return m_descriptor; }

 protected:
  // A new worker for this engine (tests replace it).
  virtual CCaptureXmlIndexSignerThread* NewSignerThread();

  // CCaptureBatchEngine hooks; the input folder is the index source
  // folder.
  bool TakeDescriptor(const Tollomar::Configuration::CConfiguration* config) override;
  std::optional<wxString> InputFolder() const override;
  CaptureSettings BatchSettings() const override;
  wxString JournalFolder() const override { return m_index.spool; }
  wxArrayString IndexFiles(ICaptureBatch* batch) const override;
  void FinishIndex(ICaptureBatch* batch, int result) override;
  void RemoveBatchFolders(ICaptureBatch* batch) override { RemoveBatchSubdir(batch); }
  wxString IndexPath(ICaptureBatch* batch) const override { return m_index.source + "/" + batch->GetIdxFile(); }
  wxArrayString IndexTargetFolders() const override { return m_index.Targets(); }

 private:
  static log4cxx::LoggerPtr logger;

  const CKofaxXmlEngineDescriptor* m_descriptor = nullptr;
  IndexFolders m_index;
};

#endif
