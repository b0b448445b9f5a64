/*
 * Fills the fields from parameters whose order differs from the fields' own.
 */
#include "config/entities/CDatabaseNodeId.h"

CDatabaseNodeId::CDatabaseNodeId(int itemId, int nodeId, wxString nodeName)
    : m_nodeId(nodeId), m_itemId(itemId), m_nodeName(nodeName) {}

CDatabaseNodeId::~CDatabaseNodeId() = default;
