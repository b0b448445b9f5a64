// What the capture batch core (CCaptureBatchEngine) needs of an engine's
// batch records: the batch's identity and its documents, and of each
// document its path and the state the batch steps record while they
// sample, review, sign and finish it.
//
// Every capture engine's batch and document classes implement these two
// interfaces; the core never keeps a pointer past the ProcessBatch call it
// was given the batch in.
//
// Threads: a batch and its documents belong to the one worker thread that
// built them; nothing here is locked.
#ifndef TOL_ENGINES_CAPTURE_CAPTUREBATCH_H
#define TOL_ENGINES_CAPTURE_CAPTUREBATCH_H

#include <wx/string.h>

#include "engines/base/EngineResult.h"
#include "util/FileIdentity.h"

// The state of one document as the batch steps leave it. The values of a
// new document: not selected, authentic, not processed, signature and
// extended result 4, no review, no detached signature, not converted.
struct CaptureDocumentState {
  // 1 signed; any other value is a failed document (4 also: never tried).
  int signatureResult = Tollomar::EngineResult::kNotTried;
  // The signing result code kept for reports: 21 locked, else the
  // signature result.
  int extendedResult = Tollomar::EngineResult::kNotTried;
  bool reviewed = false;
  bool detachedSignature = false;
  bool convertedDocument = false;
  // The PDF made from an image document before signing.
  wxString convertedPath;
  // A signing call was made, whatever its result.
  bool processed = false;
  // The operator did not refuse the document.
  bool authentic = true;
  bool selectedForReview = false;
};

class ICaptureDocument {
 public:
  virtual ~ICaptureDocument() = default;
  // The document's full source path.
  virtual wxString GetPath() const = 0;
  // The document's own state record, changed in place by the core.
  virtual CaptureDocumentState& State() = 0;
};

class ICaptureBatch {
 public:
  virtual ~ICaptureBatch() = default;
  virtual wxString GetBatchName() const = 0;
  // The index file's name without folder (the file argument of the batch
  // events).
  virtual wxString GetIdxFile() const = 0;
  // The number of documents the index announced (the counts of the batch
  // events and of the review sampling).
  virtual int GetBatchSize() const = 0;
  virtual wxString GetOperator() const = 0;
  // The batch's own subfolder below the document folders; empty when the
  // engine has none.
  virtual wxString GetBatchSubdir() const = 0;
  virtual int GetDocumentCount() const = 0;
  // The document at `index` (0 .. GetDocumentCount() - 1), the batch's own.
  virtual ICaptureDocument* GetCaptureDocument(int index) = 0;

  // The index file (the spool file in mode KOFAX) as its reader read it;
  // none when not known. Before the index file leaves its folder it must
  // still be that file.
  const FileIdentity& GetIndexRead() const { return m_indexRead; }
  void SetIndexRead(const FileIdentity& file) { m_indexRead = file; }

 private:
  FileIdentity m_indexRead;
};

#endif
