// One certificate in the Swisscom dialect: the fields of CRemoteCertFields
// and the signing-time offset (seconds) the service reported. Plain value,
// deep copies, no lock.
#ifndef TOL_REMOTESIGN_SWISSCOM_SWISSCOMCERTINFO_H
#define TOL_REMOTESIGN_SWISSCOM_SWISSCOMCERTINFO_H

#include <log4cxx/logger.h>

#include "remotesign/RemoteCertFields.h"

class CSwisscomCertInfo : public CRemoteCertFields {
 public:
  CSwisscomCertInfo();
  // A deep copy, the offset included; null gives the defaults.
  explicit CSwisscomCertInfo(CSwisscomCertInfo* source);
  ~CSwisscomCertInfo() override;

  // The defaults of a new object (releases nothing; dates untouched).
  void doInit();

  int GetSigningTimeOffsetSeconds() const { return m_signingTimeOffset; }
  void SetSigningTimeOffsetSeconds(int value) { m_signingTimeOffset = value; }

 private:
  static log4cxx::LoggerPtr m_logger;

  int m_signingTimeOffset = 0;
};

#endif
