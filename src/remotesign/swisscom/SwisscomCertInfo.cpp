/*
 * Creates, copies and resets a certificate record, leaving the shared fields to the base class and
 * handling only the time offset itself.
 */
#include "remotesign/swisscom/SwisscomCertInfo.h"

#include "util/Logging.h"

log4cxx::LoggerPtr CSwisscomCertInfo::m_logger = Tollomar::GetClassLogger("CSwisscomCertInfo");

CSwisscomCertInfo::CSwisscomCertInfo() {
  TOL_TRACE_ENTER(m_logger, "CSwisscomCertInfo::ctor");
  doInit();
}

CSwisscomCertInfo::CSwisscomCertInfo(CSwisscomCertInfo* source) {
  TOL_TRACE_ENTER(m_logger, "CSwisscomCertInfo::copy");
  // Runs before the null check, so a null source still leaves defined values.
  doInit();
  if (source == nullptr) return;
  CopyFields(*source);
  // CopyFields is inherited and does not cover this field; a new field needs a line here and in
  // doInit.
  m_signingTimeOffset = source->m_signingTimeOffset;
}

CSwisscomCertInfo::~CSwisscomCertInfo() { TOL_TRACE_ENTER(m_logger, "CSwisscomCertInfo::dtor"); }

void CSwisscomCertInfo::doInit() {
  TOL_TRACE_ENTER(m_logger, "CSwisscomCertInfo::doInit");
  ResetFields();
  m_signingTimeOffset = 0;
}
