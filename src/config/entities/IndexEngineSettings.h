// The settings that operation modes KOFAX and KOFAX_XML share: the
// index-file and document directories, backing up, the error strategy
// (0 REJECT_BATCH, any other value REJECT_DOCUMENT), review sampling, the
// two scan intervals and the document types.
//
// Base of CKofaxEngineDescriptor and CKofaxXmlEngineDescriptor only; made
// through them. A plain holder: setters store unchanged, without any clamp.
// Owns its document types. Filled while a configuration is built, then only
// read.
#ifndef TOL_CONFIG_ENTITIES_INDEXENGINESETTINGS_H
#define TOL_CONFIG_ENTITIES_INDEXENGINESETTINGS_H

#include <wx/list.h>
#include <wx/object.h>
#include <wx/string.h>

class CDocTypeDscr;

class IndexEngineSettings : public wxObject {
 public:
  ~IndexEngineSettings() override;
  IndexEngineSettings(const IndexEngineSettings&) = delete;
  IndexEngineSettings& operator=(const IndexEngineSettings&) = delete;

  wxString GetIdxSrcDir() const { return m_v.idxSrcDir; }
  void SetIdxSrcDir(wxString dir) { m_v.idxSrcDir = dir; }
  wxString GetIdxSpoolDir() const { return m_v.idxSpoolDir; }
  void SetIdxSpoolDir(wxString dir) { m_v.idxSpoolDir = dir; }
  wxString GetIdxOutDir() const { return m_v.idxOutDir; }
  void SetIdxOutDir(wxString dir) { m_v.idxOutDir = dir; }
  wxString GetIdxErrDir() const { return m_v.idxErrDir; }
  void SetIdxErrDir(wxString dir) { m_v.idxErrDir = dir; }
  wxString GetIdxBkupDir() const { return m_v.idxBkupDir; }
  void SetIdxBkupDir(wxString dir) { m_v.idxBkupDir = dir; }
  bool IsBackupIndex() const { return m_v.backupIndex; }
  void SetBackupIndex(bool backup) { m_v.backupIndex = backup; }
  wxString GetDocSrcDir() const { return m_v.docSrcDir; }
  void SetDocSrcDir(wxString dir) { m_v.docSrcDir = dir; }
  wxString GetDocErrDir() const { return m_v.docErrDir; }
  void SetDocErrDir(wxString dir) { m_v.docErrDir = dir; }
  wxString GetDocOutDir() const { return m_v.docOutDir; }
  void SetDocOutDir(wxString dir) { m_v.docOutDir = dir; }
  wxString GetDocBkupDir() const { return m_v.docBkupDir; }
  void SetDocBkupDir(wxString dir) { m_v.docBkupDir = dir; }
  bool IsBackupEnabled() const { return m_v.backupDocuments; }
  void SetEnableBackup(bool backup) { m_v.backupDocuments = backup; }
  int GetErrorStrategy() const { return m_v.errorStrategy; }
  void SetErrorStrategy(int strategy) { m_v.errorStrategy = strategy; }
  bool IsReviewEnabled() const { return m_v.reviewEnabled; }
  void SetReviewEnabled(bool enabled) { m_v.reviewEnabled = enabled; }
  bool IsOpenDocuments() const { return m_v.openDocuments; }
  void SetOpenDocuments(bool open) { m_v.openDocuments = open; }
  int GetProbability() const { return m_v.probability; }
  void SetProbability(int percent) { m_v.probability = percent; }
  // Seconds between two searches for index files / for batches to sign.
  int GetIdxPriority() const { return m_v.idxPriority; }
  void SetIdxPriority(int seconds) { m_v.idxPriority = seconds; }
  int GetDocPriority() const { return m_v.docPriority; }
  void SetDocPriority(int seconds) { m_v.docPriority = seconds; }
  bool IsCheckEveryBatch() const { return m_v.checkEveryBatch; }
  void SetCheckEveryBatch(bool check) { m_v.checkEveryBatch = check; }

  // Document types (see DocTypeList.h); AddDoctype takes `type` over.
  void AddDoctype(CDocTypeDscr* type);
  wxList* GetDoctypes() { return &m_doctypes; }
  const wxList* GetDoctypes() const { return &m_doctypes; }
  CDocTypeDscr* GetDoctype(wxString extension) const;

 protected:
  IndexEngineSettings();
  // A deep copy of the shared settings of *source, document types included;
  // null gives the defaults.
  explicit IndexEngineSettings(const IndexEngineSettings* source);

  // Every shared setting but the document types back to its default.
  void ResetIndexSettings() { m_v = Values(); }

 private:
  struct Values {
    wxString idxSrcDir;
    wxString idxSpoolDir;
    wxString idxOutDir;
    wxString idxErrDir;
    wxString idxBkupDir;
    bool backupIndex = true;
    wxString docSrcDir;
    wxString docErrDir;
    wxString docOutDir;
    wxString docBkupDir;
    bool backupDocuments = true;
    int errorStrategy = 0;
    bool reviewEnabled = false;
    bool openDocuments = false;
    int probability = 2;
    int idxPriority = 15;
    int docPriority = 5;
    bool checkEveryBatch = true;
  };
  Values m_v;
  wxList m_doctypes;
};

#endif
