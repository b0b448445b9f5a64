// One Kodak batch: what its index file names (batch name, creation date
// and time, operator, batch location) and the documents found in the last
// folder of the location's tree that holds files.
//
// Ownership: owns its document list and every document added to it
// (deleted with the batch). GetDocuments hands out the batch's own list.
// A plain record: logs nothing, no lock; the one thread that built it.
#ifndef TOL_ENGINES_KODAKCP_CKODAKBATCH_H
#define TOL_ENGINES_KODAKCP_CKODAKBATCH_H

#include <wx/string.h>

#include "engines/Capture/CaptureBatchRecord.h"

class CKodakBatchDocument;

// The batch date holds date and time together, as the index wrote them;
// the batch size is the number of document files found (set by the
// reader); the batch subfolder is the batch location below the document
// input folder ("B7" or "2024/B7"), set by the engine once the location
// passed its test, empty before.
class CKodakBatch : public CaptureBatchFields<CKodakBatchDocument> {
 public:
  // Empty texts, size 0, processing start not set, an empty list.
  CKodakBatch();
  // Deletes every document, then the list.
  ~CKodakBatch() override;

  // Takes the document over and makes this batch its batch.
  void AddDocument(CKodakBatchDocument* document);

  // The batch location as the index wrote it.
  wxString GetBatchPath() const { return m_batchPath; }
  void SetBatchPath(wxString value) { m_batchPath = value; }
  // The reader found the location elsewhere than below the input folder
  // and listed nothing there: the batch has no documents and is refused.
  bool IsLocationRefused() const { return m_locationRefused; }
  void SetLocationRefused(bool refused) { m_locationRefused = refused; }

  // The document at `index` (0 .. GetDocumentCount() - 1).
  CKodakBatchDocument* GetDocument(int index) const { return Documents().at(static_cast<size_t>(index)); }

 private:
  wxString m_batchPath;
  bool m_locationRefused = false;
};

#endif
