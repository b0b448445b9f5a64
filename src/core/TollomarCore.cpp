// Construction, destruction, configuration publication and accessors.
#include "core/TollomarCore.h"

#include <sys/eventfd.h>
#include <unistd.h>
#include <wx/socket.h>

#include "config/entities/CConfiguration.h"
#include "core/ApplicationContext.h"
#include "core/CMsg.h"
#include "core/IBaseView.h"
#include "core/ServiceHomeLock.h"
#include "core/TollomarCoreInternal.h"
#include "logging/CLogTargetFactory.h"
#include "logging/ILogTarget.h"
#include "ostrelapi/core/CAlgorithmSuitability.h"
#include "ostrelapi/core/CCertRaw.h"
#include "ostrelapi/core/CSignatureProvider.h"
#include "ostrelapi/core/XMLErrorCodeResolver.h"
#include "remoteconn/IRemoteConnector.h"
#include "remotesign/RemoteSignCertInfo.h"
#include "remotesign/RemoteSignLogin.h"
#include "core/FolderLayout.h"
#include "util/FolderEntry.h"
#include "util/Logging.h"
#include "util/ProcessStop.h"

using ostrelapi::core::CCertRaw;
using ostrelapi::core::CSignatureProvider;
using Tollomar::Configuration::CConfiguration;
using Tollomar::CoreDetail::Guarded;
using Tollomar::CoreDetail::GuardedVoid;

log4cxx::LoggerPtr TollomarCore::logger = Tollomar::GetClassLogger("TollomarCore");

TollomarCore::TollomarCore(ApplicationContext* context, wxEvtHandler*) {
  TOL_TRACE_ENTER(logger, "TollomarCore::ctor");
  Construct(context);
  // On the constructing (main) thread, so that worker and connection
  // threads can use socket clients later.
  m_socketsInitialised = wxSocketBase::Initialize();
}

// m_socketsInitialised stays false here, so the destructor leaves the socket layer alone.
TollomarCore::TollomarCore() {
  TOL_TRACE_ENTER(logger, "TollomarCore::ctor");
  Construct(nullptr);
}

// Shared by both constructors. Without a context the instance name stays empty.
void TollomarCore::Construct(ApplicationContext* context) {
  m_status = STATUS_CONSTRUCTED;
  m_context = context;
  m_profileName = "STANDARD";
  if (context != nullptr) m_instanceName = context->GetInstanceId();
  // The null passed in is the result when the factory call fails, so construction goes on without
  // an alarm target; deleting a null pointer later does nothing.
  m_unstartedAlarm = Guarded(logger, "CLogTargetFactory::GetLogger", static_cast<ILogTarget*>(nullptr),
                             [] { return CLogTargetFactory::GetLogger(LOGGER_EMAIL); });
  m_version = CMsg(10076) + " (Lib " + CSignatureProvider::getVersion() + ")";
  // The counter starts at 0, so the descriptor does not become readable until CancelStartup writes
  // to it. Non-blocking mode keeps that write from ever holding up its caller.
  m_startupCancelFd.Reset(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
}

// Sets the flag before writing to the descriptor, so that a thread woken by the descriptor already
// finds the start-up cancelled. Without a usable descriptor the flag alone carries the request.
void TollomarCore::CancelStartup() {
  m_startupCancelled = true;
  // An eventfd takes writes of an 8-byte integer, which is added to its counter; 1 is enough to
  // make it readable.
  const uint64_t one = 1;
  if (m_startupCancelFd.ok() && write(m_startupCancelFd.get(), &one, sizeof one) < 0)
    LOG4CXX_WARN(logger, "The start-up's exchange with the gateway cannot be ended early");
}

// Tears down from the sources of work to what they use: first the command server and the engine,
// then the certificates, log targets, provider and configuration, and the view last. Keep this
// order when adding a member, since the earlier parts may still raise events or read the
// configuration while they stop.
TollomarCore::~TollomarCore() {
  TOL_TRACE_ENTER(logger, "TollomarCore::dtor");
  // Workers blocked in an operator review or calling Abort must get out
  // before their engine is joined.
  m_stopInProgress = true;
  WakeReviews();

  if (m_server != nullptr) {
    Tollomar::ProcessStop::Part part("the command interface");
    // Stopping and deleting are guarded separately, so a failing Stop does not keep the server
    // from being deleted.
    GuardedVoid(logger, "IRemoteConnector::Stop", [&] { m_server->Stop(); });
    GuardedVoid(logger, "deleting the command server", [&] { delete m_server; });
    m_server = nullptr;
  }
  // Let go only now because the server works with this configuration until it is gone.
  m_serverConfig.reset();

  {
    // Waits for a session operation or reload that is still running on another thread.
    std::lock_guard<std::recursive_mutex> lifecycle(m_lifecycleMutex);
    // Taking the slot out of m_engine first means the accessors find no engine while this one is
    // being stopped. The slot is empty when none was held.
    std::shared_ptr<SessionEngine::Slot> slot = m_engine.Release();
    if (slot && slot->engine != nullptr) slot->StopEngine();
    // Drops this function's reference inside the guard; the slot itself goes when its last holder
    // lets go.
    GuardedVoid(logger, "deleting the engine", [&] { slot.reset(); });
  }

  {
    // Deleting and clearing under one lock lets a concurrent getter see either the old object or
    // null, never a pointer already deleted at the time of its read.
    std::lock_guard<std::mutex> lock(m_stateMutex);
    delete m_certificate;
    delete m_remoteCertInfo;
    delete m_remoteLogin;
    m_certificate = nullptr;
    m_remoteCertInfo = nullptr;
    m_remoteLogin = nullptr;
  }

  {
    Tollomar::ProcessStop::Part part("the log targets");
    // Must come before m_config is cleared, because the targets read the configuration.
    m_targets.CloseAll();
    GuardedVoid(logger, "deleting the alarm target", [&] { delete m_unstartedAlarm; });
    m_unstartedAlarm = nullptr;
  }
  // The targets' last records may reopen or roll their files.
  Tollomar::FolderLayout::Forget(this);

  // The exchange empties the atomic before the object is deleted, so a later load yields null.
  delete m_provider.exchange(nullptr);
  delete m_resolver;
  delete m_suitability.exchange(nullptr);
  m_resolver = nullptr;
  m_config.Clear();

  {
    std::lock_guard<std::recursive_mutex> lock(m_viewMutex);
    GuardedVoid(logger, "deleting the view", [&] { delete m_view; });
    m_view = nullptr;
  }
  // Balances the Initialize call of the constructor, and runs only if that call succeeded.
  if (m_socketsInitialised) wxSocketBase::Shutdown();
}

// --- Configuration snapshot ----------------------------------------------------

CConfiguration* TollomarCore::GetConfig() const {
  LOG4CXX_DEBUG(logger, "entering TollomarCore::GetConfig");
  return m_config.Current();
}

std::shared_ptr<const CConfiguration> TollomarCore::GetConfigSnapshot() const { return m_config.Snapshot(); }

wxString TollomarCore::GetConfigRefusal() const { return m_config.Refusal(); }

wxString TollomarCore::GetConfigFailure() const { return m_config.Failure(); }

// A configuration without a constraint leaves the values in force untouched; before any was set
// these are mode 5 and limit 0.
void TollomarCore::CopySessionConstraint(const CConfiguration* configuration) {
  if (configuration == nullptr || configuration->GetSignatureSessionConstraint() == nullptr) return;
  SetSessionConstraint(configuration->GetSignatureSessionConstraint()->GetMode(),
                       configuration->GetSignatureSessionConstraint()->GetLimit());
}

void TollomarCore::SetSessionConstraint(int mode, int limit) {
  m_constraintMode = mode;
  m_constraintLimit = limit;
}

// --- Certificates and login ---------------------------------------------------------

CCertRaw* TollomarCore::GetCertificate() const {
  // The lock covers reading the pointer, not the use of the object afterwards. Code that may run
  // alongside a new selection should take CopyCertificate instead.
  std::lock_guard<std::mutex> lock(m_stateMutex);
  return m_certificate;
}

CCertRaw* TollomarCore::CopyCertificate() const {
  // Held during the whole copy, so the certificate cannot be replaced halfway through.
  std::lock_guard<std::mutex> lock(m_stateMutex);
  return m_certificate != nullptr ? new CCertRaw(m_certificate) : nullptr;
}

CRemoteSignCertInfo* TollomarCore::CopyRemoteSignCertInfo() const {
  std::lock_guard<std::mutex> lock(m_stateMutex);
  return m_remoteCertInfo != nullptr ? new CRemoteSignCertInfo(m_remoteCertInfo) : nullptr;
}

wxList* TollomarCore::GetCertificates() {
  // Loaded once into a local, so that the null check and the call use the same pointer even if
  // another thread swaps the provider.
  CSignatureProvider* provider = m_provider;
  if (provider == nullptr) return nullptr;
  return provider->GetCertificates(false);
}

CRemoteSignCertInfo* TollomarCore::GetRemoteSignCertInfo() const {
  std::lock_guard<std::mutex> lock(m_stateMutex);
  return m_remoteCertInfo;
}

CRemoteSignLogin* TollomarCore::GetRemoteSignLogin() const {
  std::lock_guard<std::mutex> lock(m_stateMutex);
  return m_remoteLogin;
}

// The core stores its own copy, so the caller keeps ownership of the object passed in.
void TollomarCore::SetRemoteSignLogin(CRemoteSignLogin* login) {
  std::lock_guard<std::mutex> lock(m_stateMutex);
  delete m_remoteLogin;
  m_remoteLogin = login != nullptr ? new CRemoteSignLogin(login) : nullptr;
}

wxString TollomarCore::getProfilename() const {
  // The returned string is built while the lock is held, so setProfilename cannot change it during
  // the copy.
  std::lock_guard<std::mutex> lock(m_stateMutex);
  return m_profileName;
}

void TollomarCore::setProfilename(wxString name) {
  std::lock_guard<std::mutex> lock(m_stateMutex);
  m_profileName = name;
}

void TollomarCore::setCallerIsService(bool value) {
  m_callerIsService = value;
  CSignatureProvider::SetCallerIsService(value);
}

// Passes the stored flag to the document API once more without changing it.
void TollomarCore::sentCallerIsService() { CSignatureProvider::SetCallerIsService(m_callerIsService); }

// --- Engine accessors ------------------------------------------------------------------

wxString TollomarCore::GetEngineName() { return m_engine.Name(); }

int TollomarCore::GetTotalProcessed() { return m_engine.TotalProcessed(); }

int TollomarCore::GetSuccesfulProcessed() { return m_engine.SuccessfulProcessed(); }

int TollomarCore::GetErroneousProcessed() { return m_engine.ErroneousProcessed(); }

wxDateTime TollomarCore::GetSessionStart() { return m_engine.SessionStart(); }

// Needs both sides: a server that accepts requests and an engine that takes documents. Without a
// server the engine is not asked.
bool TollomarCore::IsRemoteSigningSupported() { return m_server != nullptr && m_engine.TakesDocuments(); }
