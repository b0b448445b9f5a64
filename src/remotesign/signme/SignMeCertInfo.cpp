#include "remotesign/signme/SignMeCertInfo.h"

#include "util/Logging.h"

log4cxx::LoggerPtr CSignMeCertInfo::m_logger = Tollomar::GetClassLogger("CSignMeCertInfo");

CSignMeCertInfo::CSignMeCertInfo() {
  TOL_TRACE_ENTER(m_logger, "CSignMeCertInfo::cror");
  doInit();
}

CSignMeCertInfo::CSignMeCertInfo(CSignMeCertInfo* source) {
  TOL_TRACE_ENTER(m_logger, "CSignMeCertInfo::copy");
  doInit();
  if (source != nullptr) CopyFields(*source);
}

CSignMeCertInfo::~CSignMeCertInfo() { TOL_TRACE_ENTER(m_logger, "CSignMeCertInfo::dtor"); }

void CSignMeCertInfo::doInit() {
  TOL_TRACE_ENTER(m_logger, "CSignMeCertInfo::doInit");
  ResetFields();
}
