#include "TollomarDaemon.h"

#include <log4cxx/level.h>
#include <log4cxx/logger.h>
#include <log4cxx/logmanager.h>
#include <wx/utils.h>

#include <string>
#include <vector>

#include "CmdLineParser.h"
#include "ConsoleLogger.h"
#include "DaemonSyslog.h"
#include "core/ApplicationContext.h"
#include "core/CSetup.h"
#include "core/FolderLayout.h"
#include "core/TollomarCore.h"
#include "logging/ILogTarget.h"
#include "logging/DiagnosticLogGuard.h"
#include "logging/LoggingSettings.h"
#include "ostrelapi/core/CXMLPasswordCoder.h"
#include "ostrelapi/core/ConfiguredFile.h"
#include "util/FileIdentity.h"
#include "util/Limits.h"
#include "util/ProcessStop.h"
#include "util/SmallFile.h"
#include "util/TrustedFile.h"

namespace {

const char kApplicationName[] = "Halvorn Tollomar Nexo";
const char kVersion[] = "2.4.0.0";

}  // namespace

TollomarDaemon::TollomarDaemon(const CmdLineParser& parser)
    : m_serviceHome(parser.GetServiceHome()),
      m_serviceId(parser.GetServiceId()),
      m_loggingCfg(parser.GetLoggingCfg()),
      m_config(parser.GetConfig()),
      m_resourcePath(parser.GetResourcePath()) {}

namespace {

// What the process keeps of the core's layout for its logs.
const char kProcessLogs = 0;

}  // namespace

TollomarDaemon::~TollomarDaemon() {
  if (m_started) Stop();
}

void TollomarDaemon::ForgetLogFolders() { Tollomar::FolderLayout::Forget(&kProcessLogs); }

// The logging settings name the files the appenders write (and truncate):
// they are read only as a trusted file, as the configuration is, from the
// descriptor that was checked, and applied only once the layout is
// accepted. One that others may change ends the start; one that is missing
// or unreadable leaves logging off (nothing else configures log4cxx:
// NoDefaultLogging.cpp).
bool TollomarDaemon::ReadLoggingSettings() {
  const std::string path = PathBytes(m_loggingCfg);
  const Tollomar::TrustedFile file = Tollomar::TrustedFile::Open(path);
  std::string text;
  std::string problem;
  switch (file.status()) {
    case Tollomar::TrustedFile::Status::Opened:
      if (Tollomar::ReadSmallFd(file.fd(), Tollomar::Limits::kMaxLoggingSettingsBytes, &text) !=
          Tollomar::SmallFileResult::Read)
        problem = "it cannot be read whole";
      break;
    case Tollomar::TrustedFile::Status::Refused: {
      const std::string line = "FATAL The logging settings " + path +
                               " are not used: users other than the service user may change them (" + file.why() +
                               ").";
      DaemonSyslog::TellError(line);
      return false;
    }
    case Tollomar::TrustedFile::Status::Missing:
      problem = "there is no such file";
      break;
    case Tollomar::TrustedFile::Status::Failed:
      problem = file.why();
      break;
  }
  if (!problem.empty()) {
    DaemonSyslog::ToStderr("WARNING The logging settings " + path + " are not used: " + problem +
                           ". Nothing is logged.");
    return true;
  }
  m_logging.reset(new Tollomar::Logging::LoggingSettings(Tollomar::Logging::LoggingSettings::Parse(text)));
  const std::string refusal = m_logging->Refusal();
  if (!refusal.empty()) {
    DaemonSyslog::TellError("FATAL The logging settings " + path + " are not used: " + refusal + ".");
    return false;
  }
  std::vector<Tollomar::FolderLayout::DiagnosticFolder> folders;
  for (const Tollomar::Logging::LoggingSettings::Folder& folder : m_logging->Folders())
    folders.push_back({folder.setting, folder.folder, folder.whole});
  // The core's start compares them with the document folders.
  Tollomar::FolderLayout::NoteDiagnosticLog(folders);
  return true;
}

namespace {

// A failure of the diagnostic log, told where the operator still sees it.
void TellDiagnosticFailure(const std::string& line) { DaemonSyslog::TellError(line); }

}  // namespace

void TollomarDaemon::ApplyLoggingSettings() {
  if (!m_logging) return;
  // These settings are all that configure log4cxx (its own default
  // configuration is off: NoDefaultLogging.cpp); its appenders never throw
  // into the service.
  m_logging->Apply();
  Tollomar::Logging::GuardDiagnosticLog(&TellDiagnosticFailure);
}

bool TollomarDaemon::Start() {
  m_started = true;
  // Nothing reaches the syslog file before the layout is accepted.
  DaemonSyslog::HoldUntilDecided();
  DaemonSyslog::WriteSetting("APPHOME: ", m_serviceHome);
  DaemonSyslog::WriteSetting("LOGCFG: ", m_loggingCfg);
  DaemonSyslog::WriteSetting("APPID: ", m_serviceId);
  DaemonSyslog::WriteSetting("CONFIG: ", m_config);
  DaemonSyslog::WriteSetting("RESOURCEPATH: ", m_resourcePath);

  // A configuration others may change ends the start below (the core says
  // why); logging settings beside it are not applied before that.
  const Tollomar::TrustedFile config = Tollomar::TrustedFile::Open(PathBytes(m_config));
  const bool configRefused =
      config.status() == Tollomar::TrustedFile::Status::Refused ||
      (config.status() == Tollomar::TrustedFile::Status::Missing && !config.sharedFolder().empty());
  // Until the settings are applied nothing is logged (nor is their lack
  // told line by line).
  log4cxx::LogManager::getRootLogger()->setLevel(log4cxx::Level::getOff());
  if (!configRefused && !ReadLoggingSettings()) {
    DaemonSyslog::LayoutRefused();
    return false;
  }

  // Before the context: it picks its default configuration file by it.
  CSetup::APPLICATION_MODE = CSetup::EDITION_SERVICE;
  m_context = new ApplicationContext(kApplicationName, kVersion, m_serviceHome);
  m_context->SetInstanceId(m_serviceId);
  m_context->SetConfigfile(m_config);
  m_context->SetHostname(wxGetFullHostName());
  m_context->SetRessourcePath(m_resourcePath);
  m_context->SetLoggingConfigfile(m_loggingCfg);
  // Stored passwords are coded with the key file of this service home,
  // which is read only when nobody else may change it.
  ostrelapi::core::CXMLPasswordCoder::SetServiceHome(m_serviceHome);
  ostrelapi::core::CXMLPasswordCoder::SetKeyFileOpener(&Tollomar::TrustedFile::OpenDescriptor);
  // So are the PKCS#12 signer and the CA folder's files.
  ostrelapi::core::ConfiguredFile::SetOpener(&Tollomar::TrustedFile::OpenDescriptor);

  TollomarCore* core = new TollomarCore(m_context, nullptr);
  {
    std::lock_guard<std::mutex> lock(m_cancelMutex);
    m_core = core;
    if (m_startCancelled) core->CancelStartup();
  }
  // The configured language then reaches the document API's texts, and the
  // core takes the lock of the service home.
  m_core->setCallerIsService(true);
  ConsoleLogger* console = new ConsoleLogger();
  console->Initialize(m_core);
  m_core->AdoptEventLogger(console);
  // What the daemon's own outputs go through reaches the core's targets.
  DaemonSyslog::SetNoticeSink(
      [core](int severity, const wxString& text) { core->LogEvent(severity, MODULE_BASIS_APPLICATION, text); });
  bool accepted = false;
  m_core->SetLayoutAccepted([this, &accepted] {
    accepted = true;
    std::string why;
    if (!DaemonSyslog::LayoutAccepted(&why)) {
      DaemonSyslog::TellError("FATAL The syslog file is not used: " + why + ".");
      return false;
    }
    ApplyLoggingSettings();
    return true;
  });
  m_coreStarted = m_core->StartApp(true);
  // A start refused before its layout was accepted has written no file.
  if (!accepted) DaemonSyslog::LayoutRefused();
  // A configuration others may change is none of the operator's: the core
  // read nothing of it.
  const wxString refusal = m_core->GetConfigRefusal();
  const wxString failure = m_core->GetConfigFailure();
  // A file the service could neither read nor replace ends the start too:
  // it does not run on settings the operator never saw.
  const wxString why =
      !refusal.empty() ? "users other than the service user may change it (" + refusal + ")" : failure;
  if (!why.empty()) {
    DaemonSyslog::TellError("FATAL The configuration file " + PathBytes(m_config) + " is not used: " +
                            PathBytes(why) + ".");
  }
  return m_coreStarted;
}

void TollomarDaemon::CancelStart() {
  std::lock_guard<std::mutex> lock(m_cancelMutex);
  m_startCancelled = true;
  if (m_core != nullptr) m_core->CancelStartup();
}

void TollomarDaemon::Stop() {
  if (!m_started) return;
  m_started = false;
  DaemonSyslog::Tell("Trying to stop core");
  {
    Tollomar::ProcessStop::Part part("the core");
    // A core whose start-up was refused has started nothing.
    if (m_coreStarted) m_core->Stop();
    DaemonSyslog::SetNoticeSink(nullptr);
    // The logs go on in their folders after the core, as its layout in
    // force now holds them (ForgetLogFolders).
    Tollomar::FolderLayout::KeepLogFolders(m_core, &kProcessLogs);
    // The core's destructor may still raise events: the console target is
    // the core's and goes with it, the context (which the core borrows)
    // after it.
    delete m_core;
    m_core = nullptr;
    delete m_context;
    m_context = nullptr;
  }
  {
    Tollomar::ProcessStop::Part part("the diagnostic log");
    log4cxx::LogManager::shutdown();
  }
  DaemonSyslog::Tell("Terminated gracefully");
}
