/*
 * Copies the engine id and polling interval on top of the OdbcSource part, and clamps the
 * interval.
 */
#include "config/entities/CSOAPNodeDescriptor.h"

#include "util/Limits.h"

CSOAPNodeDescriptor::CSOAPNodeDescriptor() = default;

CSOAPNodeDescriptor::CSOAPNodeDescriptor(const CSOAPNodeDescriptor* source) : OdbcSource(source) {
  if (source == nullptr) return;
  m_engineId = source->GetEngineId();
  m_priority = source->GetPriority();
}

CSOAPNodeDescriptor::~CSOAPNodeDescriptor() = default;

// Both 0 and -5 are stored as 1, and a value above the maximum as the maximum.
void CSOAPNodeDescriptor::SetPriority(int seconds) {
  if (seconds < 1) seconds = 1;
  if (seconds > Tollomar::Limits::kMaxPollSeconds) seconds = Tollomar::Limits::kMaxPollSeconds;
  m_priority = seconds;
}
