// The description of one certificate that a remote trust service holds for
// the signer: identifiers, names, validity, fingerprint, usage, the raw
// certificate and, where delivered, an OCSP response and a CRL.
//
// A plain value class: texts are stored exactly as set, nothing is
// validated, and every copy is deep (the three byte buffers belong to the
// object). Owners delete it through the virtual destructor, also where a
// wxList holds it. No lock: an object reachable from several threads must
// not be changed while another reads it.
#ifndef TOL_REMOTESIGN_REMOTESIGNCERTINFO_H
#define TOL_REMOTESIGN_REMOTESIGNCERTINFO_H

#include <log4cxx/logger.h>
#include <wx/datetime.h>
#include <wx/object.h>
#include <wx/string.h>

class CRemoteSignCertInfo : public wxObject {
 public:
  // Certificate types (GetCertType).
  enum CertType { CERTTYPE_UNKNOWN = 0, CERTTYPE_BASE = 1, CERTTYPE_ADVANCED = 2, CERTTYPE_QUALIFIED = 3 };

  CRemoteSignCertInfo();
  // A deep copy; null gives the defaults.
  explicit CRemoteSignCertInfo(CRemoteSignCertInfo* source);
  ~CRemoteSignCertInfo() override;
  CRemoteSignCertInfo(const CRemoteSignCertInfo&) = delete;
  CRemoteSignCertInfo& operator=(const CRemoteSignCertInfo&) = delete;

  // The defaults of a new object (releases nothing; dates untouched).
  void doInit();

  bool IsQualified() const { return m_certType == CERTTYPE_QUALIFIED; }
  bool IsAdvanced() const { return m_certType == CERTTYPE_ADVANCED; }
  // A qualified certificate needs a transaction number.
  bool IsRequiresTAN() const { return m_certType == CERTTYPE_QUALIFIED; }

  wxString GetCertID() const { return m_certId; }
  void SetCertID(wxString value) { m_certId = value; }
  int GetCertType() const { return m_certType; }
  void SetCertType(int value) { m_certType = value; }
  wxString GetSerialnum() const { return m_serialnum; }
  void SetSerialnum(wxString value) { m_serialnum = value; }
  wxString GetSubject() const { return m_subject; }
  void SetSubject(wxString value) { m_subject = value; }
  wxString GetIssuer() const { return m_issuer; }
  void SetIssuer(wxString value) { m_issuer = value; }
  wxDateTime GetValidfrom() const { return m_validFrom; }
  void SetValidfrom(wxDateTime value) { m_validFrom = value; }
  wxDateTime GetValidto() const { return m_validTo; }
  void SetValidto(wxDateTime value) { m_validTo = value; }
  wxString GetSubjectCountry() const { return m_subjectCountry; }
  void SetSubjectCountry(wxString value) { m_subjectCountry = value; }
  wxString GetSubjectOrganisation() const { return m_subjectOrganisation; }
  void SetSubjectOrganisation(wxString value) { m_subjectOrganisation = value; }
  wxString GetSubjectEmail() const { return m_subjectEmail; }
  void SetSubjectEmail(wxString value) { m_subjectEmail = value; }
  wxString GetIssuerCountry() const { return m_issuerCountry; }
  void SetIssuerCountry(wxString value) { m_issuerCountry = value; }
  wxString GetIssuerOrganisation() const { return m_issuerOrganisation; }
  void SetIssuerOrganisation(wxString value) { m_issuerOrganisation = value; }
  wxString GetIssuerEmail() const { return m_issuerEmail; }
  void SetIssuerEmail(wxString value) { m_issuerEmail = value; }
  wxString GetFingerprintSha1() const { return m_fingerprintSha1; }
  void SetFingerprintSha1(wxString value) { m_fingerprintSha1 = value; }
  wxString GetUsage() const { return m_usage; }
  void SetUsage(wxString value) { m_usage = value; }
  int GetSigningTimeOffsetSeconds() const { return m_signingTimeOffset; }
  void SetSigningTimeOffsetSeconds(int value) { m_signingTimeOffset = value; }

  // The object's own bytes (null when absent); valid until the matching
  // setter or destruction. A setter copies `length` bytes from `data`; a
  // null pointer or a length below 1 leaves the buffer absent. `data` must
  // not be the object's own buffer of that kind.
  unsigned char* GetCertdata() const { return m_certData; }
  int GetCertdataLen() const { return m_certLen; }
  void SetCertdata(unsigned char* data, int length);
  unsigned char* GetOCSPRespdata() const { return m_ocspData; }
  int GetOCSPRespdataLen() const { return m_ocspLen; }
  void SetOCSPRespdata(unsigned char* data, int length);
  unsigned char* GetX509CRLdata() const { return m_crlData; }
  int GetX509CRLdataLen() const { return m_crlLen; }
  void SetX509CRLdata(unsigned char* data, int length);

 private:
  static log4cxx::LoggerPtr m_logger;

  wxString m_certId;
  int m_certType = 0;
  wxString m_serialnum;
  wxString m_subject;
  wxString m_issuer;
  wxDateTime m_validFrom;
  wxDateTime m_validTo;
  wxString m_subjectCountry;
  wxString m_subjectOrganisation;
  wxString m_subjectEmail;
  wxString m_issuerCountry;
  wxString m_issuerOrganisation;
  wxString m_issuerEmail;
  wxString m_fingerprintSha1;
  wxString m_usage;
  unsigned char* m_certData = nullptr;
  int m_certLen = 0;
  unsigned char* m_ocspData = nullptr;
  int m_ocspLen = 0;
  unsigned char* m_crlData = nullptr;
  int m_crlLen = 0;
  int m_signingTimeOffset = 0;
};

#endif
