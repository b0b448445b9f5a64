// One Capture-XML batch: the index file it was read from, its identity and
// its documents in the order they were added.
//
// Ownership: owns its document list and every document in it (deleted with
// the batch); never owns an entry (AddDocument copies). GetDocuments hands
// out the batch's own list. A plain record: logs nothing, no lock; the one
// thread that built it uses it.
#ifndef TOL_ENGINES_CAPTUREXML_CCAPTUREXMLBATCH_H
#define TOL_ENGINES_CAPTUREXML_CCAPTUREXMLBATCH_H

#include <wx/datetime.h>
#include <wx/list.h>
#include <wx/object.h>
#include <wx/string.h>

#include <vector>

#include "engines/Capture/CaptureBatch.h"

class CCaptureXmlBatchDocument;
class CCaptureXmlIndexEntry;

class CCaptureXmlBatch : public wxObject, public ICaptureBatch {
 public:
  // Empty texts, size 0, processing start not set, an empty list.
  CCaptureXmlBatch();
  // Deletes every document and the list.
  ~CCaptureXmlBatch() override;
  CCaptureXmlBatch(const CCaptureXmlBatch&) = delete;
  CCaptureXmlBatch& operator=(const CCaptureXmlBatch&) = delete;

  // Processing start := now (local time, to the second).
  void StartProcessing();

  wxString GetIdxFile() const override { return m_idxFile; }
  wxString GetBatchClass() const { return m_batchClass; }
  wxString GetBatchName() const override { return m_batchName; }
  wxString GetBatchDate() const { return m_batchDate; }
  wxString GetBatchTime() const { return m_batchTime; }
  wxString GetOperator() const override { return m_operator; }
  wxString GetBatchSubdir() const override { return m_batchSubdir; }
  // The size field, whatever the list holds.
  int GetBatchSize() const override { return m_batchSize; }
  int GetDocumentCount() const override { return static_cast<int>(m_documents->GetCount()); }
  wxList* GetDocuments() const { return m_documents; }
  ICaptureDocument* GetCaptureDocument(int index) override;
  wxDateTime GetProcessingStart() const { return m_processingStart; }

  void SetIdxFile(wxString value) { m_idxFile = value; }
  void SetBatchClass(wxString value) { m_batchClass = value; }
  void SetBatchName(wxString value) { m_batchName = value; }
  void SetBatchDate(wxString value) { m_batchDate = value; }
  void SetBatchTime(wxString value) { m_batchTime = value; }
  void SetOperator(wxString value) { m_operator = value; }
  void SetBatchSubdir(wxString value) { m_batchSubdir = value; }
  void SetBatchSize(int value) { m_batchSize = value; }

  // A new document from the entry (null: empty texts), this batch as its
  // batch, appended.
  void AddDocument(const CCaptureXmlIndexEntry* entry);

 private:
  wxString m_idxFile;
  wxString m_batchClass;
  wxString m_batchName;
  wxString m_batchDate;
  wxString m_batchTime;
  wxString m_operator;
  int m_batchSize = 0;
  wxString m_batchSubdir;
  wxDateTime m_processingStart;
  wxList* m_documents;
  // The list's documents by position, for the batch processing.
  std::vector<CCaptureXmlBatchDocument*> m_byIndex;
};

#endif
