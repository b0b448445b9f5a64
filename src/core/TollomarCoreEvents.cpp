// Event fan-out, target registration, the view hooks and the operator
// notices.
#include <algorithm>

#include "config/entities/CConfiguration.h"
#include "core/CFMsg.h"
#include "core/CMsg.h"
#include "core/CoreMessages.h"
#include "core/IBaseView.h"
#include "core/TollomarCore.h"
#include "core/TollomarCoreInternal.h"
#include "logging/ILogTarget.h"
#include "util/Logging.h"

using Tollomar::Configuration::CConfiguration;
using Tollomar::CoreDetail::Guarded;
using Tollomar::CoreDetail::GuardedVoid;

namespace {

// The e-mail threshold's factory default, used before a configuration is
// loaded.
const int kDefaultEmailThreshold = 3;

}  // namespace

void TollomarCore::LogEvent(int severity, int module, wxString message) {
  LogEvent(severity, module, wxEmptyString, message);
}

void TollomarCore::LogEvent(int severity, int module, wxString file, wxString message) {
  std::shared_ptr<CConfiguration> config = Snapshot();
  const int threshold = config ? config->GetEmailThreshold() : kDefaultEmailThreshold;
  std::vector<TargetChange> changes;
  {
    // Shared: targets are neither replaced nor unregistered while an event
    // is on its way to them.
    std::shared_lock<WriterFirstMutex> targets(m_fanoutMutex);
    if (m_viewLog != nullptr) DeliverTo(m_viewLog, severity, module, file, message, &changes);
    if (severity >= threshold && m_alarmTarget != nullptr)
      DeliverTo(m_alarmTarget, severity, module, file, message, &changes);
    if (m_configuredTarget != nullptr)
      DeliverTo(m_configuredTarget, severity, module, file, message, &changes);
    for (ILogTarget* target : m_registered) DeliverTo(target, severity, module, file, message, &changes);
  }
  if (changes.empty()) return;
  // Told after the fan-out (a second shared lock could wait behind a
  // writer), through all targets, the failed one included (its flag keeps
  // it from telling again). A report that itself fails is not reported.
  thread_local bool reporting = false;
  if (reporting) return;
  struct Reporting {
    Reporting() { reporting = true; }
    ~Reporting() { reporting = false; }
  } scope;
  for (const TargetChange& change : changes) {
    if (!change.cause.empty()) {
      LOG4CXX_ERROR(logger, "The log target " << Tollomar::ToLog(change.target)
                                              << " failed: " << Tollomar::ToLog(change.cause));
      LogEvent(EVENT_ERROR, MODULE_BASIS_APPLICATION, wxEmptyString,
               CoreMessages::Text(CoreMessages::LOG_TARGET_FAILED, change.target, change.cause));
    } else {
      LogEvent(EVENT_INFO, MODULE_BASIS_APPLICATION, wxEmptyString,
               CoreMessages::Text(CoreMessages::LOG_TARGET_WORKS_AGAIN, change.target));
    }
  }
}

void TollomarCore::DeliverTo(ILogTarget* target, int severity, int module, const wxString& file,
                             const wxString& message, std::vector<TargetChange>* changes) {
  // This is the one place where events meet their targets: nothing a
  // target throws goes further, whatever thread raised the event.
  wxString cause;
  try {
    target->LogEvent(severity, module, file, message);
  } catch (const LogTargetFailure& failure) {
    cause = wxString::FromUTF8(failure.what());
    if (cause.empty()) cause = "an unknown error";
  } catch (...) {
    // Other exceptions' texts may carry bound values such as passwords.
    cause = "an unexpected error";
  }
  const bool failed = !cause.empty();
  if (target->m_deliveryFailed.exchange(failed) == failed) return;
  try {
    changes->push_back(TargetChange{target->GetTargetName(), cause});
  } catch (...) {
    // Out of memory: the change goes untold.
  }
}

void TollomarCore::RegisterEventLogger(ILogTarget* target) {
  TOL_TRACE_ENTER(logger, "TollomarCore::RegisterEventLogger");
  if (target == nullptr) return;
  std::unique_lock<WriterFirstMutex> targets(m_fanoutMutex);
  m_registered.push_back(target);
}

void TollomarCore::UnregisterEventLogger(ILogTarget* target) {
  TOL_TRACE_ENTER(logger, "TollomarCore::UnregisterEventLogger");
  std::unique_lock<WriterFirstMutex> targets(m_fanoutMutex);
  auto found = std::find(m_registered.begin(), m_registered.end(), target);
  if (found != m_registered.end()) m_registered.erase(found);
}

void TollomarCore::SetViewLog(ILogTarget* target) {
  ILogTarget* previous;
  {
    std::unique_lock<WriterFirstMutex> targets(m_fanoutMutex);
    previous = m_viewLog;
    m_viewLog = target;
  }
  if (previous != target) GuardedVoid(logger, "deleting the view log", [&] { delete previous; });
}

ILogTarget* TollomarCore::GetViewLog() {
  std::shared_lock<WriterFirstMutex> targets(m_fanoutMutex);
  return m_viewLog;
}

void TollomarCore::SetView(IBaseView* view) {
  std::lock_guard<std::recursive_mutex> lock(m_viewMutex);
  if (m_view != view) GuardedVoid(logger, "deleting the view", [&] { delete m_view; });
  m_view = view;
}

IBaseView* TollomarCore::GetView() {
  std::lock_guard<std::recursive_mutex> lock(m_viewMutex);
  return m_view;
}

void TollomarCore::SetTitle(wxString title) {
  std::lock_guard<std::recursive_mutex> lock(m_viewMutex);
  if (m_view != nullptr) GuardedVoid(logger, "IBaseView::SetTitle", [&] { m_view->SetTitle(title); });
}

void TollomarCore::SetAppTitle(wxString title) {
  std::lock_guard<std::recursive_mutex> lock(m_viewMutex);
  if (m_view != nullptr) GuardedVoid(logger, "IBaseView::SetAppTitle", [&] { m_view->SetAppTitle(title); });
}

// --- PIN notices ------------------------------------------------------------------

wxString TollomarCore::StartPINInput() {
  TOL_TRACE_ENTER(logger, "TollomarCore::StartPINInput");
  std::shared_ptr<CConfiguration> config = Snapshot();
  CCSPModuleDescriptor* module = config ? config->GetCSPModuleDescriptor() : nullptr;
  if (module == nullptr) return wxEmptyString;
  LogEvent(EVENT_INFO, MODULE_SIGNATURE_SESSION, CMsg(10337));
  std::lock_guard<std::recursive_mutex> lock(m_viewMutex);
  if (m_view == nullptr) return wxEmptyString;
  // The answer is the PIN: it goes back to the engine and nowhere else.
  return Guarded(logger, "IBaseView::RequestPin", wxString(),
                 [&] { return m_view->RequestPin(module->GetReaderId(), module->GetName()); });
}

void TollomarCore::StartPINInputOnReader() {
  TOL_TRACE_ENTER(logger, "TollomarCore::StartPINInputOnReader");
  LogEvent(EVENT_INFO, MODULE_SIGNATURE_SESSION, CMsg(10338));
  std::shared_ptr<CConfiguration> config = Snapshot();
  if (!config || config->GetCSPMode() != 1) return;
  const wxString reader =
      config->GetCSPModuleDescriptor() != nullptr ? config->GetCSPModuleDescriptor()->GetName() : "unknown";
  std::lock_guard<std::recursive_mutex> lock(m_viewMutex);
  if (m_view != nullptr)
    GuardedVoid(logger, "IBaseView::ShowReaderPinNotice", [&] { m_view->ShowReaderPinNotice(reader); });
}

void TollomarCore::EndPINInputOnReader() {
  TOL_TRACE_ENTER(logger, "TollomarCore::EndPINInputOnReader");
  LogEvent(EVENT_INFO, MODULE_SIGNATURE_SESSION, CMsg(10126));
  std::shared_ptr<CConfiguration> config = Snapshot();
  if (!config || config->GetCSPMode() != 1) return;
  std::lock_guard<std::recursive_mutex> lock(m_viewMutex);
  if (m_view != nullptr)
    GuardedVoid(logger, "IBaseView::EndReaderPinNotice", [&] { m_view->EndReaderPinNotice(); });
}

void TollomarCore::StartPINInputOnCSP() { LogEvent(EVENT_INFO, MODULE_SIGNATURE_SESSION, CMsg(10339)); }

void TollomarCore::EndPINInputOnCSP() { LogEvent(EVENT_INFO, MODULE_SIGNATURE_SESSION, CMsg(10127)); }

// --- Command-interface notices ------------------------------------------------------

void TollomarCore::RemoteConnEstablished(wxString peer) {
  LogEvent(EVENT_INFO, MODULE_REMOTE_CONNECTOR, CFMsg(10248, peer));
}

void TollomarCore::RemoteConnFinished() { LogEvent(EVENT_INFO, MODULE_REMOTE_CONNECTOR, CMsg(10249)); }

void TollomarCore::RemoteUserLogonSucceeded(wxString user) {
  LogEvent(EVENT_SUCCESS, MODULE_REMOTE_CONNECTOR, CFMsg(10253, user));
}

void TollomarCore::RemoteUserLogonFailed(wxString user) {
  LogEvent(EVENT_ERROR, MODULE_REMOTE_CONNECTOR, CFMsg(10252, user));
}

void TollomarCore::RemoteUserLogoff(wxString user) {
  LogEvent(EVENT_SUCCESS, MODULE_REMOTE_CONNECTOR, CFMsg(10251, user));
}
