// One certificate as a sign-me reply describes it (the fields of
// CRemoteCertFields; sign-me reports no signing-time offset). Filled by
// the reply parser, converted into CRemoteSignCertInfo by the connector.
// Plain value, deep copies, no lock.
#ifndef TOL_REMOTESIGN_SIGNME_SIGNMECERTINFO_H
#define TOL_REMOTESIGN_SIGNME_SIGNMECERTINFO_H

#include <log4cxx/logger.h>

#include "remotesign/RemoteCertFields.h"

class CSignMeCertInfo : public CRemoteCertFields {
 public:
  CSignMeCertInfo();
  // A deep copy; null gives the defaults.
  explicit CSignMeCertInfo(CSignMeCertInfo* source);
  ~CSignMeCertInfo() override;

  // The defaults of a new object (releases nothing; dates untouched).
  void doInit();

 private:
  static log4cxx::LoggerPtr m_logger;
};

#endif
