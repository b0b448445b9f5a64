#include "config/entities/CLogDSN.h"

CLogDSN::CLogDSN() = default;

CLogDSN::CLogDSN(const CLogDSN* source) {
  if (source == nullptr) return;
  m_dsn = source->GetDSN();
  m_user = source->GetUser();
  m_password = source->GetPassword();
}

CLogDSN::~CLogDSN() = default;
