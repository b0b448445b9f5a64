#include "config/entities/CKofaxXmlEngineDescriptor.h"

#include "config/entities/CDocTypeDscr.h"
#include "config/entities/DocTypeList.h"

CKofaxXmlEngineDescriptor::CKofaxXmlEngineDescriptor() { doInit(); }

CKofaxXmlEngineDescriptor::CKofaxXmlEngineDescriptor(const CKofaxXmlEngineDescriptor* source) {
  doInit();
  if (source == nullptr) return;
  m_idxSrcDir = source->GetIdxSrcDir();
  m_idxSpoolDir = source->GetIdxSpoolDir();
  m_idxOutDir = source->GetIdxOutDir();
  m_idxErrDir = source->GetIdxErrDir();
  m_idxBkupDir = source->GetIdxBkupDir();
  m_backupIndex = source->IsBackupIndex();
  m_docSrcDir = source->GetDocSrcDir();
  m_docErrDir = source->GetDocErrDir();
  m_docOutDir = source->GetDocOutDir();
  m_docBkupDir = source->GetDocBkupDir();
  m_backupDocuments = source->IsBackupEnabled();
  m_errorStrategy = source->GetErrorStrategy();
  m_reviewEnabled = source->IsReviewEnabled();
  m_openDocuments = source->IsOpenDocuments();
  m_probability = source->GetProbability();
  m_idxPriority = source->GetIdxPriority();
  m_docPriority = source->GetDocPriority();
  m_checkEveryBatch = source->IsCheckEveryBatch();
  m_xpathBatch = source->GetXpathBatch();
  m_xpathDoc = source->GetXpathDoc();
  m_reviewFirst = source->IsReviewFirstDocEnabled();
  m_reviewLast = source->IsReviewLastDocEnabled();
  m_stopAfterIndex = source->IsStopAfterIndex();
  m_useInternalPDFViewer = source->IsUseInternalPDFViewer();
  m_docsInBatchSubdir = source->IsDocsInBatchSubdir();
  m_batchSubdirPrefix = source->GetBatchSubdirPrefix();
  m_batchSubdirSuffix = source->GetBatchSubdirSuffix();
  m_removeEmptyBatchSubdir = source->IsRemoveEmptyBachtSubdir();
  m_removeIdxFilesBySuccess = source->IsRemoveIdxFilesBySuccess();
  m_reviewBeforeSign = source->IsReviewBeforeSign();
  DocTypeList::CopyInto(*source->GetDoctypes(), m_doctypes);
}

CKofaxXmlEngineDescriptor::~CKofaxXmlEngineDescriptor() { DocTypeList::Clear(m_doctypes); }

void CKofaxXmlEngineDescriptor::doInit() {
  m_idxSrcDir.clear();
  m_idxSpoolDir.clear();
  m_idxOutDir.clear();
  m_idxErrDir.clear();
  m_idxBkupDir.clear();
  m_backupIndex = true;
  m_docSrcDir.clear();
  m_docErrDir.clear();
  m_docOutDir.clear();
  m_docBkupDir.clear();
  m_backupDocuments = true;
  m_errorStrategy = 0;
  m_reviewEnabled = false;
  m_openDocuments = false;
  m_probability = 2;
  m_idxPriority = 15;
  m_docPriority = 5;
  m_checkEveryBatch = true;
  m_xpathBatch = "/kfx:XMLRELEASE/kfx:KOFAXXML/kfx:BATCHCLASS/@ID";
  m_xpathDoc = "/kfx:XMLRELEASE/kfx:KOFAXXML/kfx:BATCHCLASS/kfx:DOCUMENTS/kfx:DOCUMENT";
  m_reviewFirst = true;
  m_reviewLast = true;
  m_stopAfterIndex = false;
  m_useInternalPDFViewer = false;
  m_docsInBatchSubdir = false;
  m_batchSubdirPrefix.clear();
  m_batchSubdirSuffix.clear();
  m_removeEmptyBatchSubdir = false;
  m_removeIdxFilesBySuccess = false;
  m_reviewBeforeSign = false;
}

wxString CKofaxXmlEngineDescriptor::BuildBatchSubdir(wxString batchId) const {
  if (!m_docsInBatchSubdir) return wxString();
  // Plain concatenation: a "%" in any part must reach the result unchanged.
  return m_batchSubdirPrefix + batchId + m_batchSubdirSuffix;
}

void CKofaxXmlEngineDescriptor::AddDoctype(CDocTypeDscr* type) { DocTypeList::Add(m_doctypes, type); }

CDocTypeDscr* CKofaxXmlEngineDescriptor::GetDoctype(wxString extension) const {
  return DocTypeList::Find(m_doctypes, extension);
}
