/*
 * Counts the entries of a PDF's /DSS arrays through qpdf and prints such counts.
 */
#include "support/PdfDss.h"

#include <qpdf/QPDF.hh>

namespace toltest {

std::ostream& operator<<(std::ostream& os, const Dss& d) {
  return os << "{certs " << d.certs << ", ocsps " << d.ocsps << ", crls " << d.crls << "}";
}

Dss ReadDss(const std::string& pdf) {
  QPDF q;
  q.processFile(pdf.c_str());
  QPDFObjectHandle dss = q.getRoot().getKey("/DSS");
  auto count = [&](const char* key) {
    QPDFObjectHandle a = dss.isDictionary() ? dss.getKey(key) : QPDFObjectHandle::newNull();
    // A missing /DSS or key is null here and counts as 0, unlike the -1 of an unfilled Dss.
    return a.isArray() ? a.getArrayNItems() : 0;
  };
  return Dss{count("/Certs"), count("/OCSPs"), count("/CRLs")};
}

}  // namespace toltest
