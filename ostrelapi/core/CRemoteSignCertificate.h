// A certificate held by a remote trust service, as the remote road hands
// it to SignDocumentRemotePrepare: its names, dates, the DER bytes and the
// offset of the service's clock.
//
// setCertRaw copies the bytes (the caller keeps and frees its buffer); the
// third argument says their encoding: 0 DER, the only one understood.
// The signing-time offset (seconds) is added to the current time for the
// prepared signature's claimed signing time (/M), so that it matches the
// service's clock. Plain value; not thread-safe for writing.
#ifndef OSTRELAPI_CORE_CREMOTESIGNCERTIFICATE_H
#define OSTRELAPI_CORE_CREMOTESIGNCERTIFICATE_H

#include <wx/datetime.h>
#include <wx/object.h>
#include <wx/string.h>

#include <vector>

namespace ostrelapi {
namespace core {

class CRemoteSignCertificate : public wxObject {
 public:
  enum Encoding { ENCODING_DER = 0 };

  // Empty texts, invalid dates, no bytes, offset 0.
  CRemoteSignCertificate() = default;
  // A copy of *other; null gives the defaults.
  explicit CRemoteSignCertificate(const CRemoteSignCertificate* other);
  ~CRemoteSignCertificate() override = default;

  void setDisplayName(const wxString& text) { displayName_ = text; }
  wxString getDisplayName() const { return displayName_; }
  void setCommonName(const wxString& text) { commonName_ = text; }
  wxString getCommonName() const { return commonName_; }
  void setEmail(const wxString& text) { email_ = text; }
  wxString getEmail() const { return email_; }
  void setCountry(const wxString& text) { country_ = text; }
  wxString getCountry() const { return country_; }
  void setOrganization(const wxString& text) { organization_ = text; }
  wxString getOrganization() const { return organization_; }
  void setIssuerName(const wxString& text) { issuerName_ = text; }
  wxString getIssuerName() const { return issuerName_; }
  void setSerialNumber(const wxString& text) { serialNumber_ = text; }
  wxString getSerialNumber() const { return serialNumber_; }
  void setFingerPrint(const wxString& text) { fingerPrint_ = text; }
  wxString getFingerPrint() const { return fingerPrint_; }
  void setValidFrom(const wxDateTime& when) { validFrom_ = when; }
  wxDateTime getValidFrom() const { return validFrom_; }
  void setValidTo(const wxDateTime& when) { validTo_ = when; }
  wxDateTime getValidTo() const { return validTo_; }

  // Null or a length of 0 or less clears the bytes.
  void setCertRaw(const unsigned char* data, long length, int encoding);
  // The certificate's own bytes; null when none.
  const unsigned char* getCertRaw() const { return raw_.empty() ? nullptr : raw_.data(); }
  long getCertRawLength() const { return static_cast<long>(raw_.size()); }
  int getCertRawEncoding() const { return encoding_; }

  void setSigningTimeOffsetSecs(int seconds) { signingTimeOffset_ = seconds; }
  int getSigningTimeOffsetSecs() const { return signingTimeOffset_; }

 private:
  wxString displayName_;
  wxString commonName_;
  wxString email_;
  wxString country_;
  wxString organization_;
  wxString issuerName_;
  wxString serialNumber_;
  wxString fingerPrint_;
  wxDateTime validFrom_;
  wxDateTime validTo_;
  std::vector<unsigned char> raw_;
  int encoding_ = ENCODING_DER;
  int signingTimeOffset_ = 0;
};

}  // namespace core
}  // namespace ostrelapi

#endif
