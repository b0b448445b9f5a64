// The one worker thread of the hot folder: in every poll interval it walks
// the input folder (and, with subfolder scanning, its non-hidden
// subfolders), skips folders under transfer, and hands each folder's batch
// of complete documents to the engine, announcing and summing up every
// batch with events. With more than one signing worker the documents of a
// batch are handled side by side on that many threads (the worker's own
// among them), each document on one thread; documents whose names agree
// up to the first "." (whose results could share a name) go to the same
// thread, in listing order. The batch ends when all of them are done.
//
// States (WorkerThread): 2 paused at construction. A stop ends the current
// pass after the documents in progress; the wait between passes ends at
// once. A pass cut by the batch limit is followed by the next at once.
//
// Ownership: the engine is borrowed and outlives the worker, which the
// engine owns. Threads: Start, Pause, Resume and the stops come from the
// engine's controlling thread (RequestStop also from the worker and its
// signing threads); state and busy flag are atomics.
#ifndef TOL_ENGINES_FILESTORE_FILESTOREWORKERTHREAD_H
#define TOL_ENGINES_FILESTORE_FILESTOREWORKERTHREAD_H

#include <log4cxx/logger.h>
#include <wx/arrstr.h>
#include <wx/string.h>

#include <atomic>
#include <memory>

#include "engines/base/common/WorkerThread.h"

class FileSearch;
class FilestoreEngine;

class FilestoreWorkerThread : public WorkerThread {
 public:
  FilestoreWorkerThread(FilestoreEngine* engine, wxString inputDir, bool subdirScan, int priority, int batchsize,
                        int workers = 1);
  // Stops the worker and waits for its thread to end.
  ~FilestoreWorkerThread() override;

  // True on the worker's own thread and on its signing threads.
  bool IsWorkerThread() const override;

  // Names the batch "batch-tol-<ddmmYYYYHHMMSS>" (local time) and raises
  // its start event through the engine; returns the name.
  wxString StartSigningBatch(int count);
  // Forwarders to the engine.
  bool CheckBlockStatus(wxString folder);
  void ReportEngineBlocked();

 private:
  // The walk from the engine's claimed input root.
  void BeforeFirstPass() override;
  // One pass over the input tree; a pass cut by the batch limit (documents
  // may be left) wakes the worker for the next one.
  void RunPass() override;
  bool ScanPass();
  struct BatchCounts;
  // Handles the batch's documents on the signing threads; fills `counts`.
  void RunBatch(const wxString& folder, const wxArrayString& files, const wxString& batch,
                BatchCounts* counts);

  static log4cxx::LoggerPtr logger;

  FilestoreEngine* m_engine;
  wxString m_inputDir;
  bool m_subdirScan;
  int m_batchsize;
  int m_workers;
  // Documents in progress.
  std::atomic<int> m_busy{0};
  // Made by the worker before its first pass; used by it alone.
  std::unique_ptr<FileSearch> m_search;
};

#endif
