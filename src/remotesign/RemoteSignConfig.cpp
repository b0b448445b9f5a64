/*
 * Holds the gateway address and copies it between holders; each constructor and Copy starts from
 * an empty host and port 0.
 */
#include "remotesign/RemoteSignConfig.h"

#include "util/Logging.h"

log4cxx::LoggerPtr CRemoteSignConfig::logger = Tollomar::GetClassLogger("CRemoteSignConfig");

CRemoteSignConfig::CRemoteSignConfig() {
  TOL_TRACE_ENTER(logger, "CRemoteSignConfig::ctor()");
  init();
}

CRemoteSignConfig::CRemoteSignConfig(CRemoteSignConfig* source) {
  TOL_TRACE_ENTER(logger, "CRemoteSignConfig::copy-ctor()");
  init();
  if (source == nullptr) return;
  m_host = source->GetHost();
  m_port = source->GetPort();
}

CRemoteSignConfig::~CRemoteSignConfig() { TOL_TRACE_ENTER(logger, "CRemoteSignConfig::dtor()"); }

void CRemoteSignConfig::Copy(CRemoteSignConfig* source) {
  TOL_TRACE_ENTER(logger, "CRemoteSignConfig::copy()");
  // Resetting before the null check means a null source clears the old address instead of keeping
  // it.
  init();
  if (source == nullptr) return;
  m_host = source->GetHost();
  m_port = source->GetPort();
}

// Port 0 and an empty host stand for "not set"; nothing is substituted here.
void CRemoteSignConfig::init() {
  m_host.clear();
  m_port = 0;
}
