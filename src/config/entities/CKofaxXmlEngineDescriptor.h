// Settings of operation mode KOFAX_XML (Capture-XML index files): the
// settings of the Kofax text-plus engine (same fields, defaults and error
// strategy), the slash paths of the batch id and the document entries in an
// index file, batch subdirectories, clean-up and review switches.
//
// A plain holder: setters store unchanged, without any clamp. Owns its
// document types. Filled while a configuration is built, then only read.
#ifndef TOL_CONFIG_ENTITIES_CKOFAXXMLENGINEDESCRIPTOR_H
#define TOL_CONFIG_ENTITIES_CKOFAXXMLENGINEDESCRIPTOR_H

#include <wx/list.h>
#include <wx/object.h>
#include <wx/string.h>

class CDocTypeDscr;

class CKofaxXmlEngineDescriptor : public wxObject {
 public:
  CKofaxXmlEngineDescriptor();
  // A deep copy of *source; null gives the defaults.
  explicit CKofaxXmlEngineDescriptor(const CKofaxXmlEngineDescriptor* source);
  ~CKofaxXmlEngineDescriptor() override;
  CKofaxXmlEngineDescriptor(const CKofaxXmlEngineDescriptor&) = delete;
  CKofaxXmlEngineDescriptor& operator=(const CKofaxXmlEngineDescriptor&) = delete;

  // Every setting but the document types back to its default.
  void doInit();

  wxString GetIdxSrcDir() const { return m_idxSrcDir; }
  void SetIdxSrcDir(wxString dir) { m_idxSrcDir = dir; }
  wxString GetIdxSpoolDir() const { return m_idxSpoolDir; }
  void SetIdxSpoolDir(wxString dir) { m_idxSpoolDir = dir; }
  wxString GetIdxOutDir() const { return m_idxOutDir; }
  void SetIdxOutDir(wxString dir) { m_idxOutDir = dir; }
  wxString GetIdxErrDir() const { return m_idxErrDir; }
  void SetIdxErrDir(wxString dir) { m_idxErrDir = dir; }
  wxString GetIdxBkupDir() const { return m_idxBkupDir; }
  void SetIdxBkupDir(wxString dir) { m_idxBkupDir = dir; }
  bool IsBackupIndex() const { return m_backupIndex; }
  void SetBackupIndex(bool backup) { m_backupIndex = backup; }
  wxString GetDocSrcDir() const { return m_docSrcDir; }
  void SetDocSrcDir(wxString dir) { m_docSrcDir = dir; }
  wxString GetDocErrDir() const { return m_docErrDir; }
  void SetDocErrDir(wxString dir) { m_docErrDir = dir; }
  wxString GetDocOutDir() const { return m_docOutDir; }
  void SetDocOutDir(wxString dir) { m_docOutDir = dir; }
  wxString GetDocBkupDir() const { return m_docBkupDir; }
  void SetDocBkupDir(wxString dir) { m_docBkupDir = dir; }
  bool IsBackupEnabled() const { return m_backupDocuments; }
  void SetEnableBackup(bool backup) { m_backupDocuments = backup; }
  int GetErrorStrategy() const { return m_errorStrategy; }
  void SetErrorStrategy(int strategy) { m_errorStrategy = strategy; }
  bool IsReviewEnabled() const { return m_reviewEnabled; }
  void SetReviewEnabled(bool enabled) { m_reviewEnabled = enabled; }
  bool IsOpenDocuments() const { return m_openDocuments; }
  void SetOpenDocuments(bool open) { m_openDocuments = open; }
  int GetProbability() const { return m_probability; }
  void SetProbability(int percent) { m_probability = percent; }
  // Seconds between two searches for index files; the document priority is
  // held and copied, the engine polls with the index priority alone.
  int GetIdxPriority() const { return m_idxPriority; }
  void SetIdxPriority(int seconds) { m_idxPriority = seconds; }
  int GetDocPriority() const { return m_docPriority; }
  void SetDocPriority(int seconds) { m_docPriority = seconds; }
  bool IsCheckEveryBatch() const { return m_checkEveryBatch; }
  void SetCheckEveryBatch(bool check) { m_checkEveryBatch = check; }
  // Slash paths into an index file.
  wxString GetXpathBatch() const { return m_xpathBatch; }
  void SetXpathBatch(wxString path) { m_xpathBatch = path; }
  wxString GetXpathDoc() const { return m_xpathDoc; }
  void SetXpathDoc(wxString path) { m_xpathDoc = path; }
  bool IsReviewFirstDocEnabled() const { return m_reviewFirst; }
  void SetReviewFirstEnabled(bool enabled) { m_reviewFirst = enabled; }
  bool IsReviewLastDocEnabled() const { return m_reviewLast; }
  void SetReviewLastEnabled(bool enabled) { m_reviewLast = enabled; }
  bool IsStopAfterIndex() const { return m_stopAfterIndex; }
  void SetStopAfterIndex(bool stop) { m_stopAfterIndex = stop; }
  bool IsUseInternalPDFViewer() const { return m_useInternalPDFViewer; }
  void SetUseInternalPDFViewer(bool use) { m_useInternalPDFViewer = use; }
  bool IsDocsInBatchSubdir() const { return m_docsInBatchSubdir; }
  void SetDocsInBatchSubdir(bool inSubdir) { m_docsInBatchSubdir = inSubdir; }
  wxString GetBatchSubdirPrefix() const { return m_batchSubdirPrefix; }
  void SetBatchSubdirPrefix(wxString prefix) { m_batchSubdirPrefix = prefix; }
  wxString GetBatchSubdirSuffix() const { return m_batchSubdirSuffix; }
  void SetBatchSubdirSuffix(wxString suffix) { m_batchSubdirSuffix = suffix; }
  bool IsRemoveEmptyBachtSubdir() const { return m_removeEmptyBatchSubdir; }
  void SetRemoveEmptyBachtSubdir(bool remove) { m_removeEmptyBatchSubdir = remove; }
  bool IsRemoveIdxFilesBySuccess() const { return m_removeIdxFilesBySuccess; }
  void SetRemoveIdxFilesBySuccess(bool remove) { m_removeIdxFilesBySuccess = remove; }
  bool IsReviewBeforeSign() const { return m_reviewBeforeSign; }
  void SetReviewBeforeSign(bool before) { m_reviewBeforeSign = before; }

  // The name of the subdirectory that holds the documents of a batch:
  // prefix + batch id + suffix, unchanged; empty when documents are not kept
  // in batch subdirectories. The caller checks the name before using it as
  // a path component.
  wxString BuildBatchSubdir(wxString batchId) const;

  // Document types (see DocTypeList.h); AddDoctype takes `type` over.
  void AddDoctype(CDocTypeDscr* type);
  wxList* GetDoctypes() { return &m_doctypes; }
  const wxList* GetDoctypes() const { return &m_doctypes; }
  CDocTypeDscr* GetDoctype(wxString extension) const;

 private:
  wxString m_idxSrcDir;
  wxString m_idxSpoolDir;
  wxString m_idxOutDir;
  wxString m_idxErrDir;
  wxString m_idxBkupDir;
  bool m_backupIndex;
  wxString m_docSrcDir;
  wxString m_docErrDir;
  wxString m_docOutDir;
  wxString m_docBkupDir;
  bool m_backupDocuments;
  int m_errorStrategy;
  bool m_reviewEnabled;
  bool m_openDocuments;
  int m_probability;
  int m_idxPriority;
  int m_docPriority;
  bool m_checkEveryBatch;
  wxString m_xpathBatch;
  wxString m_xpathDoc;
  bool m_reviewFirst;
  bool m_reviewLast;
  wxList m_doctypes;
  bool m_stopAfterIndex;
  bool m_useInternalPDFViewer;
  bool m_docsInBatchSubdir;
  wxString m_batchSubdirPrefix;
  wxString m_batchSubdirSuffix;
  bool m_removeEmptyBatchSubdir;
  bool m_removeIdxFilesBySuccess;
  bool m_reviewBeforeSign;
};

#endif
