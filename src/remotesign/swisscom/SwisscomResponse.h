// The record of one Swisscom reply: the values every reply holds
// (CReplyRecord) and those only this dialect knows: the AP transaction id,
// a serial number, the minor error, a reserved content size, the
// on-demand-certificate flag (true until a reply says otherwise), the
// subject name, country and e-mail of a static certificate, and the
// service's signing-time offset in seconds. The reply parser fills it; a
// failed exchange is written into it with SetError; the connector may put
// a locally built signer certificate into it.
//
// Ownership: made by one connector operation and deleted when it returns,
// with everything it holds (see CReplyRecord). Never copied. One thread.
#ifndef TOL_REMOTESIGN_SWISSCOM_SWISSCOMRESPONSE_H
#define TOL_REMOTESIGN_SWISSCOM_SWISSCOMRESPONSE_H

#include <wx/string.h>

#include "remotesign/ReplyRecord.h"
#include "remotesign/swisscom/SwisscomCertInfo.h"

// The result type is a CSwisscomResultType code.
class CSwisscomResponse : public CReplyRecord<CSwisscomCertInfo> {
 public:
  CSwisscomResponse() {}

  wxString GetAPTransid() const { return m_apTransId; }
  void SetAPTransid(wxString value) { m_apTransId = value; }
  wxString GetSerialnumber() const { return m_serialnumber; }
  void SetSerialnumber(wxString value) { m_serialnumber = value; }
  wxString GetMinorerror() const { return m_minorError; }
  void SetMinorerror(wxString value) { m_minorError = value; }
  unsigned int GetReservedSignContentSize() const { return m_reservedSize; }
  void SetReservedSignContentSize(unsigned int value) { m_reservedSize = value; }
  bool IsOndemandCertificate() const { return m_onDemand; }
  void SetOndemandCertificate(bool value) { m_onDemand = value; }
  wxString GetStatiCertSubjectName() const { return m_staticSubject; }
  void SetStatiCertSubjectName(wxString value) { m_staticSubject = value; }
  wxString GetStatiCertSubjectCountry() const { return m_staticCountry; }
  void SetStatiCertSubjectCountry(wxString value) { m_staticCountry = value; }
  wxString GetStatiCertSubjectEmail() const { return m_staticEmail; }
  void SetStatiCertSubjectEmail(wxString value) { m_staticEmail = value; }
  int GetSigningTimeOffsetSeconds() const { return m_signingTimeOffset; }
  void SetSigningTimeOffsetSeconds(int value) { m_signingTimeOffset = value; }

 private:
  wxString m_apTransId;
  wxString m_serialnumber;
  wxString m_minorError;
  unsigned int m_reservedSize = 0;
  bool m_onDemand = true;
  wxString m_staticSubject;
  wxString m_staticCountry;
  wxString m_staticEmail;
  int m_signingTimeOffset = 0;
};

#endif
