#include "engines/CaptureXml/CCaptureXmlBatch.h"

#include "engines/CaptureXml/CCaptureXmlBatchDocument.h"
#include "engines/CaptureXml/CCaptureXmlIndexEntry.h"

CCaptureXmlBatchDocument::CCaptureXmlBatchDocument(const CCaptureXmlIndexEntry* entry) {
  if (entry == nullptr) return;
  m_path = entry->GetPath();
  m_operator = entry->GetOperator();
  m_documentId = entry->GetDocId();
  m_documentClass = entry->GetDocClass();
}

CCaptureXmlBatch::CCaptureXmlBatch() : m_documents(new wxList()) {}

CCaptureXmlBatch::~CCaptureXmlBatch() {
  for (wxList::compatibility_iterator node = m_documents->GetFirst(); node; node = node->GetNext())
    delete static_cast<CCaptureXmlBatchDocument*>(node->GetData());
  m_documents->Clear();
  delete m_documents;
}

void CCaptureXmlBatch::StartProcessing() {
  m_processingStart = wxDateTime::Now();
  m_processingStart.SetMillisecond(0);
}

void CCaptureXmlBatch::AddDocument(const CCaptureXmlIndexEntry* entry) {
  CCaptureXmlBatchDocument* document = new CCaptureXmlBatchDocument(entry);
  document->SetBatch(this);
  m_documents->Append(document);
  m_byIndex.push_back(document);
}

ICaptureDocument* CCaptureXmlBatch::GetCaptureDocument(int index) {
  return m_byIndex.at(static_cast<size_t>(index));
}
