// An optional spool stage of operation mode KOFAX_XML, created by no
// engine: while it runs, every poll interval (GetIdxPriority) it moves the
// text index files ("*.txt", with case; regular files only, no hidden
// names) of the Capture-XML index source folder into the index spool
// folder, each once it is complete (unchanged since the previous pass, or
// last modified longer ago than the poll interval), by a rename (across
// file systems a whole copy, then removal of the source). Its files are
// written only in its three folders (index source, spool, index backup),
// each opened by its configured path, no link followed below it.
//
// Beside the loop it offers the text-index operations, which the loop
// does not call: cutting a line into records, grouping parsed entries into
// batches, writing a batch as a spool file and appending a batch to an
// index backup file, both in the record layout of TextIndexFormat
// (position 14 is the document's class).
//
// Diagnostics go to the logger "CCaptureXmlIndexProcessorThread" (no
// "Tollomar." prefix). It raises no events.
//
// Ownership: the engine and the descriptor are borrowed and must outlive
// the thread, which its owner stops and deletes before the engine goes.
// Threads: see WorkerThread; the text-index operations run on the
// caller's thread and touch no state of the loop.
#ifndef TOL_ENGINES_CAPTUREXML_CCAPTUREXMLINDEXPROCESSORTHREAD_H
#define TOL_ENGINES_CAPTUREXML_CCAPTUREXMLINDEXPROCESSORTHREAD_H

#include <wx/arrstr.h>
#include <wx/list.h>
#include <wx/string.h>

#include <string>

#include "engines/CaptureXml/CCaptureXmlIndexParser.h"
#include "engines/base/common/WorkerThread.h"
#include "engines/base/common/FileArrivalTracker.h"
#include "util/TreeFolder.h"

class CCaptureXmlBatch;
class CCaptureXmlEngine;
class CKofaxXmlEngineDescriptor;

class CCaptureXmlIndexProcessorThread : public WorkerThread {
 public:
  // Copies the index source and spool folders and the poll interval from
  // the descriptor; no thread runs yet.
  CCaptureXmlIndexProcessorThread(CCaptureXmlEngine* engine, const CKofaxXmlEngineDescriptor* descriptor);
  // Stops the worker and waits for its thread to end.
  ~CCaptureXmlIndexProcessorThread() override;

  wxString GetIndexDir() const { return m_indexDir; }
  wxString GetSpoolDir() const { return m_spoolDir; }

  // Moves one index file (bare name) from the index source folder to the
  // spool folder, replacing a file of that name there.
  void ProcessIndex(wxString name);
  // Appends the records cut from the text (TextIndexFormat::TokenizeLine).
  void TokenizeEntryLines(wxString text, wxArrayString* lines);
  // Parses each string with the Capture-XML entry parser and adds the
  // entry to the first batch of `batches` (CCaptureXmlBatch*, appended as
  // needed; they belong to the list's owner) whose name equals the entry's
  // batch name ignoring case.
  void SortEntries(wxArrayString* lines, wxList* batches);
  // Writes the batch's records, one line per document in list order, as
  // the file at `path` (complete or not at all), a file of one of its
  // folders. False when it could not.
  bool SerializeBatch(CCaptureXmlBatch* batch, wxString path);
  // Appends the batch's records to the file `name` in the index backup
  // folder (made when missing) and syncs it. False when it could not.
  bool BackupIndex(CCaptureXmlBatch* batch, wxString name);

  // The records of a batch in the record layout.
  static std::string Records(CCaptureXmlBatch* batch);

 protected:
  void RunPass() override;

 private:
  // Kept with the thread; nothing here calls it.
  [[maybe_unused]] CCaptureXmlEngine* m_engine;
  const CKofaxXmlEngineDescriptor* m_descriptor;
  CCaptureXmlIndexParser m_parser;
  wxString m_indexDir;
  wxString m_spoolDir;
  Tollomar::PlacementTrees m_trees;
  FileArrivalTracker m_arrivals;
};

#endif
