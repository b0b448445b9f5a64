// How a node of a distributed installation (operation mode TOLPRO) reaches
// its node database (OdbcSource), and its site and node rows. A plain
// holder; no lock.
#ifndef TOL_CONFIG_ENTITIES_CTOLPRONODEDESCRIPTOR_H
#define TOL_CONFIG_ENTITIES_CTOLPRONODEDESCRIPTOR_H

#include <wx/string.h>

#include "config/entities/OdbcSource.h"

class CTolProNodeDescriptor : public OdbcSource {
 public:
  CTolProNodeDescriptor();
  // A copy of *source; null gives the defaults.
  explicit CTolProNodeDescriptor(const CTolProNodeDescriptor* source);
  ~CTolProNodeDescriptor() override;

  int GetSiteId() const { return m_siteId; }
  void SetSiteId(int id) { m_siteId = id; }
  int GetNodeId() const { return m_nodeId; }
  void SetNodeId(int id) { m_nodeId = id; }

 private:
  int m_siteId = -1;
  int m_nodeId = -1;
};

#endif
