// The listener of the command interface: its thread accepts connections on
// the listening socket, learns their peer (ConnectionPeer; the local
// account of a client on this host from LocalSocketOwner), gives each a
// TCPConnectionHandler with a thread of its own within the connection
// limits (ConnectionAdmission: past them a connection that has not logged
// on gives way to the new one, or the new one is reset at once, without
// greeting) and removes the entries of ended connections. A connection
// counts from its acceptance until its thread starts to close it or it
// gives way, whenever the entry is removed.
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
#include <chrono>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "remoteconn/ConnectionItem.h"
#include "remoteconn/LocalSocketOwner.h"

class TCPSocketServer;

class TCPSocketServerWorker {
 public:
  TCPSocketServerWorker(TCPSocketServer* server, int acceptPeriodSeconds);
  // Stops what is still running.
  ~TCPSocketServerWorker();
  TCPSocketServerWorker(const TCPSocketServerWorker&) = delete;
  TCPSocketServerWorker& operator=(const TCPSocketServerWorker&) = delete;

  // Opens the listening socket on the server's address and port and runs
  // the listener thread. 0 when it runs; else the errno of the step that
  // failed (the socket's, or the thread's); Stop (or deleting the worker)
  // then closes what was opened. REQUIRES: the port is 1..65535.
  int Start();
  // Stops the listener, then every connection (all are told before any is
  // joined), and closes the listening socket. A second call does nothing.
  int Stop();
  // Called by a connection thread that is done.
  void ConnectionEnded();
  TCPSocketServer* GetParrent() const { return m_server; }
  // Connections being served (TCPConnectionHandler::IsLive).
  int ActiveConnections() const;

 private:
  // The listening socket (Start): 0, or the errno of the step that failed.
  int InitServerConnector();
  void Entry();
  // Serves the accepted socket or closes it (listener thread).
  void AddConnection(int socket, const sockaddr_storage& remote);
  // Logs what the limits did, at most one line in kNoteSeconds; the next
  // line says how many were left out (a flood would fill the log).
  void Note(const std::string& text, bool warning);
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
  // Listener thread only.
  LocalSocketOwner m_owners;
  std::chrono::steady_clock::time_point m_lastNote;
  long long m_notesLeftOut = 0;
  mutable std::mutex m_mutex;
  std::list<std::unique_ptr<ConnectionItem>> m_connections;
};

#endif
