// What the service does with each kind of document (the numbers of
// SignatureMode.h) and how new signatures are checked.
//
// A plain holder: every setter stores its argument unchanged. Filled while a
// configuration is built, then only read; no lock.
#ifndef TOL_CONFIG_ENTITIES_CSIGNATUREMODEDESCRIPTOR_H
#define TOL_CONFIG_ENTITIES_CSIGNATUREMODEDESCRIPTOR_H

#include <wx/string.h>

class CSignatureModeDescriptor {
 public:
  CSignatureModeDescriptor();
  // A copy of *source; null gives the defaults.
  explicit CSignatureModeDescriptor(const CSignatureModeDescriptor* source);
  virtual ~CSignatureModeDescriptor();

  // Puts every field back to its default.
  void init();

  int GetPDFMode() const { return m_pdfMode; }
  void SetPDFMode(int mode) { m_pdfMode = mode; }
  int GetImageMode() const { return m_imageMode; }
  void SetImageMode(int mode) { m_imageMode = mode; }
  int GetXMLMode() const { return m_xmlMode; }
  void SetXMLMode(int mode) { m_xmlMode = mode; }
  int GetBinaryMode() const { return m_binaryMode; }
  void SetBinaryMode(int mode) { m_binaryMode = mode; }
  // SignatureMode::kBinaryMode: digest files are treated like other binary documents.
  int GetDigestMode() const { return m_digestMode; }
  void SetDigestMode(int mode) { m_digestMode = mode; }
  bool IsCheckSignature() const { return m_checkSignature; }
  void SetCheckSignature(bool check) { m_checkSignature = check; }
  bool IsCheckOnlyLastSignature() const { return m_checkOnlyLastSignature; }
  void SetCheckOnlyLastSignature(bool check) { m_checkOnlyLastSignature = check; }
  bool IsAddCertChainToSignature() const { return m_addCertChain; }
  void SetAddCertChainToSignature(bool add) { m_addCertChain = add; }
  wxString GetSSLCAPath() const { return m_sslCAPath; }
  void SetSSLCAPath(wxString path) { m_sslCAPath = path; }

 private:
  int m_pdfMode;
  int m_imageMode;
  int m_xmlMode;
  int m_binaryMode;
  int m_digestMode;
  bool m_checkSignature;
  bool m_checkOnlyLastSignature;
  bool m_addCertChain;
  wxString m_sslCAPath;
};

#endif
