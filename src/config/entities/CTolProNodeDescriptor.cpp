#include "config/entities/CTolProNodeDescriptor.h"

CTolProNodeDescriptor::CTolProNodeDescriptor() = default;

CTolProNodeDescriptor::CTolProNodeDescriptor(const CTolProNodeDescriptor* source) {
  if (source == nullptr) return;
  m_dsn = source->GetDSN();
  m_user = source->GetUser();
  m_password = source->GetPassword();
  m_siteId = source->GetSiteId();
  m_nodeId = source->GetNodeId();
}

CTolProNodeDescriptor::~CTolProNodeDescriptor() = default;
