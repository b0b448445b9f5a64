// One document as read from a Capture-XML index file by the entry parser:
// its id, class and file; the batch values are filled only by a road that
// reads them (the entry parser leaves them empty and 0).
//
// A plain record: logs nothing, checks nothing, no lock; one thread.
#ifndef TOL_ENGINES_CAPTUREXML_CCAPTUREXMLINDEXENTRY_H
#define TOL_ENGINES_CAPTUREXML_CCAPTUREXMLINDEXENTRY_H

#include <wx/object.h>
#include <wx/string.h>

class CCaptureXmlIndexEntry : public wxObject {
 public:
  // Every text empty, batch size 0.
  CCaptureXmlIndexEntry() = default;
  ~CCaptureXmlIndexEntry() override = default;

  wxString GetBatchClass() const { return m_batchClass; }
  wxString GetBatchName() const { return m_batchName; }
  wxString GetBatchDate() const { return m_batchDate; }
  wxString GetBatchTime() const { return m_batchTime; }
  int GetBatchSize() const { return m_batchSize; }
  wxString GetDocId() const { return m_docId; }
  wxString GetDocClass() const { return m_docClass; }
  // First the bare file name, then (completed by the signer thread) the
  // full path.
  wxString GetPath() const { return m_path; }
  wxString GetOperator() const { return m_operator; }

  void SetBatchClass(wxString value) { m_batchClass = value; }
  void SetBatchName(wxString value) { m_batchName = value; }
  void SetBatchDate(wxString value) { m_batchDate = value; }
  void SetBatchTime(wxString value) { m_batchTime = value; }
  void SetBatchSize(int value) { m_batchSize = value; }
  void SetDocId(wxString value) { m_docId = value; }
  void SetDocClass(wxString value) { m_docClass = value; }
  void SetPath(wxString value) { m_path = value; }
  void SetOperator(wxString value) { m_operator = value; }

 private:
  wxString m_batchClass;
  wxString m_batchName;
  wxString m_batchDate;
  wxString m_batchTime;
  int m_batchSize = 0;
  wxString m_docId;
  wxString m_docClass;
  wxString m_path;
  wxString m_operator;
};

#endif
