/*
 * Copies and frees the settings of the Kodak mode. Scalar defaults come from the class's member
 * initialisers, so no separate reset step is needed, while document types go through DocTypeList.
 */
#include "config/entities/CKodakEngineDescriptor.h"

#include "config/entities/CDocTypeDscr.h"
#include "config/entities/DocTypeList.h"

CKodakEngineDescriptor::CKodakEngineDescriptor() = default;

CKodakEngineDescriptor::CKodakEngineDescriptor(const CKodakEngineDescriptor* source) {
  if (source == nullptr) return;
  m_docInDir = source->GetDocInDir();
  m_docErrorDir = source->GetDocErrorDir();
  m_docOutDir = source->GetDocOutDir();
  m_docBackupDir = source->GetDocBackupDir();
  m_backup = source->IsBackupEnabled();
  m_errorStrategy = source->GetErrorStrategy();
  // Taken as it stands, even 0 or a negative number, because this class has no clamp, unlike
  // CFilestoreProperties.
  m_priority = source->GetPriority();
  m_reviewEnabled = source->IsReviewEnabled();
  m_openDocuments = source->IsOpenDocuments();
  m_probability = source->GetProbability();
  m_tiffCheck = source->IsTiffCheck();
  m_tiffCheckAbort = source->GetTiffCheckAbort();
  m_checkEveryBatch = source->IsCheckEveryBatch();
  // Gives this object its own entries, which its destructor clears without affecting the source.
  DocTypeList::CopyInto(*source->GetDoctypes(), m_doctypes);
}

CKodakEngineDescriptor::~CKodakEngineDescriptor() { DocTypeList::Clear(m_doctypes); }

void CKodakEngineDescriptor::AddDoctype(CDocTypeDscr* type) { DocTypeList::Add(m_doctypes, type); }

CDocTypeDscr* CKodakEngineDescriptor::GetDoctype(wxString extension) const {
  return DocTypeList::Find(m_doctypes, extension);
}
