// One document of a Capture-XML batch, made from an index entry, with the
// state the batch processing records in it (CaptureDocumentState: review,
// signing result, detached and converted flags).
//
// Ownership: owned by its batch; the batch pointer is a back reference.
// A plain record: logs nothing, no lock; one thread.
#ifndef TOL_ENGINES_CAPTUREXML_CCAPTUREXMLBATCHDOCUMENT_H
#define TOL_ENGINES_CAPTUREXML_CCAPTUREXMLBATCHDOCUMENT_H

#include <wx/object.h>
#include <wx/string.h>

#include "engines/Capture/CaptureBatch.h"

class CCaptureXmlBatch;
class CCaptureXmlIndexEntry;

class CCaptureXmlBatchDocument : public wxObject, public ICaptureDocument {
 public:
  // Copies path, operator, id and class of the entry (a null entry leaves
  // them empty); signature and extended result 4, authentic, every other
  // flag false, no batch. The entry stays the caller's.
  explicit CCaptureXmlBatchDocument(const CCaptureXmlIndexEntry* entry);
  ~CCaptureXmlBatchDocument() override = default;

  wxString GetPath() const override { return m_path; }
  CaptureDocumentState& State() override { return m_state; }

  wxString GetDocumentId() const { return m_documentId; }
  wxString GetDocumentClass() const { return m_documentClass; }
  wxString GetConvertedPath() const { return m_state.convertedPath; }
  int GetSignatureResult() const { return m_state.signatureResult; }
  int GetExtendedResult() const { return m_state.extendedResult; }
  bool IsReviewed() const { return m_state.reviewed; }
  bool IsAuthentic() const { return m_state.authentic; }
  bool IsDetachedSignature() const { return m_state.detachedSignature; }
  bool IsConvertedDocument() const { return m_state.convertedDocument; }
  bool IsProcessed() const { return m_state.processed; }
  bool IsSelectedForReview() const { return m_state.selectedForReview; }
  CCaptureXmlBatch* GetBatch() const { return m_batch; }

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
  void SetBatch(CCaptureXmlBatch* batch) { m_batch = batch; }

 private:
  wxString m_documentClass;
  wxString m_documentId;
  // Copied from the entry; nothing reads it.
  wxString m_operator;
  wxString m_path;
  CaptureDocumentState m_state;
  CCaptureXmlBatch* m_batch = nullptr;
};

#endif
