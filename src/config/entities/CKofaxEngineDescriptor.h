// Settings of operation mode KOFAX (text-plus index files): the index-file
// and document directories, backing up, the error strategy
// (KofaxErrorStrategy: 0 REJECT_BATCH, any other value REJECT_DOCUMENT),
// review sampling, the two scan intervals and the document types.
//
// A plain holder: setters store unchanged, without any clamp. Owns its
// document types. Filled while a configuration is built, then only read.
#ifndef TOL_CONFIG_ENTITIES_CKOFAXENGINEDESCRIPTOR_H
#define TOL_CONFIG_ENTITIES_CKOFAXENGINEDESCRIPTOR_H

#include <wx/list.h>
#include <wx/object.h>
#include <wx/string.h>

class CDocTypeDscr;

class CKofaxEngineDescriptor : public wxObject {
 public:
  CKofaxEngineDescriptor();
  // A deep copy of *source; null gives the defaults.
  explicit CKofaxEngineDescriptor(const CKofaxEngineDescriptor* source);
  ~CKofaxEngineDescriptor() override;
  CKofaxEngineDescriptor(const CKofaxEngineDescriptor&) = delete;
  CKofaxEngineDescriptor& operator=(const CKofaxEngineDescriptor&) = delete;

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
  // Seconds between two searches for index files / for batches to sign.
  int GetIdxPriority() const { return m_idxPriority; }
  void SetIdxPriority(int seconds) { m_idxPriority = seconds; }
  int GetDocPriority() const { return m_docPriority; }
  void SetDocPriority(int seconds) { m_docPriority = seconds; }
  bool IsCheckEveryBatch() const { return m_checkEveryBatch; }
  void SetCheckEveryBatch(bool check) { m_checkEveryBatch = check; }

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
  bool m_backupIndex = true;
  wxString m_docSrcDir;
  wxString m_docErrDir;
  wxString m_docOutDir;
  wxString m_docBkupDir;
  bool m_backupDocuments = true;
  int m_errorStrategy = 0;
  bool m_reviewEnabled = false;
  bool m_openDocuments = false;
  int m_probability = 2;
  int m_idxPriority = 15;
  int m_docPriority = 5;
  bool m_checkEveryBatch = true;
  wxList m_doctypes;
};

#endif
