// Texts and switches of an embedded PDF signature.
// CACertDSSInfosType: the kCaDss constants (others count as NONE).
//
// A plain holder: every setter stores its argument unchanged. Filled while a
// configuration is built, then only read; no lock.
#ifndef TOL_CONFIG_ENTITIES_CPDFSIGNATUREATTRIBUTES_H
#define TOL_CONFIG_ENTITIES_CPDFSIGNATUREATTRIBUTES_H

#include <wx/string.h>

class CPDFSignatureAttributes {
 public:
  // When the CA certificates go into the /DSS, as the file's words name it.
  static constexpr int kCaDssNone = 0;    // "NONE"
  static constexpr int kCaDssAlways = 1;  // "ALWAYS"
  static constexpr int kCaDssAes = 2;     // "AES": for a signer's certificate that is not qualified
  static constexpr int kCaDssQes = 3;     // "QES": for a qualified one

  CPDFSignatureAttributes();
  // A copy of *source; null gives the defaults.
  explicit CPDFSignatureAttributes(const CPDFSignatureAttributes* source);
  virtual ~CPDFSignatureAttributes();

  // Puts every field back to its default.
  void init();

  wxString GetReason() const { return m_reason; }
  void SetReason(wxString reason) { m_reason = reason; }
  wxString GetLocation() const { return m_location; }
  void SetLocation(wxString location) { m_location = location; }
  wxString GetContact() const { return m_contact; }
  void SetContact(wxString contact) { m_contact = contact; }
  wxString GetTimestampURL() const { return m_timestampURL; }
  void SetTimestampURL(wxString url) { m_timestampURL = url; }
  bool IsAddDSSInfos() const { return m_addDSSInfos; }
  void SetAddDSSInfos(bool add) { m_addDSSInfos = add; }
  int GetAddCACertDSSInfos() const { return m_addCACertDSSInfos; }
  void SetAddCACertDSSInfos(int type) { m_addCACertDSSInfos = type; }
  bool IsLockAfterSign() const { return m_lockAfterSign; }
  void SetLockAfterSign(bool lock) { m_lockAfterSign = lock; }
  bool isIgnorePNGTransparency() const { return m_ignorePNGTransparency; }
  void SetIgnorePNGTransparency(bool ignore) { m_ignorePNGTransparency = ignore; }

 private:
  wxString m_reason;
  wxString m_location;
  wxString m_contact;
  wxString m_timestampURL;
  bool m_addDSSInfos;
  int m_addCACertDSSInfos;
  bool m_lockAfterSign;
  bool m_ignorePNGTransparency;
};

#endif
