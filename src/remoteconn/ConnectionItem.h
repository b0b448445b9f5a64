// An entry of the listener's connection list: the connection's handler.
#ifndef TOL_REMOTECONN_CONNECTIONITEM_H
#define TOL_REMOTECONN_CONNECTIONITEM_H

#include <memory>

#include "remoteconn/TCPConnectionHandler.h"

// Owns the handler; deleting the item joins the handler's thread. Guarded
// by the listener's lock.
class ConnectionItem {
 public:
  explicit ConnectionItem(TCPConnectionHandler* handler) : m_handler(handler) {}
  TCPConnectionHandler* GetHandler() const { return m_handler.get(); }

 private:
  std::unique_ptr<TCPConnectionHandler> m_handler;
};

#endif
