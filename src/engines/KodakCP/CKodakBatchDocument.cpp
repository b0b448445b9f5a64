#include "engines/KodakCP/CKodakBatchDocument.h"

CKodakBatchDocument::CKodakBatchDocument(wxString path, CKodakBatch* batch) : m_path(path), m_batch(batch) {
  // "b.1/scan.pdf" and "scan.2.pdf" are no PDFs by a first-dot rule; the
  // name's own last extension tells.
  const wxString name = path.AfterLast('/');
  const int dot = name.Find('.', true);
  if (dot != wxNOT_FOUND) m_extension = name.Mid(static_cast<size_t>(dot) + 1);
}

bool CKodakBatchDocument::IsPdf() const { return m_extension.CmpNoCase("pdf") == 0; }

void CKodakBatchDocument::SetConvertedDocument(bool converted, wxString convertedPath) {
  m_state.convertedDocument = converted;
  m_state.convertedPath = convertedPath;
}
