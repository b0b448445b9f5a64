// The second stage of operation mode KOFAX: every poll interval
// (GetDocPriority) the worker lists the spool folder for spool files
// ("*.txt", with case; regular files only, no hidden names; the processor
// thread gives a spool file its name only once it is complete) and takes
// them one by one, looking at its state before each. Each spool file is
// one batch: one record per line; the batch's name, size and operator
// come from its first valid record, and a line without a valid record is
// a document without a path, which fails and which no file step touches.
// The batch goes to the engine's ProcessBatch, whose end moves the spool
// file (stored: index output folder; rejected: index error folder;
// rolled back: it stays).
//
// A spool file is read from the spool folder's descriptor (opened below
// the engine's trees without a link). One that cannot be read, that a
// writer still holds (IndexFile), or that holds no line, stays and is
// looked at again at every pass, without an event. One whose lines hold no valid record goes to the index error
// folder with 10413.
//
// Ownership: the engine and the descriptor are borrowed and outlive the
// worker, which the engine owns. Threads: see WorkerThread; the batch
// runs on this worker, and the core's Abort may stop the engine from it.
#ifndef TOL_ENGINES_KOFAX_CKOFAXINDEXSIGNERTHREAD_H
#define TOL_ENGINES_KOFAX_CKOFAXINDEXSIGNERTHREAD_H

#include <wx/string.h>

#include "engines/Kofax/CKofaxIndexParser.h"
#include "engines/base/common/WorkerThread.h"

class CKofaxEngine;
class CKofaxEngineDescriptor;

class CKofaxIndexSignerThread : public WorkerThread {
 public:
  // Copies the folders and the poll interval (GetDocPriority) from the
  // descriptor; no thread runs yet.
  CKofaxIndexSignerThread(CKofaxEngine* engine, const CKofaxEngineDescriptor* descriptor);
  // Stops the worker and waits for its thread to end.
  ~CKofaxIndexSignerThread() override;

  wxString GetSpoolDir() const { return m_spoolDir; }
  wxString GetIdxoutDir() const { return m_idxOutDir; }
  wxString GetIdxerrDir() const { return m_idxErrDir; }
  wxString GetDocoutDir() const { return m_docOutDir; }

  // One spool file of the spool folder by its bare name.
  void ProcessIndex(wxString name);

 protected:
  // The batch an earlier run left unfinished (the engine's RecoverOnce).
  void BeforeFirstPass() override;
  void RunPass() override;

 private:
  CKofaxEngine* m_engine;
  CKofaxIndexParser m_parser;
  wxString m_spoolDir;
  wxString m_docOutDir;
  wxString m_idxOutDir;
  wxString m_idxErrDir;
};

#endif
