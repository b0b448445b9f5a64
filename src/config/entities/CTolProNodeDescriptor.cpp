/*
 * Adds the site and node ids to the copied OdbcSource part; both stay -1 for a null source.
 */
#include "config/entities/CTolProNodeDescriptor.h"

CTolProNodeDescriptor::CTolProNodeDescriptor() = default;

CTolProNodeDescriptor::CTolProNodeDescriptor(const CTolProNodeDescriptor* source) : OdbcSource(source) {
  if (source == nullptr) return;
  m_siteId = source->GetSiteId();
  m_nodeId = source->GetNodeId();
}

CTolProNodeDescriptor::~CTolProNodeDescriptor() = default;
