// The TCP command interface that the core owns: a listener on the
// configured port (all IPv4 interfaces, or the address in the setting
// TOLLOMAR_COMMAND_BIND), one thread per connection, and the one command
// processor they share. The protocol is plain TCP: passwords and PINs
// travel in clear.
//
// Ownership: owned by the core, which calls Stop before deleting it. The
// server owns the processor and the listener; the core is borrowed.
//
// Threads: Initialize, Start and Stop come from the core's thread (start-up
// and destruction); GetStatus from any thread.
#ifndef TOL_REMOTECONN_TCPSOCKETSERVER_H
#define TOL_REMOTECONN_TCPSOCKETSERVER_H

#include <log4cxx/logger.h>
#include <wx/string.h>

#include <atomic>
#include <cstdint>
#include <memory>

#include "remoteconn/ConnectionLimits.h"
#include "remoteconn/IRemoteConnector.h"

class CmdProcessor;
class LogonThrottle;
class TCPSocketServerWorker;

class TCPSocketServer : public IRemoteConnector {
 public:
  enum Status { STATUS_NOT_STARTED = 0, STATUS_LISTENING = 2, STATUS_STOPPED = 3 };
  static constexpr int kDefaultPort = 7890;
  // Seconds between the listener's checks when nothing wakes it.
  static constexpr int kAcceptPeriodSeconds = 2;

  TCPSocketServer();
  // Deletes the processor; the owner has called Stop.
  ~TCPSocketServer() override;

  // Keeps the core, makes the processor and takes the port from the
  // configuration and the listening address from TOLLOMAR_COMMAND_BIND
  // (read now; a value that is no IPv4 address, an empty one included,
  // fails Start like a port that cannot be bound). 1.
  int Initialize(TollomarCore* core) override;
  // Opens the listening socket (see TCPSocketServerWorker::Start) and runs
  // the listener; raises an INFO event with the address and port it listens
  // on, and WARNING events for passwords no log-on can use (see
  // WarnOfUnusablePasswords). 1 when it listens. 0 when it cannot: the port is
  // outside 1..65535, the address is no IPv4 address or the socket or
  // thread cannot be had; then "FATAL Could not initialize socket server
  // at port: <port>" and a line with address, port and reason go to
  // standard error, the same text is raised as a FATAL event, and nothing
  // is left open.
  int Start() override;
  // Stops the listener and every connection; 1. A second call does nothing.
  int Stop() override;
  int GetStatus() override { return m_status; }

  int GetPort() const { return m_port; }
  // The listening address in network byte order.
  uint32_t GetBindAddress() const { return m_bindAddress; }
  CmdProcessor* GetCmdProcessor() const { return m_processor.get(); }
  // Made by Start; raises the WARNING event that names a peer whose log-ons
  // start to be delayed.
  LogonThrottle* GetThrottle() const { return m_throttle.get(); }
  const ConnectionLimits& GetLimits() const { return m_limits; }
  // Before Start; tests shorten the time limits with it.
  void SetLimits(const ConnectionLimits& limits) { m_limits = limits; }
  // Connections being served now.
  int ActiveConnections() const;

 private:
  // A WARNING event for each user whose password a log-on cannot send, and
  // one when any user still has the password once built into the program.
  void WarnOfUnusablePasswords();
  void ReportListening();
  void ReportListenFailure(const wxString& reason);
  // The listening address as text (the setting's text when it is no
  // address, "" for an empty one).
  wxString AddressText() const;

  static log4cxx::LoggerPtr logger;

  TollomarCore* m_core = nullptr;
  std::unique_ptr<CmdProcessor> m_processor;
  int m_port = kDefaultPort;
  uint32_t m_bindAddress = 0;
  bool m_bindValid = true;
  wxString m_bindSetting;
  ConnectionLimits m_limits;
  std::atomic<int> m_status{STATUS_NOT_STARTED};
  std::unique_ptr<LogonThrottle> m_throttle;
  std::unique_ptr<TCPSocketServerWorker> m_listener;
};

#endif
