// The first stage of operation mode KOFAX: every poll interval the worker
// lists the index source folder for text-plus index files ("*.txt", with
// case; regular files only, no hidden names), takes each one that is
// complete (unchanged since the previous pass, or last modified longer ago
// than the poll interval; at most 64 MiB, no line over 1 MiB, else it goes
// to the index error folder with 10413), cuts its lines into records and
// groups the records into batches by name (ignoring case; a batch takes
// its values from its first record). A batch is complete when its size
// equals its number of records.
//
// When an index file holds a complete batch it is split, all or nothing
// (KofaxIndexSplit): each complete batch becomes a spool file
// <class><yyyymmddhhmmss>_<n>.txt in the spool folder (the class with
// every character but letters, digits, "-" and "_" made "_"; n the first
// counter from 0 whose name no file in the spool, index output or index
// error folder has), its records are appended to the index backup file of
// the same name (with index backup on), records that do not parse to
// <name>.invalid in the index error folder, and the index file keeps only
// the incomplete batches (or goes). Only once that is in place are the
// events raised: 10180 per batch, 10413 for invalid records. A split that
// cannot be written changes nothing and is tried again at the next pass;
// one cut short by a stop or a kill is completed first thing.
//
// An index file without a complete batch is left as it is (its invalid
// records still go to the ".invalid" file); one without any record, or
// with a batch that can never be complete (a size below 1, or more records
// than its size), with one WARNING until it changes.
//
// Ownership: the engine and the descriptor are borrowed and outlive the
// worker, which the engine owns. Threads: see WorkerThread; the parser,
// the arrival records and the split belong to the worker (the text-index
// operations may be called from a test's thread while no worker runs).
#ifndef TOL_ENGINES_KOFAX_CKOFAXINDEXPROCESSORTHREAD_H
#define TOL_ENGINES_KOFAX_CKOFAXINDEXPROCESSORTHREAD_H

#include <wx/arrstr.h>
#include <wx/list.h>
#include <wx/string.h>

#include <set>
#include <string>

#include "engines/Capture/IndexNotices.h"
#include "engines/Kofax/CKofaxIndexParser.h"
#include "engines/base/common/WorkerThread.h"
#include "engines/Kofax/KofaxIndexSplit.h"
#include "engines/base/common/FileArrivalTracker.h"

class CKofaxBatch;
class CKofaxEngine;
class CKofaxEngineDescriptor;

class CKofaxIndexProcessorThread : public WorkerThread {
 public:
  // Copies the folders and the poll interval (GetIdxPriority) from the
  // descriptor; no thread runs yet.
  CKofaxIndexProcessorThread(CKofaxEngine* engine, const CKofaxEngineDescriptor* descriptor);
  // Stops the worker and waits for its thread to end.
  ~CKofaxIndexProcessorThread() override;

  wxString GetIndexDir() const { return m_indexDir; }
  wxString GetSpoolDir() const { return m_spoolDir; }

  // One index file of the index source folder by its bare name.
  void ProcessIndex(wxString name);
  // Appends the records of one line (TextIndexFormat::TokenizeLine).
  void TokenizeEntryLines(wxString line, wxArrayString* entries);
  // Parses each entry and adds the record to the first batch of `batches`
  // (CKofaxBatch*, appended as needed; they belong to the list's owner)
  // whose name equals its batch name ignoring case. Entries that do not
  // parse are added to `invalid` (when given); entries of blanks only are
  // no records and are dropped.
  void SortEntries(wxArrayString* entries, wxList* batches, wxArrayString* invalid = nullptr);
  // Adds the batch's records, one line per document in list order, to the
  // file that `split` puts at `target`.
  void SerializeBatch(CKofaxBatch* batch, wxString target, KofaxIndexSplit* split);
  // Adds the batch's records to what `split` appends to the index backup
  // file `name` (in the index backup folder).
  void BackupIndex(CKofaxBatch* batch, wxString name, KofaxIndexSplit* split);
  // Completes a split that a stop or kill cut short; false while it cannot
  // be completed (no other index file is split until it is).
  bool FinishPendingSplit();

  // The records of a batch in the record layout (TextIndexFormat).
  static std::string Records(const CKofaxBatch* batch);
  // The batch class as it enters a spool file's name.
  static wxString SpoolNameClass(const wxString& batchClass);

 protected:
  // The batch an earlier run left unfinished (the engine's RecoverOnce),
  // a split left by an earlier run, then the temporaries of splits that
  // never committed.
  void BeforeFirstPass() override;
  void RunPass() override;

 private:
  KofaxIndexSplit::Folders Folders() const;
  // The first free spool name from *counter on (raised past it); names in
  // `taken` are chosen already.
  wxString SpoolName(const wxString& batchClass, const wxString& stamp, int* counter,
                     const std::set<wxString>& taken) const;
  // An index file that cannot be read as records: 10413, to the index
  // error folder.
  void RefuseIndex(const wxString& name, const char* why);
  // The events of a committed split.
  void ReportSplit(const KofaxIndexSplit& split);
  void Event(int severity, const wxString& file, const wxString& message);

  CKofaxEngine* m_engine;
  const CKofaxEngineDescriptor* m_descriptor;
  CKofaxIndexParser m_parser;
  wxString m_indexDir;
  wxString m_spoolDir;
  wxString m_backupDir;
  wxString m_outDir;
  wxString m_errorDir;
  FileArrivalTracker m_arrivals;
  IndexNotices m_notices;
  // A pending split was reported; reported again only after it completed.
  bool m_pendingReported = false;
};

// A regular file (links followed) is at `path`.
bool fexists(wxString path);

#endif
