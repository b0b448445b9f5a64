#include "config/entities/CSOAPNodeDescriptor.h"

CSOAPNodeDescriptor::CSOAPNodeDescriptor() = default;

CSOAPNodeDescriptor::CSOAPNodeDescriptor(const CSOAPNodeDescriptor* source) : OdbcSource(source) {
  if (source == nullptr) return;
  m_engineId = source->GetEngineId();
  m_priority = source->GetPriority();
}

CSOAPNodeDescriptor::~CSOAPNodeDescriptor() = default;

void CSOAPNodeDescriptor::SetPriority(int seconds) {
  if (seconds < 1) seconds = 1;
  if (seconds > 60) seconds = 60;
  m_priority = seconds;
}
