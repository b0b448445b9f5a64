// The one worker of operation mode KODAK: every priority interval it lists
// the document input folder for index files ("*.xml", with case; regular
// files only, no hidden names, by name), takes each one that is complete
// (unchanged since the previous scan, or last modified longer ago than the
// interval), reads it into a batch (CKodakIndexParser) and hands the batch
// to the engine's ProcessBatch. An index that names no batch folder with
// files stays and is read again at the next scan; one that cannot be read
// (too large, a line too long, no regular file) or whose batch location
// can never name a folder stays with one WARNING until it changes; a
// rejected (or refused) batch ends the scan. Before its first scan the worker lets the engine
// finish a batch an earlier run left unfinished.
//
// States (paused before Start) and threads: see WorkerThread. A stop ends
// the wait between scans at once and the scan before the next index file;
// a batch in progress sees the engine stopped at its next document.
//
// Ownership: the engine and the descriptor are borrowed and outlive the
// worker, which the engine owns; the worker owns its parser and each batch
// from the parser's return until the batch is processed. The parser, the
// arrival records and the batches belong to the worker.
#ifndef TOL_ENGINES_KODAKCP_KODAKWORKERTHREAD_H
#define TOL_ENGINES_KODAKCP_KODAKWORKERTHREAD_H

#include <log4cxx/logger.h>
#include <wx/string.h>

#include "engines/Capture/IndexNotices.h"
#include "engines/KodakCP/CKodakIndexParser.h"
#include "engines/base/common/FileArrivalTracker.h"
#include "engines/base/common/WorkerThread.h"

class CKodakBatch;
class CKodakEngine;
class CKodakEngineDescriptor;

class CKodakWorkerThread : public WorkerThread {
 public:
  // Copies the input folder and the priority (seconds between scans, not
  // clamped; 0 or less: no wait) from the descriptor; no thread runs yet.
  CKodakWorkerThread(CKodakEngine* engine, const CKodakEngineDescriptor* descriptor);
  // Stops the worker and waits for its thread to end (never called on it).
  ~CKodakWorkerThread() override;

  wxString GetInDir() const { return m_inDir; }

  // One scan of the input folder (worker thread; tests call it on a worker
  // that never ran). Returns the number of batches handed to the engine.
  int Scan();
  // The batch of the index file `name` of the input folder, the caller's
  // to delete; null for an empty name or an index that gives no batch
  // (`why`, when given, tells why).
  CKodakBatch* ProcessIndex(wxString name, CKodakIndexParser::Refusal* why = nullptr);
  // 0 for no batch; otherwise the engine's ProcessBatch (0 stored,
  // 1 rejected or refused, 2 rolled back).
  int ProcessBatch(CKodakBatch* batch);

 protected:
  // Finishes what an earlier run left half done.
  void BeforeFirstPass() override;
  void RunPass() override { Scan(); }

 private:
  // The WARNING for an index file that gives no batch for `why` (once per
  // file until it changes; none while its batch folder may still come).
  void Notice(const wxString& path, const FileIdentity& file, CKodakIndexParser::Refusal why);

  static log4cxx::LoggerPtr logger;

  CKodakEngine* m_engine;
  const CKodakEngineDescriptor* m_descriptor;
  CKodakIndexParser m_parser;
  wxString m_inDir;

  FileArrivalTracker m_arrivals;
  IndexNotices m_notices;
};

#endif
