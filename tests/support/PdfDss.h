// The document security store (/DSS) of a PDF as tests look at it: how
// many certificates, OCSP responses and CRLs it holds.
#ifndef TOL_TESTS_SUPPORT_PDFDSS_H
#define TOL_TESTS_SUPPORT_PDFDSS_H

#include <ostream>
#include <string>

namespace toltest {

struct Dss {
  int certs = -1, ocsps = -1, crls = -1;
  bool operator==(const Dss& o) const { return certs == o.certs && ocsps == o.ocsps && crls == o.crls; }
};

std::ostream& operator<<(std::ostream& os, const Dss& d);

// The entries of the file's /DSS; all 0 without one (qpdf throws for a
// file it cannot read).
Dss ReadDss(const std::string& pdf);

}  // namespace toltest

#endif
