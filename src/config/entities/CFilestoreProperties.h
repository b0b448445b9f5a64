// Settings of operation mode FILESTORE, the hot folder: directories,
// signature-file extensions, scan interval and batch limit, review sampling,
// metafiles (MetaFileFormat: 0 CSV, 1 XML) and document types.
//
// Setters store unchanged except SetPriority (clamped to 1..60) and
// SetBatchsize (0 or less gives 500). Owns its document types. Filled while
// a configuration is built, then only read; no lock.
#ifndef TOL_CONFIG_ENTITIES_CFILESTOREPROPERTIES_H
#define TOL_CONFIG_ENTITIES_CFILESTOREPROPERTIES_H

#include <wx/list.h>
#include <wx/string.h>

class CDocTypeDscr;

class CFilestoreProperties {
 public:
  // Metafile formats (GetMetaFileFormat), as the file's words name them.
  static constexpr int kMetaFileCsv = 0;  // "CSV"
  static constexpr int kMetaFileXml = 1;  // "XML"

  CFilestoreProperties();
  // A deep copy of *source (fields taken as they are, document types copied
  // in order); null gives the defaults.
  explicit CFilestoreProperties(const CFilestoreProperties* source);
  virtual ~CFilestoreProperties();
  CFilestoreProperties(const CFilestoreProperties&) = delete;
  CFilestoreProperties& operator=(const CFilestoreProperties&) = delete;

  // Every field but the document types back to its default.
  void init();
  static int DefaultPriorirty() { return 2; }

  wxString GetInputdir() const { return m_inputdir; }
  void SetInputdir(wxString dir) { m_inputdir = dir; }
  wxString GetOutputdir() const { return m_outputdir; }
  void SetOutputdir(wxString dir) { m_outputdir = dir; }
  wxString GetErrordir() const { return m_errordir; }
  void SetErrordir(wxString dir) { m_errordir = dir; }
  wxString GetBackupdir() const { return m_backupdir; }
  void SetBackupdir(wxString dir) { m_backupdir = dir; }
  wxString GetPKCS7DetachedExt() const { return m_detachedExt; }
  void SetPKCS7DetachedExt(wxString ext) { m_detachedExt = ext; }
  wxString GetPKCS7EmbeddedExt() const { return m_embeddedExt; }
  void SetPKCS7EmbeddedExt(wxString ext) { m_embeddedExt = ext; }
  wxString GetPKCS7TimestampExt() const { return m_timestampExt; }
  void SetPKCS7TimestampExt(wxString ext) { m_timestampExt = ext; }
  wxString GetDigestSignatureExt() const { return m_digestSignatureExt; }
  void SetDigestSignatureExt(wxString ext) { m_digestSignatureExt = ext; }
  // Seconds between two scans of the input tree, always 1..60.
  int GetPriority() const { return m_priority; }
  void SetPriority(int seconds);
  bool IsReviewEnabled() const { return m_reviewEnabled; }
  void SetReviewEnabled(bool enabled) { m_reviewEnabled = enabled; }
  bool IsOpenDocuments() const { return m_openDocuments; }
  void SetOpenDocuments(bool open) { m_openDocuments = open; }
  int GetProbability() const { return m_probability; }
  void SetProbability(int percent) { m_probability = percent; }
  // Largest number of documents taken from one directory in one scan.
  int GetBatchsize() const { return m_batchsize; }
  void SetBatchsize(int count);
  bool IsCheckEveryBatch() const { return m_checkEveryBatch; }
  bool IsBackupDocuments() const { return m_backupDocuments; }
  void SetBackupDocuments(bool backup) { m_backupDocuments = backup; }
  bool IsRecursiveSearch() const { return m_recursiveSearch; }
  void SetRecursiveSearch(bool recursive) { m_recursiveSearch = recursive; }
  bool IsUseMetafile() const { return m_useMetafile; }
  void SetUseMetafile(bool use) { m_useMetafile = use; }
  wxString GetMetaFileExt() const { return m_metaFileExt; }
  void SetMetaFileExt(wxString ext) { m_metaFileExt = ext; }
  int GetMetaFileFormat() const { return m_metaFileFormat; }
  void SetMetaFileFormat(int format) { m_metaFileFormat = format; }
  // Empty: the output directory takes its place.
  wxString GetMetaFileOutdir() const { return m_metaFileOutdir; }
  void SetMetaFileOutdir(wxString dir) { m_metaFileOutdir = dir; }
  bool IsUseMailer() const { return m_useMailer; }
  void SetUseMailer(bool use) { m_useMailer = use; }

  // Document types (see DocTypeList.h). The list and its entries stay owned
  // by this object; AddDoctype takes `type` over (null is ignored).
  void AddDoctype(CDocTypeDscr* type);
  wxList* GetDoctypes() { return &m_doctypes; }
  const wxList* GetDoctypes() const { return &m_doctypes; }
  CDocTypeDscr* GetDoctype(wxString extension) const;

 private:
  wxString m_inputdir;
  wxString m_outputdir;
  wxString m_errordir;
  wxString m_backupdir;
  wxString m_detachedExt;
  wxString m_embeddedExt;
  wxString m_timestampExt;
  wxString m_digestSignatureExt;
  int m_priority;
  bool m_reviewEnabled;
  bool m_openDocuments;
  int m_probability;
  int m_batchsize;
  bool m_checkEveryBatch;
  wxList m_doctypes;
  bool m_backupDocuments;
  bool m_recursiveSearch;
  bool m_useMetafile;
  wxString m_metaFileExt;
  int m_metaFileFormat;
  wxString m_metaFileOutdir;
  bool m_useMailer;
};

#endif
