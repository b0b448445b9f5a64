// The listener of the command interface: its thread accepts connections on
// the listening socket, gives each a TCPConnectionHandler with a thread of
// its own (up to the connection limits, overall and per peer address for
// connections not logged on yet; a further connection is closed at once,
// without greeting) and removes the entries of ended connections. A
// connection counts from its acceptance until its thread starts to close
// it, whenever the entry is removed.
//
// Ownership: owns the listening socket and the connection list; borrows
// the server, whose processor the connections share.
//
// Threads: Start and Stop come from the server's caller; the list is
// guarded by the listener's lock, and no thread is joined while the lock
// is held. ConnectionEnded comes from ending connection threads.
#ifndef TOL_REMOTECONN_TCPSOCKETSERVERWORKER_H
#define TOL_REMOTECONN_TCPSOCKETSERVERWORKER_H

#include <log4cxx/logger.h>
#include <netinet/in.h>

#include <atomic>
#include <list>
#include <memory>
#include <mutex>
#include <thread>

#include "remoteconn/ConnectionItem.h"

class TCPSocketServer;

class TCPSocketServerWorker {
 public:
  TCPSocketServerWorker(TCPSocketServer* server, int acceptPeriodSeconds);
  // Stops what is still running.
  ~TCPSocketServerWorker();
  TCPSocketServerWorker(const TCPSocketServerWorker&) = delete;
  TCPSocketServerWorker& operator=(const TCPSocketServerWorker&) = delete;

  // Opens the listening socket on the server's address and port and runs
  // the listener thread. A socket that cannot be opened ends the process:
  // "FATAL Could not initialize socket server at port: <port>" on standard
  // error, then abort. False only when the thread could not be made.
  bool Start();
  // Stops the listener, then every connection (all are told before any is
  // joined), and closes the listening socket. A second call does nothing.
  int Stop();
  // Called by a connection thread that is done.
  void ConnectionEnded();
  TCPSocketServer* GetParrent() const { return m_server; }
  // Connections being served (TCPConnectionHandler::IsLive).
  int ActiveConnections() const;

 private:
  // The listening socket (Start); aborts the process when it cannot be had.
  void InitServerConnector();
  void Entry();
  void AddConnection(int socket, const sockaddr_in& peer);
  // Takes finished entries (all with `all`) out of the list and deletes
  // them outside the lock.
  void Reap(bool all);
  void Wake();

  static log4cxx::LoggerPtr logger;

  TCPSocketServer* m_server;
  int m_acceptPeriodSeconds;
  int m_listenSocket = -1;
  int m_wake = -1;
  std::atomic<bool> m_stop{false};
  std::thread m_thread;
  mutable std::mutex m_mutex;
  std::list<std::unique_ptr<ConnectionItem>> m_connections;
};

#endif
