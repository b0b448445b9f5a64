// The ODBC connection of the database event target (OdbcSource). A plain
// holder; no lock.
#ifndef TOL_CONFIG_ENTITIES_CLOGDSN_H
#define TOL_CONFIG_ENTITIES_CLOGDSN_H

#include "config/entities/OdbcSource.h"

class CLogDSN : public OdbcSource {
 public:
  CLogDSN();
  // A copy of *source; null gives three empty texts.
  explicit CLogDSN(const CLogDSN* source);
  ~CLogDSN() override;
};

#endif
