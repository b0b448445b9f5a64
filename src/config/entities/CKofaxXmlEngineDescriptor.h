// Settings of operation mode KOFAX_XML (Capture-XML index files): the
// settings of the Kofax text-plus engine (IndexEngineSettings.h; the
// document priority is held and copied, the engine polls with the index
// priority alone), the slash paths of the batch id and the document entries
// in an index file, batch subdirectories, clean-up and review switches.
//
// A plain holder: setters store unchanged, without any clamp. Owns its
// document types. Filled while a configuration is built, then only read.
#ifndef TOL_CONFIG_ENTITIES_CKOFAXXMLENGINEDESCRIPTOR_H
#define TOL_CONFIG_ENTITIES_CKOFAXXMLENGINEDESCRIPTOR_H

#include <wx/string.h>

#include "config/entities/IndexEngineSettings.h"

class CKofaxXmlEngineDescriptor : public IndexEngineSettings {
 public:
  CKofaxXmlEngineDescriptor();
  // A deep copy of *source; null gives the defaults.
  explicit CKofaxXmlEngineDescriptor(const CKofaxXmlEngineDescriptor* source);
  ~CKofaxXmlEngineDescriptor() override;
  CKofaxXmlEngineDescriptor(const CKofaxXmlEngineDescriptor&) = delete;
  CKofaxXmlEngineDescriptor& operator=(const CKofaxXmlEngineDescriptor&) = delete;

  // Every setting but the document types back to its default.
  void doInit();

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

 private:
  // This class's own settings back to their defaults.
  void InitOwn();

  wxString m_xpathBatch;
  wxString m_xpathDoc;
  bool m_reviewFirst;
  bool m_reviewLast;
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
