// The texts of a Swisscom signing request that a per-document sign-settings
// file gives: names and country of the signer, evidence id, distinguished
// name, claimed identity and the four texts of the phone confirmation.
#ifndef TOL_CONFIG_ENTITIES_SWISSCOMSIGNSETTINGS_H
#define TOL_CONFIG_ENTITIES_SWISSCOMSIGNSETTINGS_H

#include <wx/object.h>
#include <wx/string.h>

namespace Tollomar {
namespace Configuration {

// A plain value holder: setters store unchanged. One thread at a time.
class CSwisscomSignSettings : public wxObject {
 public:
  CSwisscomSignSettings();
  // A deep copy of *other; null gives eleven empty texts.
  explicit CSwisscomSignSettings(const CSwisscomSignSettings* other);
  ~CSwisscomSignSettings() override;
  CSwisscomSignSettings(const CSwisscomSignSettings&) = delete;
  CSwisscomSignSettings& operator=(const CSwisscomSignSettings&) = delete;

  // All eleven texts empty.
  void init();

  wxString getSurename() const { return m_surename; }
  void setSurename(wxString value) { m_surename = value; }
  wxString getGivenname() const { return m_givenname; }
  void setGivenname(wxString value) { m_givenname = value; }
  wxString getCommonname() const { return m_commonname; }
  void setCommonname(wxString value) { m_commonname = value; }
  wxString getCountry() const { return m_country; }
  void setCountry(wxString value) { m_country = value; }
  wxString getEvidenceId() const { return m_evidenceId; }
  void setEvidenceId(wxString value) { m_evidenceId = value; }
  wxString getDistinguishedname() const { return m_distinguishedname; }
  void setDistinguishedname(wxString value) { m_distinguishedname = value; }
  wxString getClaimedidentity() const { return m_claimedidentity; }
  void setClaimedidentity(wxString value) { m_claimedidentity = value; }
  wxString getPhoneMsisdn() const { return m_phoneMsisdn; }
  void setPhoneMsisdn(wxString value) { m_phoneMsisdn = value; }
  wxString getPhoneMessage() const { return m_phoneMessage; }
  void setPhoneMessage(wxString value) { m_phoneMessage = value; }
  wxString getPhoneLanguage() const { return m_phoneLanguage; }
  void setPhoneLanguage(wxString value) { m_phoneLanguage = value; }
  wxString getPhoneSerialnumber() const { return m_phoneSerialnumber; }
  void setPhoneSerialnumber(wxString value) { m_phoneSerialnumber = value; }

 private:
  wxString m_surename;
  wxString m_givenname;
  wxString m_commonname;
  wxString m_country;
  wxString m_evidenceId;
  wxString m_distinguishedname;
  wxString m_claimedidentity;
  wxString m_phoneMsisdn;
  wxString m_phoneMessage;
  wxString m_phoneLanguage;
  wxString m_phoneSerialnumber;
};

}  // namespace Configuration
}  // namespace Tollomar

#endif
