// One Kodak batch: what its index file names (batch name, creation date
// and time, operator, batch location) and the documents found in the last
// folder of the location's tree that holds files.
//
// Ownership: owns its document list and every document added to it
// (deleted with the batch). GetDocuments hands out the batch's own list.
// A plain record: logs nothing, no lock; the one thread that built it.
#ifndef TOL_ENGINES_KODAKCP_CKODAKBATCH_H
#define TOL_ENGINES_KODAKCP_CKODAKBATCH_H

#include <wx/datetime.h>
#include <wx/list.h>
#include <wx/object.h>
#include <wx/string.h>

#include <vector>

#include "engines/Capture/CaptureBatch.h"

class CKodakBatchDocument;

class CKodakBatch : public wxObject, public ICaptureBatch {
 public:
  // Empty texts, size 0, processing start not set, an empty list.
  CKodakBatch();
  // Deletes every document, then the list.
  ~CKodakBatch() override;
  CKodakBatch(const CKodakBatch&) = delete;
  CKodakBatch& operator=(const CKodakBatch&) = delete;

  // Takes the document over and makes this batch its batch.
  void AddDocument(CKodakBatchDocument* document);
  // Processing start := now (local time, to the second).
  void StartProcessing();

  // The index file's name without folder.
  wxString GetIdxFile() const override { return m_idxFile; }
  void SetIdxFile(wxString value) { m_idxFile = value; }
  wxString GetBatchClass() const { return m_batchClass; }
  void SetBatchClass(wxString value) { m_batchClass = value; }
  wxString GetBatchName() const override { return m_batchName; }
  void SetBatchName(wxString value) { m_batchName = value; }
  // Date and time together, as the index wrote them.
  wxString GetBatchDate() const { return m_batchDate; }
  void SetBatchDate(wxString value) { m_batchDate = value; }
  wxString GetBatchTime() const { return m_batchTime; }
  void SetBatchTime(wxString value) { m_batchTime = value; }
  wxString GetOperator() const override { return m_operator; }
  void SetOperator(wxString value) { m_operator = value; }
  // The batch location as the index wrote it.
  wxString GetBatchPath() const { return m_batchPath; }
  void SetBatchPath(wxString value) { m_batchPath = value; }
  // The batch location below the document input folder ("B7" or
  // "2024/B7"), set by the engine once the location passed its test;
  // empty before.
  wxString GetBatchSubdir() const override { return m_batchSubdir; }
  void SetBatchSubdir(wxString value) { m_batchSubdir = value; }
  // The number of document files found (set by the reader).
  int GetBatchSize() const override { return m_batchSize; }
  void SetBatchSize(int value) { m_batchSize = value; }
  wxDateTime GetProcessingStart() const { return m_processingStart; }

  int GetDocumentCount() const override { return static_cast<int>(m_byIndex.size()); }
  // Documents are added with AddDocument only.
  wxList* GetDocuments() const { return m_documents; }
  // The document at `index` (0 .. GetDocumentCount() - 1).
  CKodakBatchDocument* GetDocument(int index) const { return m_byIndex.at(static_cast<size_t>(index)); }
  ICaptureDocument* GetCaptureDocument(int index) override;

 private:
  wxString m_idxFile;
  wxString m_batchClass;
  wxString m_batchName;
  wxString m_batchDate;
  wxString m_batchTime;
  wxString m_operator;
  wxString m_batchPath;
  wxString m_batchSubdir;
  int m_batchSize = 0;
  wxDateTime m_processingStart;
  wxList* m_documents;
  // The list's documents by position.
  std::vector<CKodakBatchDocument*> m_byIndex;
};

#endif
