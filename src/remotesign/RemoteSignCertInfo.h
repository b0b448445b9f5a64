// The connector-neutral description of one certificate that a remote
// trust service holds for the signer (the fields of CRemoteCertFields)
// plus the offset of the service's signing time, in seconds.
//
// A plain value class: texts are stored exactly as set, nothing is
// validated, and every copy is deep. Only the converting constructors
// restrict the type code (1 to 3 kept, anything else 0). Owners delete it
// through the virtual destructor, also where a wxList holds it. No lock.
#ifndef TOL_REMOTESIGN_REMOTESIGNCERTINFO_H
#define TOL_REMOTESIGN_REMOTESIGNCERTINFO_H

#include <log4cxx/logger.h>

#include "remotesign/RemoteCertFields.h"

class CSignMeCertInfo;
class CSwisscomCertInfo;

namespace ostrelapi {
namespace core {
class CRemoteSignCertificate;
}
}  // namespace ostrelapi

class CRemoteSignCertInfo : public CRemoteCertFields {
 public:
  // Certificate types (GetCertType).
  enum CertType { CERTTYPE_UNKNOWN = 0, CERTTYPE_BASE = 1, CERTTYPE_ADVANCED = 2, CERTTYPE_QUALIFIED = 3 };

  CRemoteSignCertInfo();
  // A deep copy; null gives the defaults.
  explicit CRemoteSignCertInfo(CRemoteSignCertInfo* source);
  // Conversions of a dialect's description (only read); null gives the
  // defaults. A sign-me description carries no signing-time offset.
  explicit CRemoteSignCertInfo(CSignMeCertInfo* source);
  explicit CRemoteSignCertInfo(CSwisscomCertInfo* source);
  ~CRemoteSignCertInfo() override;

  // The defaults of a new object (releases nothing; dates untouched).
  void doInit();

  bool IsQualified() const { return GetCertType() == CERTTYPE_QUALIFIED; }
  bool IsAdvanced() const { return GetCertType() == CERTTYPE_ADVANCED; }
  // A qualified certificate needs a transaction number.
  bool IsRequiresTAN() const { return GetCertType() == CERTTYPE_QUALIFIED; }

  int GetSigningTimeOffsetSeconds() const { return m_signingTimeOffset; }
  void SetSigningTimeOffsetSeconds(int value) { m_signingTimeOffset = value; }

  // A new document-API certificate from this description (subject as
  // display and common name, subject e-mail, country and organisation,
  // issuer, serial number, fingerprint, validity, the certificate bytes
  // and the signing-time offset). Owned by the caller; this object is not
  // changed.
  ostrelapi::core::CRemoteSignCertificate* buildRemoteSignCertificate() const;

 private:
  static log4cxx::LoggerPtr m_logger;

  // Fields of a dialect's description with the type code mapped.
  void Convert(const CRemoteCertFields& source);

  int m_signingTimeOffset = 0;
};

#endif
