/*
 * Sets up the command interface and ties its parts together. Initialize makes the command
 * processor and reads port and bind address; Start checks both, creates the throttle and then the
 * listener, whose connections use processor and throttle; Stop takes the listener down. Initialize
 * therefore has to come before Start, and teardown runs from the listener back to the processor.
 * Failures to listen go to stderr and, when there is a core, to its event log.
 */
#include "remoteconn/TCPSocketServer.h"

#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <string.h>
#include <wx/utils.h>

#include <cstdio>
#include <string>

#include "config/entities/CConfiguration.h"
#include "core/CoreMessages.h"
#include "core/TollomarCore.h"
#include "logging/ILogTarget.h"
#include "logging/LogText.h"
#include "remoteconn/CmdProcessor.h"
#include "remoteconn/LogonThrottle.h"
#include "remoteconn/RemoteConnMessages.h"
#include "remoteconn/TCPSocketServerWorker.h"
#include "util/Logging.h"

using Tollomar::Configuration::CConfiguration;
using Tollomar::Configuration::RemoteConnUser;

log4cxx::LoggerPtr TCPSocketServer::logger = Tollomar::GetClassLogger("TCPSocketServer");

namespace {

// `error` is an errno value. This strerror_r returns a pointer that need not point into `buffer`,
// so its result is used and not the buffer.
wxString ListenFailureReason(int error) {
  switch (error) {
    case EADDRINUSE:
      return RemoteConnMessages::Text(RemoteConnMessages::PORT_IN_USE);
    case EACCES:
    case EPERM:
      return RemoteConnMessages::Text(RemoteConnMessages::PORT_NOT_PERMITTED);
    case EADDRNOTAVAIL:
      return RemoteConnMessages::Text(RemoteConnMessages::ADDRESS_NOT_AVAILABLE);
    default: {
      char buffer[256];
      return wxString::FromUTF8(strerror_r(error, buffer, sizeof buffer));
    }
  }
}

}  // namespace

// Kept in network byte order, as inet_pton delivers it and inet_ntop expects it, so it is not
// converted again later.
TCPSocketServer::TCPSocketServer() { m_bindAddress = htonl(INADDR_ANY); }

TCPSocketServer::~TCPSocketServer() {
  // Normally stopped by the owner already; the connections must be gone
  // before the processor and the throttle they share.
  m_listener.reset();
  m_throttle.reset();
  m_processor.reset();
}

// Returns 1 even for a wrong bind setting; the fault is kept in m_bindValid and Start reports it.
// Without a core or a descriptor the port keeps its earlier value.
int TCPSocketServer::Initialize(TollomarCore* core) {
  TOL_TRACE_ENTER(logger, "TCPSocketServer::Initialize");
  m_core = core;
  m_processor.reset(new CmdProcessor(core));
  std::shared_ptr<const CConfiguration> config = core != nullptr ? core->GetConfigSnapshot() : nullptr;
  if (config && config->GetRemoteConnDescriptor() != nullptr) m_port = config->GetRemoteConnDescriptor()->GetPort();
  wxString bind;
  // Set at all, the setting must name an address: an empty one is as
  // wrong as any other text.
  if (wxGetEnv("TOLLOMAR_COMMAND_BIND", &bind)) {
    m_bindSetting = bind;
    in_addr address{};
    // inet_pton takes dotted decimal IPv4 alone, so a host name such as "localhost" is refused.
    // m_bindAddress then stays unchanged, and AddressText shows the text as it was set.
    m_bindValid = !bind.empty() && inet_pton(AF_INET, bind.utf8_str().data(), &address) == 1;
    if (m_bindValid) m_bindAddress = address.s_addr;
  }
  return 1;
}

int TCPSocketServer::Start() {
  TOL_TRACE_ENTER(logger, "TCPSocketServer::Start");
  if (!m_bindValid) {
    ReportListenFailure(RemoteConnMessages::Text(RemoteConnMessages::BIND_NOT_IPV4));
    return 0;
  }
  // Port 0 would listen on a port of the system's choosing, and a larger
  // number would be cut to 16 bits.
  if (m_port < 1 || m_port > 65535) {
    ReportListenFailure(RemoteConnMessages::Text(RemoteConnMessages::PORT_OUT_OF_RANGE));
    return 0;
  }
  TollomarCore* core = m_core;
  // Captures the core pointer by value, since the throttle keeps the callbacks and runs them on
  // connection threads. The core must outlive the throttle. The texts used with it take exactly
  // one "%s".
  auto warn = [core](RemoteConnMessages::Id id, const wxString& text) {
    if (core != nullptr)
      core->LogEvent(EVENT_WARNING, MODULE_REMOTE_CONNECTOR,
                     wxString::Format(RemoteConnMessages::Text(id), text));
  };
  // Made before the listener, whose connections borrow it. REQUIRES: no listener from an earlier
  // Start, as replacing the throttle would take it from that one's connections. A restart begins
  // with empty counts and no known peers.
  m_throttle.reset(new LogonThrottle(
      m_limits, [warn](const wxString& peer) { warn(RemoteConnMessages::LOGONS_DELAYED, peer); },
      [warn](const wxString& user) {
        // The name comes from the client, so its control characters are escaped before it reaches
        // the log.
        warn(RemoteConnMessages::LOGONS_FOR_USER_DELAYED, Tollomar::Logging::EscapeControls(user));
      }));
  m_listener.reset(new TCPSocketServerWorker(this, kAcceptPeriodSeconds));
  // Returns 0 or the errno value that ListenFailureReason turns into text.
  const int error = m_listener->Start();
  if (error != 0) {
    m_listener.reset();
    m_status = STATUS_NOT_STARTED;
    ReportListenFailure(ListenFailureReason(error));
    return 0;
  }
  m_status = STATUS_LISTENING;
  ReportListening();
  WarnOfUnusablePasswords();
  return 1;
}

// The processor and the throttle stay until the destructor or, for the throttle, the next Start. A
// second call finds no listener and just sets the status again.
int TCPSocketServer::Stop() {
  TOL_TRACE_ENTER(logger, "TCPSocketServer::Stop");
  m_status = STATUS_STOPPED;
  if (m_listener) {
    m_listener->Stop();
    m_listener.reset();
  }
  return 1;
}

// Gives 0 before Start and after Stop, when there is no listener.
int TCPSocketServer::ActiveConnections() const { return m_listener ? m_listener->ActiveConnections() : 0; }

// For a refused setting this gives the raw text, with a pair of quotes standing for an empty one
// so that the message does not show a gap. The wildcard address reads 0.0.0.0.
wxString TCPSocketServer::AddressText() const {
  if (!m_bindValid) return m_bindSetting.empty() ? wxString("\"\"") : m_bindSetting;
  char address[INET_ADDRSTRLEN] = {};
  const in_addr bound{m_bindAddress};
  inet_ntop(AF_INET, &bound, address, sizeof address);
  return wxString::FromAscii(address);
}

void TCPSocketServer::ReportListening() {
  if (m_core == nullptr) return;
  m_core->LogEvent(EVENT_INFO, MODULE_REMOTE_CONNECTOR,
                   wxString::Format(RemoteConnMessages::Text(RemoteConnMessages::LISTENING), AddressText(), m_port));
}

// The service does not run without the interface it was told to offer. The
// FATAL line is the one peers and log watchers look for; the reason follows
// it, and the event reaches syslog through the daemon's console target.
void TCPSocketServer::ReportListenFailure(const wxString& reason) {
  const wxString text =
      wxString::Format(RemoteConnMessages::Text(RemoteConnMessages::LISTEN_FAILED), AddressText(), m_port, reason);
  // The text can contain the bind setting as it was typed, so it is escaped for stderr. It is
  // passed as an argument and not as the format, so a percent sign in it does no harm.
  const std::string line = Tollomar::Logging::EscapedUtf8(text);
  std::fprintf(stderr, "FATAL Could not initialize socket server at port: %d\n%s\n", m_port, line.c_str());
  std::fflush(stderr);
  if (m_core != nullptr) m_core->LogEvent(EVENT_FATAL, MODULE_REMOTE_CONNECTOR, text);
}

// Runs after listening has begun and changes nothing: a faulty password costs a warning, not the
// start. The snapshot pointer keeps the user list alive during the loop.
void TCPSocketServer::WarnOfUnusablePasswords() {
  if (m_core == nullptr) return;
  std::shared_ptr<const CConfiguration> config = m_core->GetConfigSnapshot();
  if (!config || config->GetRemoteConnDescriptor() == nullptr) return;
  bool builtIn = false;
  const wxList* users = config->GetRemoteConnDescriptor()->GetUsers();
  for (wxList::compatibility_iterator node = users->GetFirst(); node; node = node->GetNext()) {
    const auto* user = static_cast<const RemoteConnUser*>(node->GetData());
    if (user == nullptr) continue;
    const wxString password = user->getPassword();
    const wxScopedCharBuffer bytes = password.utf8_str();
    const CConfiguration::LogonPasswordFault fault =
        CConfiguration::CheckLogonPassword(std::string(bytes.data(), bytes.length()));
    // No password is the state the factory defaults leave a user in.
    if (fault == CConfiguration::LOGON_PASSWORD_OK || fault == CConfiguration::LOGON_PASSWORD_EMPTY) continue;
    // Gathered into a single event after the loop, because that text names no user. Three users
    // with the built-in password and two with unsendable ones give three events in all. The events
    // carry the fault and never the password.
    if (fault == CConfiguration::LOGON_PASSWORD_BUILT_IN) {
      builtIn = true;
      continue;
    }
    m_core->LogEvent(EVENT_WARNING, MODULE_CONFIGURATION,
                     wxString::Format(RemoteConnMessages::Text(RemoteConnMessages::UNSENDABLE_PASSWORD),
                                      Tollomar::Logging::EscapeControls(user->getName()),
                                      CoreMessages::PasswordFault(fault)));
  }
  if (builtIn)
    m_core->LogEvent(EVENT_WARNING, MODULE_CONFIGURATION,
                     RemoteConnMessages::Text(RemoteConnMessages::BUILT_IN_PASSWORD));
}
