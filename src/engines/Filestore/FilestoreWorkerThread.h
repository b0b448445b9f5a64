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
// States: 2 paused (at construction), 1 running, 3 stopped. A stop ends the
// current pass after the documents in progress; the wait between passes
// ends at once. A stopped worker is not started again: the engine makes a
// new one.
//
// Ownership: the engine is borrowed and outlives the worker, which the
// engine owns. Threads: Start, Pause, Resume and the stops come from the
// engine's controlling thread (RequestStop also from the worker itself);
// state and busy flag are atomics.
#ifndef TOL_ENGINES_FILESTORE_FILESTOREWORKERTHREAD_H
#define TOL_ENGINES_FILESTORE_FILESTOREWORKERTHREAD_H

#include <log4cxx/logger.h>
#include <wx/arrstr.h>
#include <wx/string.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

class FileSearch;
class FilestoreEngine;

class FilestoreWorkerThread {
 public:
  enum State { STATE_RUNNING = 1, STATE_PAUSED = 2, STATE_STOPPED = 3 };

  FilestoreWorkerThread(FilestoreEngine* engine, wxString inputDir, wxString outputDir, wxString metafileExt,
                        bool subdirScan, int priority, int batchsize, int workers = 1);
  // Stops the worker and waits for its thread to end.
  ~FilestoreWorkerThread();
  FilestoreWorkerThread(const FilestoreWorkerThread&) = delete;
  FilestoreWorkerThread& operator=(const FilestoreWorkerThread&) = delete;

  // State running, then the thread starts.
  void Start();
  void Pause();
  void Resume();
  // State stopped and the wait between passes woken; returns at once.
  void RequestStop();
  // RequestStop, then waits for the thread to end, unless called on it.
  void Stop();
  // True on the worker's own thread and on its signing threads.
  bool IsWorkerThread() const;

  bool IsRunning() const { return m_state == STATE_RUNNING; }
  bool IsStopped() const { return m_state == STATE_STOPPED; }
  bool IsBusy() const { return m_busy > 0; }
  bool IsSubdirScan() const { return m_subdirScan; }
  wxString GetInputDir() const { return m_inputDir; }
  wxString GetOutputDir() const { return m_outputDir; }
  wxString GetMetafileExt() const { return m_metafileExt; }
  // Seconds between passes.
  int GetPriority() const { return m_priority; }
  int GetBatchsize() const { return m_batchsize; }
  int GetWorkers() const { return m_workers; }

  // Names the batch "batch-tol-<ddmmYYYYHHMMSS>" (local time) and raises
  // its start event through the engine; returns the name.
  wxString StartSigningBatch(int count);
  // Forwarders to the engine.
  bool CheckBlockStatus(wxString folder);
  void ReportEngineBlocked();

 private:
  // The scan loop; 0.
  int Entry();
  // One pass over the input tree; true when a folder's batch reached the
  // batch limit (documents may be left for the next pass).
  bool RunPass(FileSearch& search);
  struct BatchCounts;
  // Handles the batch's documents on the signing threads; fills `counts`.
  void RunBatch(const wxString& folder, const wxArrayString& files, const wxString& batch, BatchCounts* counts);
  // Waits the poll interval or until a stop.
  void WaitBetweenPasses();

  static log4cxx::LoggerPtr logger;

  FilestoreEngine* m_engine;
  wxString m_inputDir;
  wxString m_outputDir;
  wxString m_metafileExt;
  bool m_subdirScan;
  std::atomic<int> m_state{STATE_PAUSED};
  int m_priority;
  int m_batchsize;
  int m_workers;
  // Documents in progress.
  std::atomic<int> m_busy{0};

  std::thread m_thread;
  std::atomic<std::thread::id> m_threadId{std::thread::id()};
  std::mutex m_waitMutex;
  std::condition_variable m_wake;
};

#endif
