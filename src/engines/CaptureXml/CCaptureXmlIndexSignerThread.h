// The one worker of operation mode KOFAX_XML: every poll interval it lists
// the index source folder for index files ("*.xml", with case; regular
// files only, no hidden names), takes each one that is complete (unchanged
// since the previous pass, or last modified longer ago than the poll
// interval), reads it into a batch (CCaptureXmlIndexReader) and hands the
// batch to the engine's ProcessBatch. An index file that cannot be read
// or names no document, or ends before its document does (and an entry of
// the folder that is no regular file) stays, with one WARNING until it
// changes; an invalid one raises 10413 (why: a WARNING in the log) and
// goes to the index error folder, nothing of it read or moved.
// Before its first pass the worker lets the engine finish a batch an
// earlier run left unfinished.
//
// States (paused before Start) and threads: see WorkerThread. A stop ends
// the wait between passes at once, the reading of an index file within a
// fraction of a second (the file stays as it is), and the pass before the
// next index file; a batch in progress sees the engine stopped at its next
// document.
//
// Ownership: the engine and the descriptor are borrowed and outlive the
// worker, which the engine owns. The reader, the arrival records and
// everything else belong to the worker.
#ifndef TOL_ENGINES_CAPTUREXML_CCAPTUREXMLINDEXSIGNERTHREAD_H
#define TOL_ENGINES_CAPTUREXML_CCAPTUREXMLINDEXSIGNERTHREAD_H

#include <log4cxx/logger.h>
#include <wx/string.h>


#include "engines/Capture/IndexNotices.h"
#include "engines/CaptureXml/CCaptureXmlIndexReader.h"
#include "engines/base/common/FileArrivalTracker.h"
#include "engines/base/common/WorkerThread.h"

class CCaptureXmlEngine;
class CKofaxXmlEngineDescriptor;

class CCaptureXmlIndexSignerThread : public WorkerThread {
 public:
  // Copies the folders, the poll interval and the two paths from the
  // descriptor; no thread runs yet.
  CCaptureXmlIndexSignerThread(CCaptureXmlEngine* engine, const CKofaxXmlEngineDescriptor* descriptor);
  // Stops the worker and waits for its thread to end (never called on it).
  ~CCaptureXmlIndexSignerThread() override;

  wxString GetIdxInDir() const { return m_idxInDir; }
  wxString GetSpoolDir() const { return m_spoolDir; }
  wxString GetDocInDir() const { return m_docInDir; }
  wxString GetDocoutDir() const { return m_docOutDir; }
  wxString GetIdxoutDir() const { return m_idxOutDir; }
  wxString GetIdxerrDir() const { return m_idxErrDir; }
  wxString GetXpathBatch() const { return m_xpathBatch; }
  wxString GetXpathDoc() const { return m_xpathDoc; }

  // One index file of the index source folder by its bare name; `folder`
  // is the listed folder, not used. Worker thread (tests call it too).
  void ProcessIndex(wxString name, wxString folder);

 protected:
  // Finishes what an earlier run left half done.
  void BeforeFirstPass() override;
  void RunPass() override;

 private:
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

  CCaptureXmlIndexReader m_reader;
  FileArrivalTracker m_arrivals;
  IndexNotices m_notices;
};

#endif
