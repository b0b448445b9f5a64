#include "engines/Kofax/CKofaxBatch.h"

#include "engines/Kofax/CKofaxBatchDocument.h"
#include "engines/Kofax/CKofaxIndexEntry.h"

CKofaxBatchDocument::CKofaxBatchDocument(const CKofaxIndexEntry* entry) {
  if (entry == nullptr) return;
  m_documentClass = entry->GetDocClass();
  m_documentId = entry->GetDocId();
  m_path = entry->GetPath();
}

CKofaxBatch::CKofaxBatch() : m_documents(new wxList()) {}

CKofaxBatch::~CKofaxBatch() {
  for (CKofaxBatchDocument* document : m_byIndex) delete document;
  m_documents->Clear();
  delete m_documents;
}

void CKofaxBatch::AddDocument(const CKofaxIndexEntry* entry) {
  CKofaxBatchDocument* document = new CKofaxBatchDocument(entry);
  document->SetBatch(this);
  m_documents->Append(document);
  m_byIndex.push_back(document);
}

void CKofaxBatch::StartProcessing() {
  m_processingStart = wxDateTime::Now();
  m_processingStart.SetMillisecond(0);
}

CKofaxBatchDocument* CKofaxBatch::GetDocument(int index) const {
  if (index < 0 || static_cast<size_t>(index) >= m_byIndex.size()) return nullptr;
  return m_byIndex[static_cast<size_t>(index)];
}

ICaptureDocument* CKofaxBatch::GetCaptureDocument(int index) { return m_byIndex.at(static_cast<size_t>(index)); }
