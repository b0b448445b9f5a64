// The fields that every description of a remote certificate holds, in
// the order of the dialects' replies: id, type code, serial number,
// subject, issuer, validity, subject's and issuer's country, organisation
// and e-mail, SHA-1 fingerprint, usage, and the certificate, OCSP-response
// and CRL bytes. The base of CRemoteSignCertInfo and of the dialects'
// descriptions.
//
// Texts, dates and the type code are stored exactly as set and never
// checked. Each byte buffer is absent (null, length 0) or holds a positive
// number of bytes owned by the object; a setter copies the given bytes
// before it releases the old ones, so passing the object's own buffer is
// safe. Copies are deep. No lock: an object reachable from several
// threads must not be changed while another reads it.
#ifndef TOL_REMOTESIGN_REMOTECERTFIELDS_H
#define TOL_REMOTESIGN_REMOTECERTFIELDS_H

#include <wx/datetime.h>
#include <wx/object.h>
#include <wx/string.h>

class CRemoteCertFields : public wxObject {
 public:
  ~CRemoteCertFields() override;
  CRemoteCertFields(const CRemoteCertFields&) = delete;
  CRemoteCertFields& operator=(const CRemoteCertFields&) = delete;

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

  // The object's own bytes (null when absent); valid until the matching
  // setter or destruction. A setter keeps a copy of `length` bytes of
  // `data`; a null pointer or a length below 1 leaves the buffer absent.
  unsigned char* GetCertdata() const { return m_certData; }
  int GetCertdataLen() const { return m_certLen; }
  void SetCertdata(unsigned char* data, int length);
  unsigned char* GetOCSPRespdata() const { return m_ocspData; }
  int GetOCSPRespdataLen() const { return m_ocspLen; }
  void SetOCSPRespdata(unsigned char* data, int length);
  unsigned char* GetX509CRLdata() const { return m_crlData; }
  int GetX509CRLdataLen() const { return m_crlLen; }
  void SetX509CRLdata(unsigned char* data, int length);

 protected:
  // Empty texts, type 0, invalid dates, no bytes.
  CRemoteCertFields() {}
  // Every field back to its start value except the dates (see the
  // descriptions' doInit). Releases nothing: for a fresh object only.
  void ResetFields();
  // Deep copy of every field of `source`; the type code unchanged.
  void CopyFields(const CRemoteCertFields& source);

 private:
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
};

#endif
