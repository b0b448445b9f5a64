// Start-up, loading, storing and replacing the configuration, and the core's
// own log targets.
#include <sys/stat.h>
#include <wx/filefn.h>

#include <utility>

#include "config/entities/CConfiguration.h"
#include "config/entities/CspMode.h"
#include "config/entities/Language.h"
#include "core/ApplicationContext.h"
#include "core/CFMsg.h"
#include "core/CMsg.h"
#include "core/CoreMessages.h"
#include "core/FolderLayout.h"
#include "core/ServiceHomeLock.h"
#include "core/TollomarCore.h"
#include "core/TollomarCoreInternal.h"
#include "logging/CLogTargetFactory.h"
#include "logging/ILogTarget.h"
#include "ostrelapi/core/CAlgorithmSuitability.h"
#include "ostrelapi/core/CSignatureProvider.h"
#include "ostrelapi/core/CSmartcardModule.h"
#include "ostrelapi/core/CXMLPasswordCoder.h"
#include "ostrelapi/core/XMLErrorCodeResolver.h"
#include "remoteconn/CCommandServerFactory.h"
#include "remoteconn/IRemoteConnector.h"
#include "util/FolderEntry.h"
#include "util/Logging.h"
#include "util/OdbcConnection.h"

using ostrelapi::core::CAlgorithmSuitability;
using ostrelapi::core::CSignatureProvider;
using ostrelapi::core::CSmartcardModule;
using ostrelapi::core::XMLErrorCodeResolver;
using Tollomar::Configuration::CConfiguration;
using Tollomar::CoreDetail::Guarded;
using Tollomar::CoreDetail::GuardedVoid;
using Tollomar::CoreDetail::KeepFoldersApart;
namespace Language = Tollomar::Configuration::Language;

namespace {

ILogTarget* MakeTarget(const log4cxx::LoggerPtr& logger, int type) {
  return Guarded(logger, "CLogTargetFactory::GetLogger", static_cast<ILogTarget*>(nullptr),
                 [type] { return CLogTargetFactory::GetLogger(type); });
}

void InitTarget(const log4cxx::LoggerPtr& logger, ILogTarget* target, TollomarCore* core) {
  if (target == nullptr) return;
  GuardedVoid(logger, "ILogTarget::Initialize", [&] { target->Initialize(core); });
}

}  // namespace

// Works in two stages. Faults() judges the layout first; only when it reports nothing are the
// document folders noted and the service's own folders held, and Hold can report faults of its
// own. A layout rejected in the first stage leaves earlier notes and holds alone, while one
// rejected by Hold ends with Forget. Every fault is logged, but reason receives only the first
// text and stays untouched on success.
bool Tollomar::CoreDetail::KeepFoldersApart(TollomarCore* core, const CConfiguration& config, wxString* reason) {
  const Tollomar::FolderLayout layout = Tollomar::FolderLayout::Of(config, core->GetAppContext());
  std::vector<Tollomar::FolderLayout::Fault> faults = layout.Faults();
  // The layout the core runs with from now on: its own folders held.
  if (faults.empty()) {
    layout.NoteDocumentFolders(core);
    faults = layout.Hold(core);
    if (!faults.empty()) Tollomar::FolderLayout::Forget(core);
  }
  for (const Tollomar::FolderLayout::Fault& fault : faults)
    core->LogEvent(EVENT_ERROR, MODULE_CONFIGURATION, fault.folder, fault.text);
  if (reason != nullptr && !faults.empty()) *reason = faults.front().text;
  return faults.empty();
}

// Unlike KeepFoldersApart, this logs nothing and reports nothing back, and it calls Forget even
// when Faults() alone objects.
void Tollomar::CoreDetail::NoteDocumentFoldersOf(TollomarCore* core, const CConfiguration& config) {
  const Tollomar::FolderLayout layout = Tollomar::FolderLayout::Of(config, core->GetAppContext());
  if (layout.Faults().empty()) {
    layout.NoteDocumentFolders(core);
    if (!layout.Hold(core).empty()) Tollomar::FolderLayout::Forget(core);
  } else {
    Tollomar::FolderLayout::Forget(core);
  }
}

// Each step leans on the ones before it: the folder check needs the loaded configuration, the
// targets need its logger type, a refused home lock needs the targets to be logged to, and the
// server, provider and CSP come only after the lock step. A false return leaves the later steps
// undone and takes back none of the earlier ones here.
bool TollomarCore::StartApp(bool reload) {
  TOL_TRACE_ENTER(logger, "TollomarCore::StartApp");
  try {
    m_status = STATUS_INITIALIZED;
    const wxString configFile = m_context != nullptr ? m_context->GetConfigfile() : wxString();
    // A file others may change starts nothing.
    if (!LoadConfig(reload)) return false;
    // The shared pointer keeps this configuration alive through the start-up even if another one
    // is published meanwhile. It can be null, hence the tests of config below.
    std::shared_ptr<CConfiguration> config = m_config.Snapshot();

    // Has to come before SetUpProvider, which builds the name of the error-code file from the
    // context's language.
    if (m_callerIsService && config) SetCatalogueLanguageFromService(config->GetLanguage());
    // Before any target writes or any engine scans: where the service's own
    // folders and the document folders meet, nothing starts.
    if (config && !KeepFoldersApart(this, *config)) return false;
    // The callback is cleared before it is called, so it runs once per assignment even when
    // StartApp runs again. If it returns false, the targets below are not initialised.
    if (m_layoutAccepted && !std::exchange(m_layoutAccepted, nullptr)()) return false;

    // The alarm target exists since construction; the configured one is
    // made now, so that the first start-up event reaches it.
    ILogTarget* alarm = std::exchange(m_unstartedAlarm, nullptr);
    InitTarget(logger, alarm, this);
    ILogTarget* configured = MakeTarget(logger, config ? config->GetLoggerTypeId() : LOGGER_ROLLINGFILE);
    InitTarget(logger, configured, this);
    // LoadConfig and UpdateConfig replace the targets only when OwnedInstalled() says so. On a
    // first start this call installs them, so LoadConfig makes none ahead of the folder check.
    m_targets.InstallOwned(alarm, configured);

    // Before anything starts: a second instance on this home only says why
    // it does not start.
    if (m_callerIsService && !LockServiceHome()) return false;

    LogEvent(EVENT_SUCCESS, MODULE_BASIS_APPLICATION, CMsg(10074));
    if (m_profileSelectionCanceled) LogEvent(EVENT_INFO, MODULE_BASIS_APPLICATION, CMsg(10073));
    LogEvent(EVENT_SUCCESS, MODULE_BASIS_APPLICATION, CFMsg(10371, wxString("STANDARD")));
    if (config) ReportConfigurationLoad(*config, configFile);
    if (m_callerIsService) {
      WarnIfReadableByOthers(configFile);
      WarnIfReadableByOthers(ostrelapi::core::CXMLPasswordCoder().GetKeyFilePath());
      const std::string databaseBound = Tollomar::Odbc::Limits::SettingProblem();
      if (!databaseBound.empty())
        LogEvent(EVENT_WARNING, MODULE_CONFIGURATION, wxString::FromUTF8((databaseBound + ".").c_str()));
    }

    if (config && config->GetDefaultPasswordRefusal() != CConfiguration::LOGON_PASSWORD_OK)
      LogEvent(EVENT_WARNING, MODULE_CONFIGURATION, configFile,
               CoreMessages::Text(CoreMessages::DEFAULT_PASSWORD_REFUSED,
                                  CoreMessages::PasswordFault(config->GetDefaultPasswordRefusal())));
    const CRemoteConnDescriptor* remote = config ? config->GetRemoteConnDescriptor() : nullptr;
    if (remote != nullptr && !remote->IsActivated())
      LogEvent(EVENT_INFO, MODULE_BASIS_APPLICATION, configFile,
               CoreMessages::Text(CoreMessages::INTERFACE_OFF, configFile));
    // Factory defaults in place of an unreadable file stand in for settings
    // the operator may have meant otherwise: the interface stays off for
    // this run (the ERROR says so).
    if (remote != nullptr && remote->IsActivated() && m_server == nullptr && !config->IsUnreadableFileReplaced()) {
      IRemoteConnector* server =
          Guarded(logger, "CCommandServerFactory::CreateServer", static_cast<IRemoteConnector*>(nullptr),
                  [] { return CCommandServerFactory::CreateServer(); });
      if (server == nullptr) {
        LOG4CXX_WARN(logger, "The remote connection is activated, but this build has no command server");
      } else {
        // The server reads this configuration for its whole life.
        m_serverConfig = config;
        m_server = server;
        GuardedVoid(logger, "IRemoteConnector::Initialize", [&] { server->Initialize(this); });
        // The service does not run without the interface it was told to
        // offer; the server has said why.
        if (Guarded(logger, "IRemoteConnector::Start", 0, [&] { return server->Start(); }) == 0) return false;
      }
    }

    if (config && config->GetRemoteSignDescriptor() != nullptr)
      m_useRemoteSign = config->GetRemoteSignDescriptor()->IsActivated();

    if (m_provider == nullptr) SetUpProvider(configFile);

    SetAppTitle(CMsg(10115));
    if (!m_useRemoteSign) InitCSP();
    // Reset directly before the autostart, so that a conflict left from an earlier run does not
    // decide the return value below.
    m_instanceConflict = false;
    if (config && config->IsAutostart() && !m_startupCancelled) DoAutostart();
  } catch (...) {
    LOG4CXX_ERROR(logger, "The start-up was cut short by an exception");
  }
  // A second instance on the same input ends instead of waiting idle.
  return !m_instanceConflict;
}

// The lock stays in m_homeLock, so a repeated start-up finds it held and does not acquire it
// again. Any result other than LOCKED refuses the start; IN_USE only selects a different text,
// while the others carry the reason given by Acquire.
bool TollomarCore::LockServiceHome() {
  if (m_homeLock) return true;
  const wxString home = m_context != nullptr ? m_context->GetApplicationHome() : wxString();
  auto lock = std::make_unique<ServiceHomeLock>();
  wxString reason;
  const ServiceHomeLock::Result result = lock->Acquire(home, &reason);
  if (result == ServiceHomeLock::LOCKED) {
    m_homeLock = std::move(lock);
    return true;
  }
  const wxString file = lock->GetPath();
  LogEvent(EVENT_ERROR, MODULE_BASIS_APPLICATION, file,
           result == ServiceHomeLock::IN_USE ? CoreMessages::Text(CoreMessages::HOME_IN_USE, home, file)
                                             : CoreMessages::Text(CoreMessages::HOME_NOT_LOCKED, file, reason));
  return false;
}

// Reports exactly one outcome, tested in this order: defaults written for a missing file (INFO), a
// file that was read (SUCCESS, then its reading notices), or an unreadable file replaced by
// defaults (ERROR). On a reload LoadConfig calls this only when an unreadable file was replaced.
void TollomarCore::ReportConfigurationLoad(const CConfiguration& config, const wxString& file) {
  // "Read from" only of a file that was read.
  if (config.IsMissingFileWritten()) {
    LogEvent(EVENT_INFO, MODULE_BASIS_APPLICATION, file,
             CoreMessages::Text(CoreMessages::CONFIG_DEFAULTS_WRITTEN, file));
    return;
  }
  if (!config.IsUnreadableFileReplaced()) {
    LogEvent(EVENT_SUCCESS, MODULE_BASIS_APPLICATION, file, CFMsg(10206, file));
    ReportReadingNotices(config, file);
    return;
  }
  const wxString keptAs = config.GetUnreadableFileKeptAs();
  wxString text = keptAs.empty() ? CoreMessages::Text(CoreMessages::CONFIG_LEFT_AS_IS, file)
                                 : CoreMessages::Text(CoreMessages::CONFIG_KEPT_ASIDE, file, keptAs);
  const CRemoteConnDescriptor* remote = config.GetRemoteConnDescriptor();
  // Added only while no server exists. LoadConfig does not touch a running server, so on a reload
  // the interface stays up and this sentence would be untrue.
  if (remote != nullptr && remote->IsActivated() && m_server == nullptr)
    text += CoreMessages::Text(CoreMessages::INTERFACE_HELD_OFF);
  LogEvent(EVENT_ERROR, MODULE_BASIS_APPLICATION, file, text);
}

// An unknown operation mode is the only notice logged as an error. The last branch takes every
// remaining kind, so a kind added later is reported as NUMBER_WITH_TEXT until it gets its own
// branch.
void TollomarCore::ReportReadingNotices(const CConfiguration& config, const wxString& file) {
  for (const CConfiguration::ReadingNotice& notice : config.GetReadingNotices()) {
    if (notice.kind == CConfiguration::ReadingNotice::UNKNOWN_OPERATION_MODE)
      LogEvent(EVENT_ERROR, MODULE_CONFIGURATION, file,
               CoreMessages::Text(CoreMessages::UNKNOWN_OPERATION_MODE, notice.text, notice.used));
    else if (notice.kind == CConfiguration::ReadingNotice::SWITCH_NOT_READ)
      LogEvent(EVENT_WARNING, MODULE_CONFIGURATION, file,
               CoreMessages::Text(CoreMessages::SWITCH_NOT_READ, notice.element, notice.text, notice.used));
    else
      LogEvent(EVENT_WARNING, MODULE_CONFIGURATION, file,
               CoreMessages::Text(CoreMessages::NUMBER_WITH_TEXT, notice.element, notice.text, notice.used));
  }
}

// Looks only at the read bit for others: mode 0644 gives a warning, 0640 does not. stat follows
// links, so the mode judged is that of the file behind a link. An empty path, a name that cannot
// be converted and a failing stat all end quietly, and the start-up goes on in every case.
void TollomarCore::WarnIfReadableByOthers(const wxString& path) {
  if (path.empty()) return;
  wxCharBuffer native = path.fn_str();
  struct stat info;
  if (native.data() == nullptr || ::stat(native.data(), &info) != 0) return;
  if ((info.st_mode & S_IROTH) != 0)
    LogEvent(EVENT_WARNING, MODULE_BASIS_APPLICATION, path,
             CoreMessages::Text(CoreMessages::READABLE_BY_OTHERS, path));
}

// Sets the message catalogue, the context's language code and the smartcard layer together so that
// they agree. Polish borrows the English texts but keeps its own code: kPolish gives
// CMsg::kEnglish, LANGUAGE_ENGLISH and the context code for kPolish. Any value other than English
// or Polish becomes German before it is encoded, so an unexpected number does not reach
// encodeLanguageCode.
void TollomarCore::SetCatalogueLanguageFromService(int language) {
  int catalogue = CMsg::kGerman;
  int cardLayer = CSmartcardModule::LANGUAGE_GERMAN;
  if (language == Language::kEnglish || language == Language::kPolish) {  // the English catalogue
    catalogue = CMsg::kEnglish;
    cardLayer = CSmartcardModule::LANGUAGE_ENGLISH;
  } else {
    language = Language::kGerman;
  }
  CMsg::m_iLanguage = catalogue;
  if (m_context != nullptr) m_context->SetLanguage(CConfiguration::encodeLanguageCode(language));
  CSmartcardModule::SetLanguage(cardLayer);
}

// Assigns m_provider last, after the attachments are made. An unusable resource file does not stop
// this: the provider then works without that attachment, although m_resolver and m_suitability
// still hold the objects that failed to initialise. Without a context the language is DE and the
// resource folder is empty, so the codes are sought in /ERRORCODES-DE.xml.
void TollomarCore::SetUpProvider(const wxString& configFile) {
  const wxString language = m_context != nullptr ? m_context->GetLanguage() : wxString("DE");
  const wxString resources = m_context != nullptr ? m_context->GetRessourcePath() : wxString();

  CSignatureProvider* provider = new CSignatureProvider("");
  CSignatureProvider::SetLanguage(language);

  m_resolver = new XMLErrorCodeResolver();
  const wxString codes = resources + "/" + wxString::Format("ERRORCODES-%s.xml", language);
  LOG4CXX_DEBUG(logger, "Initialize errorcodes from file: " << Tollomar::ToLog(codes));
  if (m_resolver->Initialize(codes))
    provider->AttachErrorCodeResolver(m_resolver);
  else
    LogEvent(EVENT_ERROR, MODULE_BASIS_APPLICATION, configFile, CFMsg(10369, codes));

  const wxString policy =
      resources + "/" + (m_context != nullptr ? m_context->GetAlgorithmSuitability() : wxString());
  // A policy file that does not exist is passed over without an event, while one that exists but
  // fails to initialise is logged as an error. Neither case attaches a suitability.
  if (wxFileExists(policy)) {
    CAlgorithmSuitability* suitability = new CAlgorithmSuitability();
    if (suitability->Initialize(policy)) {
      suitability->setModel(-1);
      provider->AttachAlgorithmSuitability(suitability);
    } else {
      LogEvent(EVENT_ERROR, MODULE_BASIS_APPLICATION, configFile, CFMsg(12773, policy));
    }
    m_suitability = suitability;
  }
  m_provider = provider;
}

// A refused file and a load failure both return false and leave the published configuration as it
// was. Without reload an existing configuration is kept, and only CopySessionConstraint runs
// again.
bool TollomarCore::LoadConfig(bool reload) {
  TOL_TRACE_ENTER(logger, "TollomarCore::LoadConfig");
  try {
    std::lock_guard<std::recursive_mutex> lifecycle(m_lifecycleMutex);
    std::shared_ptr<CConfiguration> config = m_config.Snapshot();
    if (!config || reload) {
      // Built before the previous one is retired: readers never see none.
      config = std::make_shared<CConfiguration>(m_context);
      // Recorded before the tests below, so that the reason for a rejected file outlives the
      // configuration object that is dropped with it.
      m_config.SetLoadOutcome(config->GetRefusal(), config->GetLoadFailure());
      if (config->IsRefused()) {
        LOG4CXX_ERROR(logger, "The configuration file " << Tollomar::ToLog(config->GetConfigFileName())
                                                        << " is not used: users other than the service user may "
                                                           "change it ("
                                                        << Tollomar::ToLog(config->GetRefusal()) << ")");
        return false;
      }
      if (!config->GetLoadFailure().empty()) {
        LOG4CXX_ERROR(logger, "The configuration file "
                                  << Tollomar::ToLog(config->GetConfigFileName())
                                  << " is not used: " << Tollomar::ToLog(config->GetLoadFailure()));
        return false;
      }
      CMsg::m_iLanguage = config->GetLanguage() == Language::kEnglish ? CMsg::kEnglish : CMsg::kGerman;
      m_config.Publish(config);
      if (m_targets.OwnedInstalled()) {
        ReplaceOwnedTargets();
        // A reload says so when the file could not be read; the start-up
        // reports the load itself.
        if (config->IsUnreadableFileReplaced()) ReportConfigurationLoad(*config, config->GetConfigFileName());
      }
    }
    CopySessionConstraint(config.get());
  } catch (...) {
    LOG4CXX_ERROR(logger, "Loading the configuration failed with an exception");
  }
  return true;
}

// Callers hold m_lifecycleMutex and publish first, because the snapshot taken here supplies the
// logger type. Both new targets are initialised before InstallOwned receives them, so neither is
// installed half ready.
void TollomarCore::ReplaceOwnedTargets() {
  // The new targets take their settings from the configuration just
  // published; the old ones still point into the previous configuration,
  // so they go before it can be freed.
  std::shared_ptr<CConfiguration> config = m_config.Snapshot();
  ILogTarget* alarm = MakeTarget(logger, LOGGER_EMAIL);
  InitTarget(logger, alarm, this);
  ILogTarget* configured = MakeTarget(logger, config ? config->GetLoggerTypeId() : LOGGER_ROLLINGFILE);
  InitTarget(logger, configured, this);
  m_targets.InstallOwned(alarm, configured);
}

bool TollomarCore::StoreConfig(CConfiguration* configuration) {
  return Guarded(logger, "CConfiguration::Store", false, [&] { return configuration->Store(); });
}

// Writes the published configuration as it stands, without publishing or rebuilding targets.
// Having no configuration gives false without an event; a failed write gives false with one.
bool TollomarCore::SaveConfig() {
  TOL_TRACE_ENTER(logger, "TollomarCore::SaveConfig");
  std::lock_guard<std::recursive_mutex> lifecycle(m_lifecycleMutex);
  std::shared_ptr<CConfiguration> config = m_config.Snapshot();
  if (!config) return false;
  const bool stored = StoreConfig(config.get());
  const wxString name = config->GetConfigFileName();
  if (stored)
    LogEvent(EVENT_SUCCESS, MODULE_BASIS_APPLICATION, CFMsg(10399, name));
  else
    LogEvent(EVENT_ERROR, MODULE_BASIS_APPLICATION, CFMsg(10402, name));
  return stored;
}

// Takes ownership of configuration, which must come from new: the shared pointer deletes it after
// its last user, so the caller must not, even when the result is false. A null argument changes
// nothing.
bool TollomarCore::UpdateConfig(CConfiguration* configuration, bool store) {
  TOL_TRACE_ENTER(logger, "TollomarCore::UpdateConfig");
  if (configuration == nullptr) return false;
  std::lock_guard<std::recursive_mutex> lifecycle(m_lifecycleMutex);
  std::shared_ptr<CConfiguration> config(configuration);
  const int previousMode = m_cspMode;
  // Written before it is published: a published configuration is not
  // touched again.
  const bool stored = store ? StoreConfig(configuration) : true;
  m_config.Publish(config);
  CopySessionConstraint(configuration);
  if (m_targets.OwnedInstalled()) ReplaceOwnedTargets();
  const int mode = configuration->GetCSPMode();
  // Going from kSmartcard to kSmartcard still runs InitCSP, and so does kPkcs12 to kPkcs12; any
  // other mode that stays the same skips it.
  if (mode != previousMode || mode == Tollomar::Configuration::CspMode::kSmartcard ||
      mode == Tollomar::Configuration::CspMode::kPkcs12) {
    LogEvent(EVENT_INFO, MODULE_BASIS_APPLICATION, CMsg(10246));
    InitCSP();
  }
  if (!store) return true;
  const wxString name = configuration->GetConfigFileName();
  if (stored)
    LogEvent(EVENT_SUCCESS, MODULE_BASIS_APPLICATION, name, CFMsg(10399, name));
  else
    LogEvent(EVENT_ERROR, MODULE_BASIS_APPLICATION, name, CFMsg(10402, name));
  return stored;
}
