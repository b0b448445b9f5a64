// One connection of the command interface: its thread sends the greeting,
// cuts the received bytes into CR LF lines, has each line answered by the
// shared command processor and writes the reply followed by "\r\n". The
// connection ends on QUIT (after the lines received with it), when the
// peer closes, on a read or write error, on a line too long for the
// buffer, when it has not logged on in time, when a write stalls, on Stop,
// or when the listener gives its place to a newer connection (GiveWay); it
// then reports its end to the processor, closes its socket and tells the
// listener. A PASSWD waits first as long as the log-on throttle says for
// the peer and the user name.
//
// Ownership: owns its socket (closed by its own thread) and its session;
// borrows the listener, the processor and the throttle, which outlive it.
// Deleted by its ConnectionItem after Join.
//
// Threads: the socket is used only by the connection's thread. Stop,
// GiveWay and the getters may be called from any thread.
#ifndef TOL_REMOTECONN_TCPCONNECTIONHANDLER_H
#define TOL_REMOTECONN_TCPCONNECTIONHANDLER_H

#include <log4cxx/logger.h>
#include <netinet/in.h>
#include <wx/string.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "remoteconn/CmdSession.h"
#include "remoteconn/CommandLineFramer.h"
#include "remoteconn/ConnectionLimits.h"
#include "remoteconn/ConnectionPeer.h"

class CmdProcessor;
class LogonThrottle;
class TCPSocketServerWorker;

class TCPConnectionHandler {
 public:
  // Handler status (GetStatus).
  enum Status { STATUS_CONNECTED = 1, STATUS_STARTED = 2, STATUS_ENDING = 3 };

  // Takes the accepted socket (non-blocking) from `address` over; `peer` is
  // who the limits and the throttle count it for, `trusted` whether the
  // throttle trusted it then.
  TCPConnectionHandler(TCPSocketServerWorker* listener, CmdProcessor* processor, LogonThrottle* throttle,
                       int socket, const sockaddr_storage& address, const ConnectionPeer& peer, bool trusted,
                       const ConnectionLimits& limits);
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
  bool HasLoggedOn() const { return m_logon == LOGON_DONE; }
  // Not logged on and no password being checked: the connection may give
  // way. Any thread.
  bool MayGiveWay() const { return m_logon == LOGON_WAITING; }
  // Ends a connection that may give way, at once: it stops counting as live
  // and its thread closes it. False (nothing done) when it has logged on or
  // is checking a password meanwhile. Any thread.
  bool GiveWay();
  const ConnectionPeer& Peer() const { return m_peerKey; }
  bool Trusted() const { return m_trusted; }
  // The peer's address for the log. Any thread.
  const std::string& AddressForLog() const { return m_addressLog; }
  std::chrono::steady_clock::time_point AcceptedAt() const { return m_accepted; }

 private:
  void Entry();
  // Reads and answers until the connection is to end.
  void Serve();
  // Answers every complete line in the buffer; false when the connection
  // is to end afterwards.
  bool AnswerLines();
  bool Answer(const wxString& reply);
  // Waits at least `ms` milliseconds; false when Stop came first.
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
  // Log-on progress (m_logon): a check claims the connection so that it
  // cannot give way while a password is checked; GiveWay claims it first or
  // not at all.
  enum Logon { LOGON_WAITING, LOGON_CHECKING, LOGON_DONE, LOGON_GAVE_WAY };
  // Claims the connection for a password check; false when it gave way.
  bool BeginCheck();

  int m_socket;
  int m_wake;
  const ConnectionPeer m_peerKey;
  const bool m_trusted;
  const std::chrono::steady_clock::time_point m_accepted;
  // The address text, and the peer's for the throttle's report.
  wxString m_peer;
  wxString m_peerText;
  // Other threads read this one; a wxString caches conversions inside.
  const std::string m_addressLog;
  bool m_loopbackPeer;
  ConnectionLimits m_limits;
  std::atomic<int> m_status{STATUS_CONNECTED};
  std::atomic<bool> m_live{true};
  std::atomic<bool> m_finished{false};
  std::atomic<int> m_logon{LOGON_WAITING};
  std::thread m_thread;
  CmdSession m_session;
  CommandLineFramer m_framer;
  bool m_quit = false;
};

#endif
