// The values of one text-plus record (one document of a Kofax batch) as
// CKofaxIndexParser read them: batch class, name, date, time, size and
// operator, and the document's id, class and path.
//
// A plain record: checks nothing, logs nothing, no lock; the one thread
// that parsed it uses it. The parser's caller owns it.
#ifndef TOL_ENGINES_KOFAX_CKOFAXINDEXENTRY_H
#define TOL_ENGINES_KOFAX_CKOFAXINDEXENTRY_H

#include <wx/object.h>
#include <wx/string.h>

class CKofaxIndexEntry : public wxObject {
 public:
  // Every text empty, batch size 0.
  CKofaxIndexEntry() = default;
  ~CKofaxIndexEntry() override = default;

  wxString GetBatchClass() const { return m_batchClass; }
  wxString GetBatchName() const { return m_batchName; }
  wxString GetBatchDate() const { return m_batchDate; }
  wxString GetBatchTime() const { return m_batchTime; }
  int GetBatchSize() const { return m_batchSize; }
  wxString GetDocId() const { return m_docId; }
  wxString GetDocClass() const { return m_docClass; }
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
