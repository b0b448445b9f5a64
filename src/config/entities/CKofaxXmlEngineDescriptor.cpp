/*
 * Supplies the defaults, the copy and the reset of the Kofax XML settings, and builds batch
 * subdirectory names. InitOwn() is the one place for the defaults of the fields declared in this
 * class; both constructors and doInit() run it, while the inherited settings are left to the base
 * class. A new field needs a line in InitOwn() and one in the copying constructor.
 */
#include "config/entities/CKofaxXmlEngineDescriptor.h"

CKofaxXmlEngineDescriptor::CKofaxXmlEngineDescriptor() { InitOwn(); }

CKofaxXmlEngineDescriptor::CKofaxXmlEngineDescriptor(const CKofaxXmlEngineDescriptor* source)
    : IndexEngineSettings(source) {
  // The bool fields have no initializers in the class, so this must precede the null check, or a
  // null source would leave them indeterminate.
  InitOwn();
  if (source == nullptr) return;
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
}

CKofaxXmlEngineDescriptor::~CKofaxXmlEngineDescriptor() = default;

void CKofaxXmlEngineDescriptor::doInit() {
  ResetIndexSettings();
  InitOwn();
}

void CKofaxXmlEngineDescriptor::InitOwn() {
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

// With the switch on, prefix "B_", id "17" and suffix "_x" give "B_17_x"; with it off, prefix and
// suffix are ignored.
wxString CKofaxXmlEngineDescriptor::BuildBatchSubdir(wxString batchId) const {
  if (!m_docsInBatchSubdir) return wxString();
  // Plain concatenation: a "%" in any part must reach the result unchanged.
  return m_batchSubdirPrefix + batchId + m_batchSubdirSuffix;
}
