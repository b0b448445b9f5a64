// One connection of the command interface: its thread sends the greeting,
// cuts the received bytes into CR LF lines, has each line answered by the
// shared command processor and writes the reply followed by "\r\n". The
// connection ends on QUIT (after the lines received with it), when the
// peer closes, on a read or write error, on a line too long for the
// buffer, when it has not logged on in time, when a write stalls, or on
// Stop; it then reports its end to the processor, closes its socket and
// tells the listener. A PASSWD waits first as long as the log-on throttle
// says for the peer's address.
//
// Ownership: owns its socket (closed by its own thread) and its session;
// borrows the listener, the processor and the throttle, which outlive it.
// Deleted by its ConnectionItem after Join.
//
// Threads: the socket is used only by the connection's thread. Stop and
// GetStatus may be called from any thread.
#ifndef TOL_REMOTECONN_TCPCONNECTIONHANDLER_H
#define TOL_REMOTECONN_TCPCONNECTIONHANDLER_H

#include <log4cxx/logger.h>
#include <netinet/in.h>
#include <wx/string.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>

#include "remoteconn/CmdSession.h"
#include "remoteconn/CommandLineFramer.h"
#include "remoteconn/ConnectionLimits.h"

class CmdProcessor;
class LogonThrottle;
class TCPSocketServerWorker;

class TCPConnectionHandler {
 public:
  // Handler status (GetStatus).
  enum Status { STATUS_CONNECTED = 1, STATUS_STARTED = 2, STATUS_ENDING = 3 };

  // Takes the accepted socket of `peer` over (non-blocking).
  TCPConnectionHandler(TCPSocketServerWorker* listener, CmdProcessor* processor, LogonThrottle* throttle,
                       int socket, const sockaddr_in& peer, const ConnectionLimits& limits);
  // Joins the thread if it still runs; closes the socket if it was never
  // started.
  ~TCPConnectionHandler();
  TCPConnectionHandler(const TCPConnectionHandler&) = delete;
  TCPConnectionHandler& operator=(const TCPConnectionHandler&) = delete;

  // Runs the connection's thread; false when it could not be made (the
  // socket is then closed).
  bool Start();
  // Asks the thread to end; it closes its socket at once. Any thread.
  void Stop();
  void Join();
  int GetStatus() const { return m_status; }
  // The connection's thread has done its work.
  bool IsFinished() const { return m_finished; }
  // The connection is served: false from the moment its thread starts to
  // close it, before the peer can see the close. Any thread.
  bool IsLive() const { return m_live; }
  // Some log-on on this connection has succeeded. Any thread.
  bool HasLoggedOn() const { return m_loggedOnOnce; }
  // The peer's IPv4 address in network byte order.
  uint32_t PeerAddress() const { return m_peerAddress; }

 private:
  void Entry();
  // Reads and answers until the connection is to end.
  void Serve();
  // Answers every complete line in the buffer; false when the connection
  // is to end afterwards.
  bool AnswerLines();
  bool Answer(const wxString& reply);
  // Waits `ms` milliseconds; false when Stop came first.
  bool Pause(long long ms);
  // Writes all bytes; false when the connection was dropped (error,
  // stall, stop).
  bool SendAll(const std::string& bytes);
  // Waits for `events` on the socket or for Stop: 1 ready, 0 time-out,
  // -1 stopped or failed. A negative `timeoutMs` waits without limit.
  int Wait(short events, int timeoutMs);

  static log4cxx::LoggerPtr logger;

  TCPSocketServerWorker* m_listener;
  CmdProcessor* m_processor;
  LogonThrottle* m_throttle;
  int m_socket;
  int m_wake;
  uint32_t m_peerAddress;
  wxString m_peer;
  bool m_loopbackPeer;
  ConnectionLimits m_limits;
  std::atomic<int> m_status{STATUS_CONNECTED};
  std::atomic<bool> m_live{true};
  std::atomic<bool> m_finished{false};
  std::atomic<bool> m_loggedOnOnce{false};
  std::thread m_thread;
  CmdSession m_session;
  CommandLineFramer m_framer;
  bool m_quit = false;
};

#endif
