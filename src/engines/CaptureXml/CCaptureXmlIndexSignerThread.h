// The one worker of operation mode KOFAX_XML: every poll interval it lists
// the index source folder for index files ("*.xml", with case; regular
// files only, no hidden names), takes each one that is complete (unchanged
// since the previous pass, or last modified longer ago than the poll
// interval), reads it into a batch (CCaptureXmlIndexReader) and hands the
// batch to the engine's ProcessBatch. An index file that cannot be read
// or names no document (and an entry of the folder that is no regular
// file) stays, with one WARNING until it changes; an invalid one raises
// 10413 and goes to the index error folder, nothing of it read or moved.
// Before its first pass the worker lets the engine finish a batch an
// earlier run left unfinished.
//
// States: 1 running, 2 paused, 3 stopped. A stop ends the wait between
// passes at once and the pass before the next index file; a batch in
// progress sees the engine stopped at its next document. A stopped worker
// never runs again: the engine makes a new one.
//
// Ownership: the engine and the descriptor are borrowed and outlive the
// worker, which the engine owns. Threads: the constructor, Start, Pause,
// Resume, Stop and the destructor come from the engine's controlling
// thread (Stop also from the worker itself, through the core's Abort, and
// then does not wait); the state and flags are atomics; the reader, the
// arrival records and everything else belong to the worker.
#ifndef TOL_ENGINES_CAPTUREXML_CCAPTUREXMLINDEXSIGNERTHREAD_H
#define TOL_ENGINES_CAPTUREXML_CCAPTUREXMLINDEXSIGNERTHREAD_H

#include <log4cxx/logger.h>
#include <wx/string.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "engines/Capture/IndexNotices.h"
#include "engines/CaptureXml/CCaptureXmlIndexReader.h"
#include "engines/common/FileArrivalTracker.h"

class CCaptureXmlEngine;
class CKofaxXmlEngineDescriptor;

class CCaptureXmlIndexSignerThread {
 public:
  enum State { STATE_RUNNING = 1, STATE_PAUSED = 2, STATE_STOPPED = 3 };

  // Copies the folders, the poll interval and the two paths from the
  // descriptor; no thread runs yet.
  CCaptureXmlIndexSignerThread(CCaptureXmlEngine* engine, const CKofaxXmlEngineDescriptor* descriptor);
  // Stops the worker and waits for its thread to end (never called on it).
  virtual ~CCaptureXmlIndexSignerThread();
  CCaptureXmlIndexSignerThread(const CCaptureXmlIndexSignerThread&) = delete;
  CCaptureXmlIndexSignerThread& operator=(const CCaptureXmlIndexSignerThread&) = delete;

  // State running, then the thread starts; false (state stopped) when the
  // system thread cannot be made. Once.
  bool Start();
  void Pause();
  void Resume();
  // State stopped and the wait woken; returns at once.
  void RequestStop();
  // RequestStop, then waits for the thread to end, unless called on it.
  void Stop();
  bool IsRunning() const { return m_state == STATE_RUNNING; }
  bool IsStopped() const { return m_state == STATE_STOPPED; }
  bool IsWorkerThread() const { return m_threadId.load() == std::this_thread::get_id(); }

  wxString GetIdxInDir() const { return m_idxInDir; }
  wxString GetSpoolDir() const { return m_spoolDir; }
  wxString GetDocInDir() const { return m_docInDir; }
  wxString GetDocoutDir() const { return m_docOutDir; }
  wxString GetIdxoutDir() const { return m_idxOutDir; }
  wxString GetIdxerrDir() const { return m_idxErrDir; }
  wxString GetXpathBatch() const { return m_xpathBatch; }
  wxString GetXpathDoc() const { return m_xpathDoc; }
  int GetPriority() const { return m_priority; }
  void MarkThreadFinished() { m_finished = true; }
  bool IsThreadFinished() const { return m_finished; }
  // Set while a batch of a stop-after-index configuration is processed.
  bool IsNoWait() const { return m_noWait; }

  // One index file of the index source folder by its bare name; `folder`
  // is the listed folder, not used. Worker thread (tests call it too).
  void ProcessIndex(wxString name, wxString folder);

 protected:
  // Makes the system thread running Entry; false when it cannot.
  virtual bool Launch();
  // The worker loop; 0.
  int Entry();
  // State stopped; on the worker after Entry.
  void OnExit();

 private:
  void RunPass();
  void WaitBetweenPasses();
  // 10413, and the index to the index error folder.
  void RejectIndex(const wxString& name);

  static log4cxx::LoggerPtr logger;

  CCaptureXmlEngine* m_engine;
  const CKofaxXmlEngineDescriptor* m_descriptor;
  wxString m_spoolDir;
  wxString m_docInDir;
  wxString m_docOutDir;
  wxString m_idxOutDir;
  wxString m_idxErrDir;
  wxString m_idxInDir;
  wxString m_xpathBatch;
  wxString m_xpathDoc;
  std::atomic<int> m_state{STATE_PAUSED};
  int m_priority;
  std::atomic<bool> m_finished{false};
  std::atomic<bool> m_noWait{false};

  CCaptureXmlIndexReader m_reader;
  FileArrivalTracker m_arrivals;
  IndexNotices m_notices;

  std::thread m_thread;
  std::atomic<std::thread::id> m_threadId{std::thread::id()};
  std::mutex m_waitMutex;
  std::condition_variable m_wake;
};

#endif
