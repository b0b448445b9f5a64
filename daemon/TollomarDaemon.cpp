#include "TollomarDaemon.h"

#include <log4cxx/file.h>
#include <log4cxx/logmanager.h>
#include <log4cxx/propertyconfigurator.h>
#include <wx/utils.h>

#include <cstdio>
#include <string>

#include "CmdLineParser.h"
#include "ConsoleLogger.h"
#include "DaemonSyslog.h"
#include "core/ApplicationContext.h"
#include "core/CSetup.h"
#include "core/TollomarCore.h"
#include "ostrelapi/core/CXMLPasswordCoder.h"
#include "util/FileIdentity.h"
#include "util/TrustedFile.h"

namespace {

const char kApplicationName[] = "Halvorn Tollomar Nexo";
const char kVersion[] = "2.4.0.0";
const int kEdition = 4;

}  // namespace

TollomarDaemon::TollomarDaemon(const CmdLineParser& parser)
    : m_serviceHome(parser.GetServiceHome()),
      m_serviceId(parser.GetServiceId()),
      m_loggingCfg(parser.GetLoggingCfg()),
      m_config(parser.GetConfig()),
      m_resourcePath(parser.GetResourcePath()) {}

TollomarDaemon::~TollomarDaemon() {
  if (m_started) Stop();
}

bool TollomarDaemon::Start() {
  m_started = true;
  DaemonSyslog::WriteSetting("APPHOME: ", m_serviceHome);
  DaemonSyslog::WriteSetting("LOGCFG: ", m_loggingCfg);
  DaemonSyslog::WriteSetting("APPID: ", m_serviceId);
  DaemonSyslog::WriteSetting("CONFIG: ", m_config);
  DaemonSyslog::WriteSetting("RESOURCEPATH: ", m_resourcePath);

  // An empty or unreadable file is left to log4cxx, which reports it on
  // stderr and logs nothing.
  log4cxx::PropertyConfigurator::configure(log4cxx::File(m_loggingCfg.ToStdWstring()));

  // Before the context: it picks its default configuration file by it.
  CSetup::APPLICATION_MODE = kEdition;
  m_context = new ApplicationContext(kApplicationName, kVersion, m_serviceHome);
  m_context->SetInstanceId(m_serviceId);
  m_context->SetConfigfile(m_config);
  m_context->SetHostname(wxGetFullHostName());
  m_context->SetRessourcePath(m_resourcePath);
  // Stored passwords are coded with the key file of this service home,
  // which is read only when nobody else may change it.
  ostrelapi::core::CXMLPasswordCoder::SetServiceHome(m_serviceHome);
  ostrelapi::core::CXMLPasswordCoder::SetKeyFileOpener(&Tollomar::TrustedFile::OpenDescriptor);

  m_core = new TollomarCore(m_context, nullptr);
  // The configured language then reaches the document API's texts, and the
  // core takes the lock of the service home.
  m_core->setCallerIsService(true);
  m_console = new ConsoleLogger();
  m_console->Initialize(m_core);
  m_coreStarted = m_core->StartApp(true);
  // A configuration others may change is none of the operator's: the core
  // read nothing of it.
  const wxString refusal = m_core->GetConfigRefusal();
  if (!refusal.empty()) {
    const std::string line = "FATAL The configuration file " + PathBytes(m_config) +
                             " is not used: users other than the service user may change it (" +
                             PathBytes(refusal) + ").";
    std::fprintf(stderr, "%s\n", line.c_str());
    DaemonSyslog::Write(line);
  }
  return m_coreStarted;
}

void TollomarDaemon::Stop() {
  if (!m_started) return;
  m_started = false;
  DaemonSyslog::Write("Trying to stop core");
  // A core whose start-up was refused has started nothing.
  if (m_coreStarted) m_core->Stop();
  // The core's destructor may still raise events: the console target stays
  // until the core is gone, the context (which the core borrows) after both.
  delete m_core;
  m_core = nullptr;
  delete m_console;
  m_console = nullptr;
  delete m_context;
  m_context = nullptr;
  log4cxx::LogManager::shutdown();
  DaemonSyslog::Write("Terminated gracefully");
}
