// One document of a Kodak batch: a file found in the batch location, with
// the state the batch processing records in it (review, signing result,
// detached and converted flags).
//
// Ownership: owned by its batch; the batch pointer is a back reference.
// A plain record: logs nothing, no lock; the one thread that built it.
#ifndef TOL_ENGINES_KODAKCP_CKODAKBATCHDOCUMENT_H
#define TOL_ENGINES_KODAKCP_CKODAKBATCHDOCUMENT_H

#include <wx/object.h>
#include <wx/string.h>

class CKodakBatch;

class CKodakBatchDocument : public wxObject {
 public:
  // Signature and extended result 4, every flag false, the extension of
  // the path's file name.
  CKodakBatchDocument(wxString path, CKodakBatch* batch);
  ~CKodakBatchDocument() override = default;

  wxString GetPath() const { return m_path; }
  // The text after the last "." of the file name (folders never count);
  // empty when the name holds none.
  wxString GetExtension() const { return m_extension; }
  // The extension is "pdf", ignoring case.
  bool IsPdf() const;

  // Both in one call.
  void SetConvertedDocument(bool converted, wxString convertedPath);
  bool IsConvertedDocument() const { return m_converted; }
  wxString GetConvertedPath() const { return m_convertedPath; }
  int GetSignatureResult() const { return m_signatureResult; }
  void SetSignatureResult(int value) { m_signatureResult = value; }
  int GetExtendedResult() const { return m_extendedResult; }
  void SetExtendedResult(int value) { m_extendedResult = value; }
  bool IsReviewed() const { return m_reviewed; }
  void SetReviewed(bool value) { m_reviewed = value; }
  bool IsDetachedSignature() const { return m_detached; }
  void SetDetachedSignature(bool value) { m_detached = value; }
  bool IsProcessed() const { return m_processed; }
  void SetProcessed(bool value) { m_processed = value; }
  bool IsSelectedForReview() const { return m_selected; }
  void SetSelectedForReview(bool value) { m_selected = value; }
  CKodakBatch* GetBatch() const { return m_batch; }
  void SetBatch(CKodakBatch* batch) { m_batch = batch; }

 private:
  wxString m_path;
  wxString m_convertedPath;
  wxString m_extension;
  int m_signatureResult = 4;
  int m_extendedResult = 4;
  bool m_reviewed = false;
  bool m_detached = false;
  bool m_converted = false;
  bool m_processed = false;
  bool m_selected = false;
  CKodakBatch* m_batch;
};

#endif
