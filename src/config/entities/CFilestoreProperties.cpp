/*
 * Sets up, copies and frees the hot folder settings. Both constructors start from init(), and the
 * copy then overwrites those defaults field by field. Document types live in a list of owned
 * pointers, which is handled through DocTypeList.
 */
#include "config/entities/CFilestoreProperties.h"

#include "config/entities/CDocTypeDscr.h"
#include "config/entities/DocTypeList.h"
#include "util/Limits.h"

CFilestoreProperties::CFilestoreProperties() { init(); }

CFilestoreProperties::CFilestoreProperties(const CFilestoreProperties* source) {
  // Needed before the null test, because the numbers and flags have no initialisers in the class
  // and would otherwise be indeterminate.
  init();
  if (source == nullptr) return;
  m_inputdir = source->GetInputdir();
  m_outputdir = source->GetOutputdir();
  m_errordir = source->GetErrordir();
  m_backupdir = source->GetBackupdir();
  m_detachedExt = source->GetPKCS7DetachedExt();
  m_embeddedExt = source->GetPKCS7EmbeddedExt();
  m_timestampExt = source->GetPKCS7TimestampExt();
  m_digestSignatureExt = source->GetDigestSignatureExt();
  m_priority = source->GetPriority();
  m_reviewEnabled = source->IsReviewEnabled();
  m_openDocuments = source->IsOpenDocuments();
  m_probability = source->GetProbability();
  m_batchsize = source->GetBatchsize();
  m_checkEveryBatch = source->IsCheckEveryBatch();
  m_backupDocuments = source->IsBackupDocuments();
  m_recursiveSearch = source->IsRecursiveSearch();
  m_useMetafile = source->IsUseMetafile();
  m_metaFileExt = source->GetMetaFileExt();
  m_metaFileFormat = source->GetMetaFileFormat();
  m_metaFileOutdir = source->GetMetaFileOutdir();
  m_useMailer = source->IsUseMailer();
  // Duplicates the entries, since each object clears its own list on destruction and shared ones
  // would be freed twice.
  DocTypeList::CopyInto(*source->GetDoctypes(), m_doctypes);
}

CFilestoreProperties::~CFilestoreProperties() { DocTypeList::Clear(m_doctypes); }

// Leaves m_doctypes untouched, so calling this on a filled object resets the settings but keeps
// its document types.
void CFilestoreProperties::init() {
  m_inputdir.clear();
  m_outputdir.clear();
  m_errordir.clear();
  m_backupdir.clear();
  m_detachedExt = "p7s";
  m_embeddedExt = "p7m";
  m_timestampExt = "tsr";
  m_digestSignatureExt = "sig";
  m_priority = DefaultPriorirty();
  m_reviewEnabled = false;
  m_openDocuments = false;
  m_probability = 0;
  m_batchsize = 500;
  m_checkEveryBatch = false;
  m_backupDocuments = false;
  m_recursiveSearch = false;
  m_useMetafile = false;
  m_metaFileExt = "task";
  m_metaFileFormat = kMetaFileXml;
  m_metaFileOutdir.clear();
  m_useMailer = false;
}

void CFilestoreProperties::SetPriority(int seconds) {
  // Zero or a negative interval becomes 1, so the stored value is at least one second.
  if (seconds < 1) seconds = 1;
  if (seconds > Tollomar::Limits::kMaxPollSeconds) seconds = Tollomar::Limits::kMaxPollSeconds;
  m_priority = seconds;
}

// The fallback repeats the figure set in init(), so change both together. A count of 1 is kept,
// and there is no upper limit.
void CFilestoreProperties::SetBatchsize(int count) { m_batchsize = count <= 0 ? 500 : count; }

void CFilestoreProperties::AddDoctype(CDocTypeDscr* type) { DocTypeList::Add(m_doctypes, type); }

CDocTypeDscr* CFilestoreProperties::GetDoctype(wxString extension) const {
  return DocTypeList::Find(m_doctypes, extension);
}
