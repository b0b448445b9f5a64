// One connection of the command interface: its thread sends the greeting,
// cuts the received bytes into CR LF lines, has each line answered by the
// shared command processor and writes the reply followed by "\r\n". The
// connection ends on QUIT (after the lines received with it), when the
// peer closes, on a read or write error, on a line too long for the
// buffer, when it has not logged on in time, when a write stalls, or on
// Stop; it then reports its end to the processor, closes its socket and
// tells the listener.
//
// Ownership: owns its socket (closed by its own thread) and its session;
// borrows the listener and the processor, which outlive it. Deleted by its
// ConnectionItem after Join.
//
// Threads: the socket is used only by the connection's thread. Stop and
// GetStatus may be called from any thread.
#ifndef TOL_REMOTECONN_TCPCONNECTIONHANDLER_H
#define TOL_REMOTECONN_TCPCONNECTIONHANDLER_H

#include <log4cxx/logger.h>
#include <wx/string.h>

#include <atomic>
#include <string>
#include <thread>

#include "remoteconn/CmdSession.h"
#include "remoteconn/CommandLineFramer.h"
#include "remoteconn/ConnectionLimits.h"

class CmdProcessor;
class TCPSocketServerWorker;

class TCPConnectionHandler {
 public:
  // Handler status (GetStatus).
  enum Status { STATUS_CONNECTED = 1, STATUS_STARTED = 2, STATUS_ENDING = 3 };

  // Takes the accepted socket over (non-blocking).
  TCPConnectionHandler(TCPSocketServerWorker* listener, CmdProcessor* processor, int socket,
                       const wxString& peer, bool loopbackPeer, const ConnectionLimits& limits);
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

 private:
  void Entry();
  // Reads and answers until the connection is to end.
  void Serve();
  // Answers every complete line in the buffer; false when the connection
  // is to end afterwards.
  bool AnswerLines();
  bool Answer(const wxString& reply);
  // Writes all bytes; false when the connection was dropped (error,
  // stall, stop).
  bool SendAll(const std::string& bytes);
  // Waits for `events` on the socket or for Stop: 1 ready, 0 time-out,
  // -1 stopped or failed. A negative `timeoutMs` waits without limit.
  int Wait(short events, int timeoutMs);

  static log4cxx::LoggerPtr logger;

  TCPSocketServerWorker* m_listener;
  CmdProcessor* m_processor;
  int m_socket;
  int m_wake;
  wxString m_peer;
  bool m_loopbackPeer;
  ConnectionLimits m_limits;
  std::atomic<int> m_status{STATUS_CONNECTED};
  std::atomic<bool> m_finished{false};
  std::thread m_thread;
  CmdSession m_session;
  CommandLineFramer m_framer;
  bool m_loggedOnOnce = false;
  bool m_quit = false;
};

#endif
