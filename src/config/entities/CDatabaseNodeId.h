// A node id, item id and node name; a small value object.
#ifndef TOL_CONFIG_ENTITIES_CDATABASENODEID_H
#define TOL_CONFIG_ENTITIES_CDATABASENODEID_H

#include <wx/object.h>
#include <wx/string.h>

class CDatabaseNodeId : public wxObject {
 public:
  // Note the order: item id first.
  CDatabaseNodeId(int itemId, int nodeId, wxString nodeName);
  ~CDatabaseNodeId() override;

  int getNodeId() const { return m_nodeId; }
  int getItemId() const { return m_itemId; }
  wxString getNodeName() const { return m_nodeName; }

 private:
  int m_nodeId;
  int m_itemId;
  wxString m_nodeName;
};

#endif
