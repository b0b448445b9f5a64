// One document of a Kodak batch: a file found in the batch location, with
// the state the batch processing records in it (CaptureDocumentState:
// review, signing result, detached and converted flags).
//
// Ownership: owned by its batch; the batch pointer is a back reference.
// A plain record: logs nothing, no lock; the one thread that built it.
#ifndef TOL_ENGINES_KODAKCP_CKODAKBATCHDOCUMENT_H
#define TOL_ENGINES_KODAKCP_CKODAKBATCHDOCUMENT_H

#include <wx/object.h>
#include <wx/string.h>

#include "engines/Capture/CaptureBatch.h"

class CKodakBatch;

class CKodakBatchDocument : public wxObject, public ICaptureDocument {
 public:
  // Signature and extended result 4, every flag false, the extension of
  // the path's file name.
  CKodakBatchDocument(wxString path, CKodakBatch* batch);
  ~CKodakBatchDocument() override = default;

  wxString GetPath() const override { return m_path; }
  CaptureDocumentState& State() override { return m_state; }
  // The text after the last "." of the file name (folders never count);
  // empty when the name holds none.
  wxString GetExtension() const { return m_extension; }
  // The extension is "pdf", ignoring case.
  bool IsPdf() const;

  // Both in one call.
  void SetConvertedDocument(bool converted, wxString convertedPath);
  bool IsConvertedDocument() const { return m_state.convertedDocument; }
  wxString GetConvertedPath() const { return m_state.convertedPath; }
  int GetSignatureResult() const { return m_state.signatureResult; }
  void SetSignatureResult(int value) { m_state.signatureResult = value; }
  int GetExtendedResult() const { return m_state.extendedResult; }
  void SetExtendedResult(int value) { m_state.extendedResult = value; }
  bool IsReviewed() const { return m_state.reviewed; }
  void SetReviewed(bool value) { m_state.reviewed = value; }
  bool IsDetachedSignature() const { return m_state.detachedSignature; }
  void SetDetachedSignature(bool value) { m_state.detachedSignature = value; }
  bool IsProcessed() const { return m_state.processed; }
  void SetProcessed(bool value) { m_state.processed = value; }
  bool IsSelectedForReview() const { return m_state.selectedForReview; }
  void SetSelectedForReview(bool value) { m_state.selectedForReview = value; }
  CKodakBatch* GetBatch() const { return m_batch; }
  void SetBatch(CKodakBatch* batch) { m_batch = batch; }

 private:
  wxString m_path;
  wxString m_extension;
  // The batch processing's record (the authentic flag is not used here).
  CaptureDocumentState m_state;
  CKodakBatch* m_batch;
};

#endif
