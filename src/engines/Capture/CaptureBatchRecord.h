// The batch and document records the text-index capture engines share:
// a batch with the values its index gave and its documents in the order
// they were added, and per document its path, id and class and the state
// the batch processing records in it (CaptureDocumentState). An engine's
// classes derive from these with themselves as the parameters and add
// only their constructors from an index entry. The batch's fields alone
// (CaptureBatchFields) serve a batch whose documents are made otherwise.
//
// Ownership: a batch owns its document list and every document in it
// (deleted with the batch); it never keeps an entry (AddDocument copies).
// GetDocuments lends the batch's own list. A document's batch pointer is a
// back reference. Plain records: log nothing, no lock; the one thread that
// built a batch uses it and its documents.
#ifndef TOL_ENGINES_CAPTURE_CAPTUREBATCHRECORD_H
#define TOL_ENGINES_CAPTURE_CAPTUREBATCHRECORD_H

#include <wx/datetime.h>
#include <wx/list.h>
#include <wx/object.h>
#include <wx/string.h>

#include <vector>

#include "engines/Capture/CaptureBatch.h"

template <class Batch>
class CaptureDocumentRecord : public wxObject, public ICaptureDocument {
 public:
  ~CaptureDocumentRecord() override = default;

  wxString GetPath() const override { return m_path; }
  CaptureDocumentState& State() override { return m_state; }

  wxString GetDocumentId() const { return m_documentId; }
  wxString GetDocumentClass() const { return m_documentClass; }
  wxString GetConvertedPath() const { return m_state.convertedPath; }
  int GetSignatureResult() const { return m_state.signatureResult; }
  int GetExtendedResult() const { return m_state.extendedResult; }
  bool IsReviewed() const { return m_state.reviewed; }
  // The operator did not refuse it; only a Capture-XML review clears it.
  bool IsAuthentic() const { return m_state.authentic; }
  bool IsDetachedSignature() const { return m_state.detachedSignature; }
  bool IsConvertedDocument() const { return m_state.convertedDocument; }
  bool IsProcessed() const { return m_state.processed; }
  bool IsSelectedForReview() const { return m_state.selectedForReview; }
  Batch* GetBatch() const { return m_batch; }

  void SetSignatureResult(int value) { m_state.signatureResult = value; }
  void SetExtendedResult(int value) { m_state.extendedResult = value; }
  void SetReviewed(bool value) { m_state.reviewed = value; }
  void SetAuthentic(bool value) { m_state.authentic = value; }
  void SetDetachedSignature(bool value) { m_state.detachedSignature = value; }
  void SetProcessed(bool value) { m_state.processed = value; }
  void SetSelectedForReview(bool value) { m_state.selectedForReview = value; }
  // Both in one call.
  void SetConvertedDocument(bool converted, wxString path) {
    m_state.convertedDocument = converted;
    m_state.convertedPath = path;
  }
  void SetBatch(Batch* batch) { m_batch = batch; }

 protected:
  // Copies path, id and class of the entry (a null entry leaves them
  // empty); the state of a new document, no batch. The entry stays the
  // caller's.
  template <class Entry>
  explicit CaptureDocumentRecord(const Entry* entry) {
    if (entry == nullptr) return;
    m_path = entry->GetPath();
    m_documentId = entry->GetDocId();
    m_documentClass = entry->GetDocClass();
  }

 private:
  wxString m_documentClass;
  wxString m_documentId;
  wxString m_path;
  CaptureDocumentState m_state;
  Batch* m_batch = nullptr;
};

// What every capture batch holds: the values its index gave and its
// documents (Document derives from wxObject and ICaptureDocument) in the
// order they were added.
template <class Document>
class CaptureBatchFields : public wxObject, public ICaptureBatch {
 public:
  // Deletes every document and the list.
  ~CaptureBatchFields() override {
    for (Document* document : m_byIndex) delete document;
    m_documents->Clear();
    delete m_documents;
  }
  CaptureBatchFields(const CaptureBatchFields&) = delete;
  CaptureBatchFields& operator=(const CaptureBatchFields&) = delete;

  // Processing start := now (local time, to the second).
  void StartProcessing() {
    m_processingStart = wxDateTime::Now();
    m_processingStart.SetMillisecond(0);
  }

  wxList* GetDocuments() const { return m_documents; }
  int GetDocumentCount() const override { return static_cast<int>(m_byIndex.size()); }
  ICaptureDocument* GetCaptureDocument(int index) override {
    return m_byIndex.at(static_cast<size_t>(index));
  }

  wxString GetIdxFile() const override { return m_idxFile; }
  wxString GetBatchClass() const { return m_batchClass; }
  wxString GetBatchName() const override { return m_batchName; }
  wxString GetBatchDate() const { return m_batchDate; }
  wxString GetBatchTime() const { return m_batchTime; }
  wxString GetOperator() const override { return m_operator; }
  // The size field, whatever the list holds.
  int GetBatchSize() const override { return m_batchSize; }
  // Empty unless the engine gives its batches a subfolder of their own.
  wxString GetBatchSubdir() const override { return m_batchSubdir; }
  wxDateTime GetProcessingStart() const { return m_processingStart; }

  void SetIdxFile(wxString value) { m_idxFile = value; }
  void SetBatchClass(wxString value) { m_batchClass = value; }
  void SetBatchName(wxString value) { m_batchName = value; }
  void SetBatchDate(wxString value) { m_batchDate = value; }
  void SetBatchTime(wxString value) { m_batchTime = value; }
  void SetOperator(wxString value) { m_operator = value; }
  void SetBatchSize(int value) { m_batchSize = value; }
  void SetBatchSubdir(wxString value) { m_batchSubdir = value; }

 protected:
  // Empty texts, size 0, processing start not set, an empty list.
  CaptureBatchFields() : m_documents(new wxList()) {}

  // Appends the document, which the batch owns from now on.
  void Append(Document* document) {
    m_documents->Append(document);
    m_byIndex.push_back(document);
  }
  // The list's documents by position.
  const std::vector<Document*>& Documents() const { return m_byIndex; }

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
  std::vector<Document*> m_byIndex;
};

// Document is constructible from a `const Entry*` and derives from
// CaptureDocumentRecord<Batch>; Batch derives from this class.
template <class Batch, class Document, class Entry>
class CaptureBatchRecord : public CaptureBatchFields<Document> {
 public:
  // A new document from the entry (null: empty texts), this batch as its
  // batch, appended.
  void AddDocument(const Entry* entry) {
    Document* document = new Document(entry);
    document->SetBatch(static_cast<Batch*>(this));
    this->Append(document);
  }
  // The document at `index` (0-based), or null outside the list.
  Document* GetDocument(int index) const {
    const std::vector<Document*>& documents = this->Documents();
    if (index < 0 || static_cast<size_t>(index) >= documents.size()) return nullptr;
    return documents[static_cast<size_t>(index)];
  }
};

#endif
