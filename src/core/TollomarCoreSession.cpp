// The session life cycle, operator reviews, signing requests from the
// network and the sign-cert-info file.
#include <chrono>
#include <thread>

#include "config/entities/CConfiguration.h"
#include "config/entities/Language.h"
#include "core/CFMsg.h"
#include "core/CMsg.h"
#include "core/IBaseView.h"
#include "core/TollomarCore.h"
#include "core/TollomarCoreInternal.h"
#include "engines/base/EngineResult.h"
#include "logging/ILogTarget.h"
#include "ostrelapi/core/CCertRaw.h"
#include "remotesign/RemoteSignCertInfo.h"
#include "util/AtomicFile.h"
#include "util/FolderEntry.h"
#include "util/Limits.h"
#include "util/Logging.h"

using Tollomar::Configuration::CConfiguration;
using Tollomar::CoreDetail::Guarded;
using Tollomar::CoreDetail::GuardedVoid;
namespace Language = Tollomar::Configuration::Language;

namespace {

// What Start and Pause need of the held certificate, read under the lock.
struct HeldCertificate {
  bool present = false;
  bool qualified = false;
  wxDateTime validTo;
};

}  // namespace

bool TollomarCore::ReloadConfig(const std::function<void(CConfiguration&)>& edit, wxString* reason,
                                const std::function<bool()>& start) {
  TOL_TRACE_ENTER(logger, "TollomarCore::ReloadConfig");
  std::lock_guard<std::recursive_mutex> lifecycle(m_lifecycleMutex);
  if (reason != nullptr) reason->clear();
  wxString message;
  std::shared_ptr<CConfiguration> config(
      Guarded(logger, "CConfiguration::ReadExisting", static_cast<CConfiguration*>(nullptr),
              [&] { return CConfiguration::ReadExisting(m_context, message); }));
  if (!config) {
    if (reason != nullptr) *reason = message;
    return false;
  }
  if (edit) edit(*config);
  ReportReadingNotices(*config, config->GetConfigFileName());
  // A layout the start would refuse is refused here too: an engine started
  // again on the file as it stands now scans what it names.
  // Its ERROR events say why; the file was read.
  const std::shared_ptr<CConfiguration> previous = m_config.Snapshot();
  if (!Tollomar::CoreDetail::KeepFoldersApart(this, *config)) {
    // The layout in force stays held.
    if (previous) Tollomar::CoreDetail::NoteDocumentFoldersOf(this, *previous);
    return false;
  }
  PutInForce(config);
  if (!start || start()) return true;
  // The start failed: what was read goes with it, and the document folders
  // noted are those of the layout in force again.
  if (previous) {
    Tollomar::CoreDetail::NoteDocumentFoldersOf(this, *previous);
    PutInForce(previous);
  }
  return false;
}

void TollomarCore::PutInForce(const std::shared_ptr<CConfiguration>& configuration) {
  CMsg::m_iLanguage = configuration->GetLanguage() == Language::kEnglish ? CMsg::kEnglish : CMsg::kGerman;
  m_config.Publish(configuration);
  if (m_targets.OwnedInstalled()) ReplaceOwnedTargets();
  CopySessionConstraint(configuration.get());
}

int TollomarCore::Start() { return Start(false); }

int TollomarCore::Start(bool flag) {
  std::shared_ptr<CConfiguration> config = m_config.Snapshot();
  wxString pin;
  if (config && config->GetCSPModuleDescriptor() != nullptr)
    pin = config->GetCSPModuleDescriptor()->GetAdvancedPin();
  return Start(flag, pin);
}

int TollomarCore::Start(bool flag, wxString pin) {
  TOL_TRACE_ENTER(logger, "TollomarCore::Start");
  std::lock_guard<std::recursive_mutex> lifecycle(m_lifecycleMutex);
  if (m_status == STATUS_PAUSED) return Resume();

  std::shared_ptr<CConfiguration> config = m_config.Snapshot();
  bool refused = false;
  if (m_useRemoteSign) {
    if (GetRemoteSignCertInfo() == nullptr) {
      LogEvent(EVENT_ERROR, MODULE_SIGNATURE_SESSION, CMsg(10426));
      refused = true;
    }
  } else if (!m_timestampOnly && GetCertificate() == nullptr) {
    LogEvent(EVENT_ERROR, MODULE_SIGNATURE_SESSION, CMsg(10218));
    refused = true;
  }
  if (!config) {
    LogEvent(EVENT_ERROR, MODULE_SIGNATURE_SESSION, CMsg(10219));
    refused = true;
  }
  if (refused) return RESULT_REFUSED;

  // The previous engine is stopped (its workers joined) before it goes; a
  // connection thread still inside it keeps it alive until it returns.
  std::shared_ptr<SessionEngine::Slot> previous = m_engine.Release();
  if (previous && previous->engine != nullptr) {
    // A worker of the old engine that aborts now must not wait for the
    // lock this thread holds while it joins that worker.
    m_stopInProgress = true;
    previous->StopEngine();
    m_stopInProgress = false;
  }
  GuardedVoid(logger, "deleting the engine", [&] { previous.reset(); });

  // Held from here on, but other threads see it only once it has started:
  // a STATUS or SIGN meanwhile finds no engine rather than a half-built one.
  const std::shared_ptr<SessionEngine::Slot> slot = SessionEngine::Make(config);
  m_engine.Hold(slot);
  ISignatureEngine* const engine = slot->engine;
  const wxString name = slot->name;
  if (engine == nullptr) {
    LogEvent(EVENT_ERROR, MODULE_SIGNATURE_SESSION, CMsg(10131));
    return RESULT_REFUSED;
  }
  LogEvent(EVENT_SUCCESS, MODULE_BASIS_APPLICATION, CFMsg(10132, name));
  if (Guarded(logger, "ISignatureEngine::Initialize", 0, [&] { return engine->Initialize(this); }) !=
      Tollomar::EngineResult::kDone) {
    LogEvent(EVENT_ERROR, MODULE_SIGNATURE_SESSION, CMsg(10131));
    return RESULT_REFUSED;
  }
  if (Guarded(logger, "ISignatureEngine::Start", 0, [&] { return engine->Start(flag, pin); }) !=
      Tollomar::EngineResult::kDone) {
    LogEvent(EVENT_ERROR, MODULE_SIGNATURE_SESSION, CMsg(10280));
    return RESULT_REFUSED;
  }
  m_engine.Publish();
  m_status = STATUS_RUNNING;

  HeldCertificate local;
  HeldCertificate remote;
  {
    std::lock_guard<std::mutex> lock(m_stateMutex);
    if (m_certificate != nullptr) {
      local.present = true;
      local.qualified = m_certificate->isQualified();
      local.validTo = m_certificate->getValidTo();
    } else if (m_remoteCertInfo != nullptr) {
      remote.present = true;
      remote.qualified = m_remoteCertInfo->IsQualified();
      remote.validTo = m_remoteCertInfo->GetValidto();
    }
  }
  const HeldCertificate& held = local.present ? local : remote;
  if (held.present) {
    writeSignCertInfoFile(held.validTo);
    SetTitle(CMsg(held.qualified ? 10293 : 10295));
  }
  if (m_timestampOnly) SetTitle(CMsg(10390));
  if (config->GetAdvancedMode()) SetTitle(CMsg(11034));
  return RESULT_DONE;
}

int TollomarCore::Stop() { return StopInternal(false); }

int TollomarCore::Abort() { return StopInternal(true); }

bool TollomarCore::LockForStop(std::unique_lock<std::recursive_mutex>& lock, bool abort) {
  // An engine worker that aborts while another thread stops (and joins)
  // that very worker must not wait for the lock: the stop under way does
  // what it asks.
  while (!lock.try_lock()) {
    if (m_stopInProgress) return false;
    if (abort && m_status == STATUS_STOPPED) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(Tollomar::Limits::kStopLockRetryMillis));
  }
  return true;
}

int TollomarCore::StopInternal(bool abort) {
  if (abort)
    TOL_TRACE_ENTER(logger, "TollomarCore::Abort");
  else
    TOL_TRACE_ENTER(logger, "TollomarCore::Stop");
  std::unique_lock<std::recursive_mutex> lifecycle(m_lifecycleMutex, std::defer_lock);
  if (!LockForStop(lifecycle, abort)) return RESULT_DONE;
  if (m_status == STATUS_STOPPED) return RESULT_DONE;

  m_stopInProgress = true;
  LogEvent(EVENT_INFO, MODULE_SIGNATURE_SESSION, CMsg(10309));
  m_status = STATUS_STOPPED;
  WakeReviews();
  {
    std::lock_guard<std::recursive_mutex> lock(m_viewMutex);
    if (m_view != nullptr) GuardedVoid(logger, "IBaseView::OnStop", [&] { m_view->OnStop(); });
  }
  m_engine.StopHeld();
  SetTitle(CMsg(10115));
  m_stopInProgress = false;
  return RESULT_DONE;
}

int TollomarCore::Pause() {
  TOL_TRACE_ENTER(logger, "TollomarCore::Pause");
  std::lock_guard<std::recursive_mutex> lifecycle(m_lifecycleMutex);
  if (m_status != STATUS_RUNNING) return RESULT_REFUSED;
  m_engine.PauseHeld();
  LogEvent(EVENT_INFO, MODULE_SIGNATURE_SESSION, CMsg(10307));
  m_status = STATUS_PAUSED;
  bool present = false;
  bool qualified = false;
  {
    std::lock_guard<std::mutex> lock(m_stateMutex);
    if (m_certificate != nullptr) {
      present = true;
      qualified = m_certificate->isQualified();
    }
  }
  if (present) SetTitle(CMsg(qualified ? 10292 : 10291));
  std::shared_ptr<CConfiguration> config = m_config.Snapshot();
  if (config && config->GetAdvancedMode()) SetTitle(CMsg(11035));
  return RESULT_DONE;
}

int TollomarCore::Resume() {
  TOL_TRACE_ENTER(logger, "TollomarCore::Resume");
  std::lock_guard<std::recursive_mutex> lifecycle(m_lifecycleMutex);
  if (m_status != STATUS_PAUSED) return RESULT_REFUSED;
  m_engine.ResumeHeld();
  LogEvent(EVENT_INFO, MODULE_SIGNATURE_SESSION, CMsg(10308));
  m_status = STATUS_RUNNING;
  SetTitle(CMsg(m_timestampOnly ? 10390 : 10295));
  return RESULT_DONE;
}

// --- Operator review ---------------------------------------------------------------

void TollomarCore::WakeReviews() {
  std::lock_guard<std::mutex> lock(m_reviewMutex);
  ++m_stopGeneration;
  m_reviewCv.notify_all();
}

bool TollomarCore::ReviewDocument(wxString, wxString, wxString, int, int, bool, bool, bool) {
  TOL_TRACE_ENTER(logger, "TollomarCore::ReviewDocument");
  std::unique_lock<std::mutex> lock(m_reviewMutex);
  if (m_status == STATUS_STOPPED || m_stopInProgress) return false;
  const uint64_t generation = m_stopGeneration;
  m_reviewPending = true;
  // The timed wait only bounds a missed wake-up; Review and Stop notify.
  while (m_reviewPending && generation == m_stopGeneration)
    m_reviewCv.wait_for(lock, std::chrono::seconds(Tollomar::Limits::kReviewLookSeconds));
  if (generation != m_stopGeneration) {
    m_reviewPending = false;
    return false;
  }
  return m_reviewVerdict;
}

void TollomarCore::Review(bool pending, bool verdict) {
  std::lock_guard<std::mutex> lock(m_reviewMutex);
  m_reviewPending = pending;
  m_reviewVerdict = verdict;
  m_reviewCv.notify_all();
}

bool TollomarCore::IsReviewPending() const {
  std::lock_guard<std::mutex> lock(m_reviewMutex);
  return m_reviewPending;
}

// --- Network signing ---------------------------------------------------------------------

int TollomarCore::RemoteUserSignDocument(wxString user, wxString document, SignResultDescriptor* result) {
  TOL_TRACE_ENTER(logger, "TollomarCore::RemoteUserSignDocument");
  if (!IsRemoteSigningSupported()) return RESULT_REFUSED;
  LogEvent(EVENT_SUCCESS, MODULE_REMOTE_CONNECTOR, CFMsg(10250, user, document));
  std::shared_ptr<SessionEngine::Slot> slot = m_engine.Published();
  if (!slot || slot->engine == nullptr) return RESULT_REFUSED;
  return Guarded(logger, "ISignatureEngine::Sign", static_cast<int>(RESULT_REFUSED),
                 [&] { return slot->engine->Sign(document, result); });
}

// --- Sign-cert-info file ----------------------------------------------------------------

void TollomarCore::writeSignCertInfoFile(wxDateTime validTo) {
  TOL_TRACE_ENTER(logger, "TollomarCore::writeSignCertInfoFile");
  std::shared_ptr<CConfiguration> config = m_config.Snapshot();
  if (!config || !config->UseSignCertInfoFile()) return;
  const wxString path = config->GetSignCertInfoFile();
  const wxString text = validTo.IsValid() ? validTo.Format("%d.%m.%Y", wxDateTime::Local) : wxString("?");
  const wxScopedCharBuffer bytes = text.utf8_str();
  Tollomar::AtomicFileOptions options;
  options.mode = 0666;  // before the umask, as an ordinary new file
  // In its folder as the running layout holds it, no link followed below.
  const bool written = Guarded(logger, "writing the sign-cert-info file", false, [&] {
    const Tollomar::FolderEntry entry = Tollomar::FolderEntry::Of(path);
    return entry.ok() &&
           Tollomar::AtomicFile::WriteAt(entry.folder(), entry.name(), bytes.data(), bytes.length(), options);
  });
  if (!written)
    LOG4CXX_WARN(logger, "The sign-cert-info file could not be written: " << Tollomar::ToLog(path));
}
