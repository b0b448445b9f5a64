// One Kofax batch: the values its first record gave, the file it was read
// from (the spool file's name, for the signer thread) and its documents in
// the order they were added. The batch size is what the records announce,
// never the number of documents.
//
// Ownership: owns its document list and every document in it (deleted with
// the batch); never keeps an entry (AddDocument copies). GetDocuments lends
// the batch's own list. A plain record: logs nothing, no lock; the one
// thread that built it uses it.
#ifndef TOL_ENGINES_KOFAX_CKOFAXBATCH_H
#define TOL_ENGINES_KOFAX_CKOFAXBATCH_H

#include <wx/datetime.h>
#include <wx/list.h>
#include <wx/object.h>
#include <wx/string.h>

#include <vector>

#include "engines/Capture/CaptureBatch.h"

class CKofaxBatchDocument;
class CKofaxIndexEntry;

class CKofaxBatch : public wxObject, public ICaptureBatch {
 public:
  // Empty texts, size 0, processing start not set, an empty list.
  CKofaxBatch();
  // Deletes every document and the list.
  ~CKofaxBatch() override;
  CKofaxBatch(const CKofaxBatch&) = delete;
  CKofaxBatch& operator=(const CKofaxBatch&) = delete;

  // A new document from the entry (null: empty texts), this batch as its
  // batch, appended.
  void AddDocument(const CKofaxIndexEntry* entry);
  // Processing start := now (local time, to the second).
  void StartProcessing();

  wxList* GetDocuments() const { return m_documents; }
  int GetDocumentCount() const override { return static_cast<int>(m_byIndex.size()); }
  // The document at `index` (0-based), or null outside the list.
  CKofaxBatchDocument* GetDocument(int index) const;
  ICaptureDocument* GetCaptureDocument(int index) override;

  wxString GetIdxFile() const override { return m_idxFile; }
  wxString GetBatchClass() const { return m_batchClass; }
  wxString GetBatchName() const override { return m_batchName; }
  wxString GetBatchDate() const { return m_batchDate; }
  wxString GetBatchTime() const { return m_batchTime; }
  wxString GetOperator() const override { return m_operator; }
  int GetBatchSize() const override { return m_batchSize; }
  wxDateTime GetProcessingStart() const { return m_processingStart; }
  // A Kofax batch has no subfolder of its own.
  wxString GetBatchSubdir() const override { return wxString(); }

  void SetIdxFile(wxString value) { m_idxFile = value; }
  void SetBatchClass(wxString value) { m_batchClass = value; }
  void SetBatchName(wxString value) { m_batchName = value; }
  void SetBatchDate(wxString value) { m_batchDate = value; }
  void SetBatchTime(wxString value) { m_batchTime = value; }
  void SetOperator(wxString value) { m_operator = value; }
  void SetBatchSize(int value) { m_batchSize = value; }

 private:
  wxString m_idxFile;
  wxString m_batchClass;
  wxString m_batchName;
  wxString m_batchDate;
  wxString m_batchTime;
  wxString m_operator;
  int m_batchSize = 0;
  wxDateTime m_processingStart;
  wxList* m_documents;
  // The list's documents by position.
  std::vector<CKofaxBatchDocument*> m_byIndex;
};

#endif
