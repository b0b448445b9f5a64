#include "remoteconn/TCPSocketServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <wx/utils.h>

#include <cstdio>
#include <cstdlib>

#include "config/entities/CConfiguration.h"
#include "core/TollomarCore.h"
#include "logging/ILogTarget.h"
#include "remoteconn/CmdProcessor.h"
#include "remoteconn/LogonThrottle.h"
#include "remoteconn/RemoteConnMessages.h"
#include "remoteconn/TCPSocketServerWorker.h"
#include "util/Logging.h"

using Tollomar::Configuration::CConfiguration;
using Tollomar::Configuration::RemoteConnUser;

log4cxx::LoggerPtr TCPSocketServer::logger = Tollomar::GetClassLogger("TCPSocketServer");

TCPSocketServer::TCPSocketServer() { m_bindAddress = htonl(INADDR_ANY); }

TCPSocketServer::~TCPSocketServer() {
  // Normally stopped by the owner already; the connections must be gone
  // before the processor and the throttle they share.
  m_listener.reset();
  m_throttle.reset();
  m_processor.reset();
}

int TCPSocketServer::Initialize(TollomarCore* core) {
  TOL_TRACE_ENTER(logger, "TCPSocketServer::Initialize");
  m_core = core;
  m_processor.reset(new CmdProcessor(core));
  std::shared_ptr<const CConfiguration> config = core != nullptr ? core->GetConfigSnapshot() : nullptr;
  if (config && config->GetRemoteConnDescriptor() != nullptr) m_port = config->GetRemoteConnDescriptor()->GetPort();
  wxString bind;
  if (wxGetEnv("TOLLOMAR_COMMAND_BIND", &bind) && !bind.empty()) {
    in_addr address{};
    m_bindValid = inet_pton(AF_INET, bind.utf8_str().data(), &address) == 1;
    if (m_bindValid) m_bindAddress = address.s_addr;
  }
  return 1;
}

int TCPSocketServer::Start() {
  TOL_TRACE_ENTER(logger, "TCPSocketServer::Start");
  if (!m_bindValid) {
    // As for a port that cannot be bound: the service does not run without
    // the interface it was told to offer.
    std::fprintf(stderr, "TOLLOMAR_COMMAND_BIND is not an IPv4 address\n");
    std::fprintf(stderr, "FATAL Could not initialize socket server at port: %d\n", m_port);
    std::fflush(stderr);
    std::abort();
  }
  TollomarCore* core = m_core;
  m_throttle.reset(new LogonThrottle(m_limits, [core](const wxString& peer) {
    if (core != nullptr)
      core->LogEvent(EVENT_WARNING, MODULE_REMOTE_CONNECTOR,
                     wxString::Format(RemoteConnMessages::Text(RemoteConnMessages::LOGONS_DELAYED), peer));
  }));
  m_listener.reset(new TCPSocketServerWorker(this, kAcceptPeriodSeconds));
  if (!m_listener->Start()) {
    m_listener.reset();
    m_status = STATUS_NOT_STARTED;
    return 0;
  }
  m_status = STATUS_LISTENING;
  ReportListening();
  WarnOfBuiltInPassword();
  return 1;
}

int TCPSocketServer::Stop() {
  TOL_TRACE_ENTER(logger, "TCPSocketServer::Stop");
  m_status = STATUS_STOPPED;
  if (m_listener) {
    m_listener->Stop();
    m_listener.reset();
  }
  return 1;
}

int TCPSocketServer::ActiveConnections() const { return m_listener ? m_listener->ActiveConnections() : 0; }

void TCPSocketServer::ReportListening() {
  if (m_core == nullptr) return;
  char address[INET_ADDRSTRLEN] = {};
  const in_addr bound{m_bindAddress};
  inet_ntop(AF_INET, &bound, address, sizeof address);
  m_core->LogEvent(EVENT_INFO, MODULE_REMOTE_CONNECTOR,
                   wxString::Format(RemoteConnMessages::Text(RemoteConnMessages::LISTENING),
                                    wxString::FromAscii(address), m_port));
}

void TCPSocketServer::WarnOfBuiltInPassword() {
  if (m_core == nullptr) return;
  std::shared_ptr<const CConfiguration> config = m_core->GetConfigSnapshot();
  if (!config || config->GetRemoteConnDescriptor() == nullptr) return;
  const wxString builtIn = CConfiguration::BuiltInAdminPassword();
  const wxList* users = config->GetRemoteConnDescriptor()->GetUsers();
  for (wxList::compatibility_iterator node = users->GetFirst(); node; node = node->GetNext()) {
    const auto* user = static_cast<const RemoteConnUser*>(node->GetData());
    if (user == nullptr || user->getPassword() != builtIn) continue;
    m_core->LogEvent(EVENT_WARNING, MODULE_CONFIGURATION,
                     RemoteConnMessages::Text(RemoteConnMessages::BUILT_IN_PASSWORD));
    return;
  }
}
