// Settings of operation mode KODAK: document directories, backing up, the
// error strategy (KodakErrorStrategy: 0 REJECT_BATCH, 1 REJECT_DOCUMENT,
// 2 ABORT_SIGNATURE_SESSION), the scan interval, review sampling and the
// document types.
//
// A plain holder: setters store unchanged, without any clamp. Owns its
// document types. Filled while a configuration is built, then only read.
#ifndef TOL_CONFIG_ENTITIES_CKODAKENGINEDESCRIPTOR_H
#define TOL_CONFIG_ENTITIES_CKODAKENGINEDESCRIPTOR_H

#include <wx/list.h>
#include <wx/object.h>
#include <wx/string.h>

class CDocTypeDscr;

class CKodakEngineDescriptor : public wxObject {
 public:
  CKodakEngineDescriptor();
  // A deep copy of *source; null gives the defaults.
  explicit CKodakEngineDescriptor(const CKodakEngineDescriptor* source);
  ~CKodakEngineDescriptor() override;
  CKodakEngineDescriptor(const CKodakEngineDescriptor&) = delete;
  CKodakEngineDescriptor& operator=(const CKodakEngineDescriptor&) = delete;

  wxString GetDocInDir() const { return m_docInDir; }
  void SetDocInDir(wxString dir) { m_docInDir = dir; }
  wxString GetDocErrorDir() const { return m_docErrorDir; }
  void SetDocErrorDir(wxString dir) { m_docErrorDir = dir; }
  wxString GetDocOutDir() const { return m_docOutDir; }
  void SetDocOutDir(wxString dir) { m_docOutDir = dir; }
  wxString GetDocBackupDir() const { return m_docBackupDir; }
  void SetDocBackupDir(wxString dir) { m_docBackupDir = dir; }
  bool IsBackupEnabled() const { return m_backup; }
  void SetEnableBackup(bool backup) { m_backup = backup; }
  int GetErrorStrategy() const { return m_errorStrategy; }
  void SetErrorStrategy(int strategy) { m_errorStrategy = strategy; }
  // Seconds between two scans; not clamped.
  int GetPriority() const { return m_priority; }
  void SetPriority(int seconds) { m_priority = seconds; }
  bool IsReviewEnabled() const { return m_reviewEnabled; }
  void SetReviewEnabled(bool enabled) { m_reviewEnabled = enabled; }
  bool IsOpenDocuments() const { return m_openDocuments; }
  void SetOpenDocuments(bool open) { m_openDocuments = open; }
  int GetProbability() const { return m_probability; }
  void SetProbability(int percent) { m_probability = percent; }
  bool IsTiffCheck() const { return m_tiffCheck; }
  int GetTiffCheckAbort() const { return m_tiffCheckAbort; }
  bool IsCheckEveryBatch() const { return m_checkEveryBatch; }
  void SetCheckEveryBatch(bool check) { m_checkEveryBatch = check; }

  // Document types (see DocTypeList.h); AddDoctype takes `type` over.
  void AddDoctype(CDocTypeDscr* type);
  wxList* GetDoctypes() { return &m_doctypes; }
  const wxList* GetDoctypes() const { return &m_doctypes; }
  CDocTypeDscr* GetDoctype(wxString extension) const;

 private:
  wxString m_docInDir;
  wxString m_docErrorDir;
  wxString m_docOutDir;
  wxString m_docBackupDir;
  bool m_backup = true;
  int m_errorStrategy = 0;
  int m_priority = 5;
  bool m_reviewEnabled = false;
  bool m_openDocuments = false;
  int m_probability = 2;
  bool m_tiffCheck = false;
  int m_tiffCheckAbort = 3;
  bool m_checkEveryBatch = true;
  wxList m_doctypes;
};

#endif
