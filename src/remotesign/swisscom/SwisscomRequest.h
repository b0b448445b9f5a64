// The record of one Swisscom request: besides the interface's values
// (action, hash, algorithm, process id and mode; CRequestRecord) the
// request id, distinguished name, claimed identity, the mobile-ID phone
// data (MSISDN, message, language, serial number) and the task token.
// CSwisscomXMLRequestBuilder writes it as the "swisscomrequest" document;
// the process mode is kept but never written.
//
// Ownership: made by one connector operation and deleted when it returns;
// never copied. Codes are stored unchecked. One thread.
#ifndef TOL_REMOTESIGN_SWISSCOM_SWISSCOMREQUEST_H
#define TOL_REMOTESIGN_SWISSCOM_SWISSCOMREQUEST_H

#include <wx/string.h>

#include "remotesign/RequestRecord.h"

// The action is a CSwisscomAction code.
class CSwisscomRequest : public CRequestRecord {
 public:
  CSwisscomRequest() {}

  wxString GetRequestid() const { return m_requestId; }
  void SetRequestid(wxString value) { m_requestId = value; }
  wxString GetDistinguishedname() const { return m_distinguishedName; }
  void SetDistinguishedname(wxString value) { m_distinguishedName = value; }
  wxString GetClaimedidentity() const { return m_claimedIdentity; }
  void SetClaimedidentity(wxString value) { m_claimedIdentity = value; }
  wxString GetPhoneMsisdn() const { return m_phoneMsisdn; }
  void SetPhoneMsisdn(wxString value) { m_phoneMsisdn = value; }
  wxString GetPhoneMessage() const { return m_phoneMessage; }
  void SetPhoneMessage(wxString value) { m_phoneMessage = value; }
  wxString GetPhoneLanguage() const { return m_phoneLanguage; }
  void SetPhoneLanguage(wxString value) { m_phoneLanguage = value; }
  wxString GetPhoneSerialnumber() const { return m_phoneSerialnumber; }
  void SetPhoneSerialnumber(wxString value) { m_phoneSerialnumber = value; }
  wxString GetTaskToken() const { return m_taskToken; }
  void SetTaskToken(wxString value) { m_taskToken = value; }

 private:
  wxString m_requestId;
  wxString m_distinguishedName;
  wxString m_claimedIdentity;
  wxString m_phoneMsisdn;
  wxString m_phoneMessage;
  wxString m_phoneLanguage;
  wxString m_phoneSerialnumber;
  wxString m_taskToken;
};

#endif
