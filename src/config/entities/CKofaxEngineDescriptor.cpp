#include "config/entities/CKofaxEngineDescriptor.h"

#include "config/entities/CDocTypeDscr.h"
#include "config/entities/DocTypeList.h"

CKofaxEngineDescriptor::CKofaxEngineDescriptor() = default;

CKofaxEngineDescriptor::CKofaxEngineDescriptor(const CKofaxEngineDescriptor* source) {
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
  DocTypeList::CopyInto(*source->GetDoctypes(), m_doctypes);
}

CKofaxEngineDescriptor::~CKofaxEngineDescriptor() { DocTypeList::Clear(m_doctypes); }

void CKofaxEngineDescriptor::AddDoctype(CDocTypeDscr* type) { DocTypeList::Add(m_doctypes, type); }

CDocTypeDscr* CKofaxEngineDescriptor::GetDoctype(wxString extension) const {
  return DocTypeList::Find(m_doctypes, extension);
}
