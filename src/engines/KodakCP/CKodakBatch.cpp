#include "engines/KodakCP/CKodakBatch.h"

#include "engines/KodakCP/CKodakBatchDocument.h"

CKodakBatch::CKodakBatch() : m_documents(new wxList()) {}

CKodakBatch::~CKodakBatch() {
  for (wxList::compatibility_iterator node = m_documents->GetFirst(); node; node = node->GetNext())
    delete static_cast<CKodakBatchDocument*>(node->GetData());
  m_documents->Clear();
  delete m_documents;
}

void CKodakBatch::AddDocument(CKodakBatchDocument* document) {
  if (document == nullptr) return;
  document->SetBatch(this);
  m_documents->Append(document);
  m_byIndex.push_back(document);
}

void CKodakBatch::StartProcessing() {
  m_processingStart = wxDateTime::Now();
  m_processingStart.SetMillisecond(0);
}

ICaptureDocument* CKodakBatch::GetCaptureDocument(int index) { return GetDocument(index); }
