// The record of one sign-me reply: the values every reply holds
// (CReplyRecord: success, error code and message, result type, signature
// bytes, information, the certificate list, the signer's, time-stamp
// signer's and OCSP signer's certificates, process id, state and URL,
// user-session salt and content, the synchronous-request flag), and the
// sign file, the reserved content size and the two-factor-app flag. The
// reply parser fills it; a failed exchange is written into it with
// SetError.
//
// Ownership: made by one connector operation and deleted when it returns,
// with everything it holds (see CReplyRecord). Never copied. One thread.
#ifndef TOL_REMOTESIGN_SIGNME_SIGNMERESPONSE_H
#define TOL_REMOTESIGN_SIGNME_SIGNMERESPONSE_H

#include <wx/string.h>

#include <cstdint>

#include "remotesign/ReplyRecord.h"
#include "remotesign/signme/SignMeCertInfo.h"

// The result type is a CSignMeResultType code.
class CSignMeResponse : public CReplyRecord<CSignMeCertInfo> {
 public:
  CSignMeResponse() {}

  wxString GetSignfile() const { return m_signFile; }
  void SetSignfile(wxString value) { m_signFile = value; }
  uint32_t GetReservedSignContentSize() const { return m_reservedSize; }
  void SetReservedSignContentSize(uint32_t value) { m_reservedSize = value; }
  bool IsUse2FAApp() const { return m_use2FAApp; }
  void SetUse2FAApp(bool value) { m_use2FAApp = value; }

 private:
  wxString m_signFile;
  uint32_t m_reservedSize = 0;
  bool m_use2FAApp = false;
};

#endif
