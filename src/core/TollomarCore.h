// The one controller object of a service instance. It loads the
// configuration, owns the log targets, the command server, the document
// API's signature provider and the engine of the operation mode, picks the
// signing certificate, runs the session life cycle (start, pause, resume,
// stop) and passes every operator event to the log targets.
//
// Results of the session operations: 0 done, 3 refused or failed; every
// refusal the operator should see is also an event. Nothing throws out of
// the core: failures of engines and log targets are caught and logged.
//
// Ownership: the context is borrowed and must outlive the core. The core
// owns the configuration (PublishedConfiguration), the engine
// (SessionEngine), the log targets (EventTargets: the alarm and configured
// targets, the targets it adopted, the view log), the command server, the
// signature provider with its error-code resolver and algorithm policy,
// the view, and its copies of the selected certificate, the remote
// certificate description and the remote login. Registered targets stay
// with their owners, who keep them alive until they unregister or the core
// is gone.
//
// Configuration: published as an immutable snapshot. A reload builds a new
// configuration and publishes it; the previous one lives on while anything
// holds its snapshot (the engine it was given to, the command server, a
// thread that took GetConfigSnapshot()) and, for callers of GetConfig(),
// until the next reload. Never change a published configuration: copy it
// (CConfiguration(const CConfiguration*)) and hand the copy to UpdateConfig.
//
// Threads: the core has no thread of its own. Start, Stop, Abort, Pause,
// Resume, LoadConfig, ReloadConfig, UpdateConfig and SaveConfig are
// serialised (m_lifecycleMutex, recursive); Stop is idempotent and joins
// the engine's workers; Abort from an engine worker returns at once when a
// stop is already under way. LogEvent may be called from any thread at any
// time; each target writes on a thread of its own (LogTargetWriter), and a
// target's LogEvent must neither raise events nor register or unregister
// targets. Accessors may be called from any thread. A new engine is
// published to other threads (the counters, GetSessionStart,
// RemoteUserSignDocument) only once its Initialize and Start succeeded;
// until then they see no engine. The engine's accessors hand out copies;
// GetConfig, GetCertificate, GetRemoteSignCertInfo and GetRemoteSignLogin
// hand out the core's own objects, which a reload or a new selection
// replaces (CopyCertificate and CopyRemoteSignCertInfo make copies).
//
// Locks: m_lifecycleMutex is taken before any other. The core takes the
// others one at a time, never one inside another: m_stateMutex (the
// certificate copies, the remote login, the profile name), m_viewMutex
// (the view; held while the view is called), m_reviewMutex (the operator
// review), and the locks of the parts the core holds
// (PublishedConfiguration, SessionEngine, EventTargets; see their
// headers).
#ifndef TOL_CORE_TOLLOMARCORE_H
#define TOL_CORE_TOLLOMARCORE_H

#include <log4cxx/logger.h>
#include <wx/datetime.h>
#include <wx/event.h>
#include <wx/list.h>
#include <wx/string.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <vector>

#include "core/EventTargets.h"
#include "core/PublishedConfiguration.h"
#include "core/SessionEngine.h"
#include "ostrelapi/core/StopToken.h"
#include "util/UniqueFd.h"

class ApplicationContext;
class ILogTarget;
class IBaseView;
class ISignatureEngine;
class IRemoteConnector;
class SignResultDescriptor;
class CRemoteSignCertInfo;
class CRemoteSignLogin;
class ServiceHomeLock;

namespace Tollomar {
namespace Configuration {
class CConfiguration;
}
}  // namespace Tollomar

namespace ostrelapi {
namespace core {
class CSignatureProvider;
class CCertRaw;
class XMLErrorCodeResolver;
class CAlgorithmSuitability;
}  // namespace core
}  // namespace ostrelapi

class TollomarCore {
 public:
  // Life-cycle status (GetStatus).
  enum Status {
    STATUS_RUNNING = 1,
    STATUS_PAUSED = 2,
    STATUS_STOPPED = 3,
    STATUS_INITIALIZED = 4,
    STATUS_CONSTRUCTED = 5
  };
  // Session-operation results.
  enum Result { RESULT_DONE = 0, RESULT_REFUSED = 3 };

  // Status 5; creates the e-mail alarm target (not initialised) and
  // initialises the socket layer on the calling thread. `handler` is not
  // used.
  TollomarCore(ApplicationContext* context, wxEvtHandler* handler);
  // The same without context and without socket set-up.
  TollomarCore();
  // Stops and deletes the command server, then the engine; sends the
  // configured target the closing event; lets every target write what is
  // queued for it (an owned target at most LogTargetWriter::kCloseBound,
  // then it is left to its writer); deletes what the core owns.
  virtual ~TollomarCore();
  TollomarCore(const TollomarCore&) = delete;
  TollomarCore& operator=(const TollomarCore&) = delete;

  // --- Start-up and configuration ------------------------------------------
  // Loads the configuration, sets up the log targets, the command server,
  // the signature provider and device, and starts signing when automatic
  // start is configured. Failures are events. As the service
  // (setCallerIsService(true)) it takes the lock of the service home once
  // the configuration is loaded and its own log targets are set up
  // (ServiceHomeLock, held until the core is destroyed): when another
  // instance holds it, or it cannot be taken, an ERROR event says so and
  // false is returned before the command server, the device or an engine
  // is started. A command interface
  // that is switched on but cannot listen (the server reports why) gives
  // false before the device and the automatic start. An automatic start
  // that an engine refused because another instance holds its input (see
  // ReportInstanceConflict) also gives false. Otherwise true. Every start
  // with the interface switched off raises an INFO event that says how to
  // switch it on. A configuration file that LoadConfig refuses or cannot
  // use gives false before anything else (GetConfigRefusal,
  // GetConfigFailure say why).
  bool StartApp(bool reload);
  // Runs once in the next StartApp, right after the layout is accepted and
  // before any of the core's own files is opened (the daemon configures its
  // logs then); false ends the start there.
  void SetLayoutAccepted(std::function<bool()> accepted) { m_layoutAccepted = std::move(accepted); }
  // Ends an exchange with the signing gateway that StartApp waits for at
  // once and lets it start no session (the service's stop while it
  // starts). From any thread; for good.
  void CancelStartup();
  // Reads stopped once CancelStartup was called: the start-up's database
  // logins and calls end early on it.
  const ostrelapi::core::StopToken& StartupStop() const { return m_startupStop; }
  // Builds the configuration when none is held or `reload` is set (a
  // missing file is replaced by the factory defaults, an unreadable one
  // kept aside); sets the catalogue language; copies the session limit.
  // After a reload the core's own log targets are made anew from the new
  // configuration. A file that others may change (CConfiguration::
  // IsRefused) changes nothing: false, and GetConfigRefusal says why; so
  // does one that can neither be read nor replaced by the factory defaults
  // (CConfiguration::GetLoadFailure), and GetConfigFailure says why.
  bool LoadConfig(bool reload);
  // Why the last LoadConfig refused the file; empty when it did not.
  wxString GetConfigRefusal() const;
  // Why the last LoadConfig could not use the file, as
  // CConfiguration::GetLoadFailure; empty when it could.
  wxString GetConfigFailure() const;
  // Reads the configuration file anew for a session start, never falling
  // back to the factory defaults: when the file is missing, refused or
  // cannot be read, nothing is published, written or moved aside, `reason`
  // says why and the result is false. Otherwise `edit` (may be empty)
  // changes the new configuration, which is then published as by
  // LoadConfig(true), and `start` (may be empty) runs with it: when it
  // returns false, the configuration in force before is published again
  // (users, passwords, settings, language, log targets), so that a start
  // that failed leaves the running configuration as it was; the result is
  // then false with `reason` empty, as it is for a layout refused (its
  // ERROR events say why).
  bool ReloadConfig(const std::function<void(Tollomar::Configuration::CConfiguration&)>& edit,
                    wxString* reason, const std::function<bool()>& start = nullptr);
  // Writes the configuration to its file; false without one or when the
  // write fails (event 10402).
  bool SaveConfig();
  // Publishes `configuration` (not null; ownership passes to the core; the
  // caller must not touch it afterwards) and, with `store`, writes it.
  bool UpdateConfig(Tollomar::Configuration::CConfiguration* configuration, bool store);

  // --- Session life cycle ---------------------------------------------------
  // Opens the signing session with a new engine of the operation mode; the
  // flag and PIN go to the engine's Start unchanged. In status 2 it only
  // resumes.
  int Start(bool flag, wxString pin);
  // Start(false / flag, the configured smart-card module's advanced PIN).
  int Start();
  int Start(bool flag);
  // Event 10309, status 3, the engine stopped (its workers joined); the
  // engine object stays until the next Start. Returns 0; a second Stop does
  // nothing.
  int Stop();
  // Stop for the engines: returns 0 at once when a stop is under way or the
  // core is stopped already.
  int Abort();
  // Only in status 1 / 2; otherwise 3 without event.
  int Pause();
  int Resume();

  // --- Operator review and network signing ----------------------------------
  // Blocks the calling engine thread until Review(false, verdict) arrives
  // and returns the verdict; returns false (not confirmed) within a second
  // of Stop or Abort, and at once when the core is stopped. The arguments
  // describe the document for whoever shows it; the core reads none.
  bool ReviewDocument(wxString document, wxString batch, wxString text, int batchSize, int batchIndex,
                      bool mayOpen, bool openNow, bool flag);
  // Stores both values; Review(false, verdict) answers a waiting review.
  void Review(bool pending, bool verdict);
  bool IsReviewPending() const;
  // Signs one document named by path for a user of the command interface:
  // 3 without event when network signing is not supported, else event
  // 10250 and the engine's Sign result.
  int RemoteUserSignDocument(wxString user, wxString document, SignResultDescriptor* result);
  // True when the command server and an engine exist and the engine takes
  // documents from outside.
  bool IsRemoteSigningSupported();

  // Writes the certificate's end of validity ("dd.mm.yyyy", "?" for an
  // invalid date) to the configured sign-cert-info file; silent on failure.
  void writeSignCertInfoFile(wxDateTime validTo);
  wxString GetVersion() const { return m_version; }
  // The name of the engine held (also of one whose Initialize or Start
  // failed), "<UNKNOWN>" without engine.
  wxString GetEngineName();

  // --- Events ----------------------------------------------------------------
  // Queues the event for the view log, the alarm target (when the severity
  // reaches the configured e-mail threshold; 3 before a configuration is
  // loaded), the configured target and every registered target in
  // registration order; each writes its events in the order they came, on
  // its own writer thread (LogTargetWriter). Returns when every target has
  // written it (at once where the thread waits later, DeferredEventWaits),
  // except a target that is behind: one that kept an event waiting for
  // LogTargetWriter::kWaitBound is not waited for again until its queue has
  // run empty. A full queue drops the event. Nothing a target does goes
  // further: a failure (ERROR), the target working again (INFO), the start of
  // drops (ERROR, through the other targets) and the number dropped once its
  // queue ran empty (WARNING) are each told once, as events and in the diagnostic log.
  void LogEvent(int severity, int module, wxString file, wxString message);
  void LogEvent(int severity, int module, wxString message);
  // Appends a borrowed target (duplicates allowed; null ignored). Its
  // LogEvent must only record in memory: the core waits for it, however
  // long, at UnregisterEventLogger and at the core's end.
  void RegisterEventLogger(ILogTarget* target);
  // Appends a target (initialised; null ignored) that the core owns from
  // now on, for targets that write anywhere (the daemon's console).
  void AdoptEventLogger(ILogTarget* target);
  // Removes the first entry holding `target` after it has written what was
  // queued for it. For a borrowed target, when it returns, no thread is
  // inside its LogEvent through the core any more; an adopted target is
  // deleted, or left to its writer when that is stuck past kCloseBound.
  void UnregisterEventLogger(ILogTarget* target);
  // Deletes the previous view log / view and keeps the new one (may be null).
  void SetViewLog(ILogTarget* target);
  ILogTarget* GetViewLog();
  void SetView(IBaseView* view);
  IBaseView* GetView();
  // Hand a text to an attached view; nothing without one.
  void SetTitle(wxString title);
  void SetAppTitle(wxString title);
  // PIN notices (events with module 2); StartPINInput returns the view's
  // PIN, "" without a view.
  wxString StartPINInput();
  void StartPINInputOnReader();
  void EndPINInputOnReader();
  void StartPINInputOnCSP();
  void EndPINInputOnCSP();
  // Command-interface notices (events with module 14).
  void RemoteConnEstablished(wxString peer);
  void RemoteConnFinished();
  void RemoteUserLogonSucceeded(wxString user);
  void RemoteUserLogonFailed(wxString user);
  void RemoteUserLogoff(wxString user);

  // --- Signature device and certificate --------------------------------------
  // Tells the provider which device to use; true when it is usable.
  bool InitCSP();
  // A new copy (the caller's) of the certificate picked by the strategy
  // (0..6), or null.
  ostrelapi::core::CCertRaw* SearchAutoStartCert(int strategy);
  // Picks the start certificate (remote or local) and starts the session.
  void DoAutostart();
  // Replaces the held copy by a copy of `certificate` (null only clears).
  void SelectCertificate(ostrelapi::core::CCertRaw* certificate);
  void SetRemoteSignCertInfo(CRemoteSignCertInfo* info);
  // Events on the signature mode and the digest algorithm's suitability.
  void LogDigestAlgoInfos(bool qualified, bool euQualifiedSignature, bool euQualifiedSeal);

  // --- Accessors ---------------------------------------------------------------
  int GetStatus() const { return m_status; }
  void SetCoreStatus(int status) { m_status = status; }
  wxString GetInstanceName() const { return m_instanceName; }
  ApplicationContext* GetAppContext() const { return m_context; }
  // The current configuration, null before LoadConfig. Valid at least until
  // the second reload after the call; threads that keep it take a snapshot.
  Tollomar::Configuration::CConfiguration* GetConfig() const;
  std::shared_ptr<const Tollomar::Configuration::CConfiguration> GetConfigSnapshot() const;
  ostrelapi::core::CSignatureProvider* GetSignatureProvider() const { return m_provider; }
  // Replaces the pointer; the previous provider is not deleted.
  void SetSignatureProvider(ostrelapi::core::CSignatureProvider* provider) { m_provider = provider; }
  // The held copy or null; the core's, not to be deleted.
  ostrelapi::core::CCertRaw* GetCertificate() const;
  // A new copy of the held certificate / remote description for the
  // caller, made under the core's lock; null when none is held.
  ostrelapi::core::CCertRaw* CopyCertificate() const;
  CRemoteSignCertInfo* CopyRemoteSignCertInfo() const;
  // The provider's certificate list (caller owns list and entries), or null.
  wxList* GetCertificates();
  int GetCSPMode() const { return m_cspMode; }
  int GetSessionConstraintMode() const { return m_constraintMode; }
  int GetSessionConstraintLimit() const { return m_constraintLimit; }
  void SetSessionConstraint(int mode, int limit);
  // The engine's counters; 0 without engine.
  int GetTotalProcessed();
  int GetSuccesfulProcessed();
  int GetErroneousProcessed();
  // The engine's session start (a copy); invalid without a started engine
  // or an open session.
  wxDateTime GetSessionStart();
  bool IsTimestampInstance() const { return m_timestampOnly; }
  void SetTimestampInstance(bool value) { m_timestampOnly = value; }
  bool IsUseRemoteSign() const { return m_useRemoteSign; }
  void SetUseRemoteSign(bool value) { m_useRemoteSign = value; }
  bool IsRemoteSignSynchronRequest() const { return m_remoteSynchron; }
  void SetRemoteSignSynchronRequest(bool value) { m_remoteSynchron = value; }
  CRemoteSignCertInfo* GetRemoteSignCertInfo() const;
  CRemoteSignLogin* GetRemoteSignLogin() const;
  // Deletes the held copy, then keeps a copy of `login` (null only clears).
  void SetRemoteSignLogin(CRemoteSignLogin* login);
  wxEvtHandler* GetEventHandler() const { return m_eventHandler; }
  void SetEventHandler(wxEvtHandler* handler) { m_eventHandler = handler; }
  wxString getProfilename() const;
  void setProfilename(wxString name);
  bool getProfileSelectionCanceled() const { return m_profileSelectionCanceled; }
  void setProfileSelectionCanceled(bool value) { m_profileSelectionCanceled = value; }
  bool getCallerIsService() const { return m_callerIsService; }
  // Called by an engine that refuses to start because another service
  // instance already works on its input (input tree, node); the event is
  // the engine's. Any thread.
  void ReportInstanceConflict() { m_instanceConflict = true; }
  // Stores the flag and passes it to the document API.
  void setCallerIsService(bool value);
  void sentCallerIsService();

 private:
  static log4cxx::LoggerPtr logger;

  void Construct(ApplicationContext* context);
  // Puts a configuration read for a session start in force: catalogue
  // language, publication, own log targets, session limit.
  void PutInForce(const std::shared_ptr<Tollomar::Configuration::CConfiguration>& configuration);
  void CopySessionConstraint(const Tollomar::Configuration::CConfiguration* configuration);
  // Makes new alarm and configured targets from the current configuration,
  // initialises them and swaps them for the held ones
  // (EventTargets::InstallOwned).
  void ReplaceOwnedTargets();
  void SetCatalogueLanguageFromService(int language);
  void SetUpProvider(const wxString& configFile);
  // The service home's lock; false (after an ERROR event) when not had.
  bool LockServiceHome();
  // 10206 and the reading notices, or an ERROR when the file could not be
  // read and the factory defaults are in force (which then keep the
  // network interface off).
  void ReportConfigurationLoad(const Tollomar::Configuration::CConfiguration& config, const wxString& file);
  // A WARNING for each number the reader took from text around it, an ERROR
  // for an unknown operation mode.
  void ReportReadingNotices(const Tollomar::Configuration::CConfiguration& config, const wxString& file);
  // A WARNING when `path` exists and others may read it. The service checks
  // its configuration file, key file and PKCS#12 file.
  void WarnIfReadableByOthers(const wxString& path);
  // Opens the configured PKCS#12 file (mode 2): true, or false with why in
  // `cause` (the stored password that could not be decoded, the file's
  // own failure).
  bool CheckPkcs12(const Tollomar::Configuration::CConfiguration& config, wxString* cause);
  // Takes the life-cycle lock for Stop / Abort; false when the caller may
  // return because a stop is under way (or, for Abort, done).
  bool LockForStop(std::unique_lock<std::recursive_mutex>& lock, bool abort);
  int StopInternal(bool abort);
  void WakeReviews();
  void DoAutostartRemote(Tollomar::Configuration::CConfiguration* configuration);
  void DoAutostartLocal(Tollomar::Configuration::CConfiguration* configuration);
  bool StoreConfig(Tollomar::Configuration::CConfiguration* configuration);

  std::atomic<int> m_status{STATUS_CONSTRUCTED};
  wxString m_instanceName;
  ApplicationContext* m_context = nullptr;

  // Declared before the targets, which read it, and the engine, whose
  // slot shares a snapshot.
  PublishedConfiguration m_config;

  // Guards the certificate copies, the remote login and the profile name.
  mutable std::mutex m_stateMutex;
  ostrelapi::core::CCertRaw* m_certificate = nullptr;
  CRemoteSignCertInfo* m_remoteCertInfo = nullptr;
  CRemoteSignLogin* m_remoteLogin = nullptr;
  wxString m_profileName;

  std::atomic<bool> m_useRemoteSign{false};
  std::atomic<bool> m_remoteSynchron{false};
  std::atomic<int> m_cspMode{0};

  SessionEngine m_engine;

  IRemoteConnector* m_server = nullptr;
  std::shared_ptr<Tollomar::Configuration::CConfiguration> m_serverConfig;

  std::atomic<ostrelapi::core::CSignatureProvider*> m_provider{nullptr};
  ostrelapi::core::XMLErrorCodeResolver* m_resolver = nullptr;
  // Published once initialised: connection threads may read it while the
  // start-up is still running.
  std::atomic<ostrelapi::core::CAlgorithmSuitability*> m_suitability{nullptr};

  std::atomic<int> m_constraintMode{5};
  std::atomic<int> m_constraintLimit{0};

  EventTargets m_targets{m_config};
  // Made at construction, initialised and handed to m_targets by StartApp.
  ILogTarget* m_unstartedAlarm = nullptr;

  mutable std::recursive_mutex m_viewMutex;
  IBaseView* m_view = nullptr;

  std::atomic<bool> m_timestampOnly{true};
  wxEvtHandler* m_eventHandler = nullptr;
  std::atomic<bool> m_profileSelectionCanceled{false};
  std::atomic<bool> m_callerIsService{false};
  std::function<bool()> m_layoutAccepted;
  wxString m_version;

  mutable std::mutex m_reviewMutex;
  std::condition_variable m_reviewCv;
  bool m_reviewPending = false;
  bool m_reviewVerdict = false;
  uint64_t m_stopGeneration = 0;

  std::unique_ptr<ServiceHomeLock> m_homeLock;
  std::atomic<bool> m_instanceConflict{false};
  // CancelStartup: the flag, and the descriptor the start-up's gateway
  // exchanges end on.
  std::atomic<bool> m_startupCancelled{false};
  const ostrelapi::core::StopToken m_startupStop{m_startupCancelled};
  Tollomar::UniqueFd m_startupCancelFd;

  std::recursive_mutex m_lifecycleMutex;
  std::atomic<bool> m_stopInProgress{false};
  bool m_socketsInitialised = false;
};

#endif
