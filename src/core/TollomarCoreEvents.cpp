// Events and target registration (handed to EventTargets), the view hooks
// and the operator notices.
#include "config/entities/CConfiguration.h"
#include "config/entities/CspMode.h"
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

// Hands the core's events to its log targets and passes titles and PIN notices on to the view. The
// short form of LogEvent fills in an empty file name and ends in the long one, which raises the
// event through m_targets. Calls to the view run under m_viewMutex and inside a guard that turns
// an exception into a log entry. The PIN notices raise their event before they take that lock.
void TollomarCore::LogEvent(int severity, int module, wxString message) {
  LogEvent(severity, module, wxEmptyString, message);
}

void TollomarCore::LogEvent(int severity, int module, wxString file, wxString message) {
  m_targets.Raise(severity, module, file, message);
}

void TollomarCore::RegisterEventLogger(ILogTarget* target) {
  TOL_TRACE_ENTER(logger, "TollomarCore::RegisterEventLogger");
  m_targets.Register(target);
}

void TollomarCore::AdoptEventLogger(ILogTarget* target) {
  TOL_TRACE_ENTER(logger, "TollomarCore::AdoptEventLogger");
  m_targets.Adopt(target);
}

void TollomarCore::UnregisterEventLogger(ILogTarget* target) {
  TOL_TRACE_ENTER(logger, "TollomarCore::UnregisterEventLogger");
  m_targets.Unregister(target);
}

void TollomarCore::SetViewLog(ILogTarget* target) { m_targets.SetViewLog(target); }

ILogTarget* TollomarCore::GetViewLog() { return m_targets.ViewLog(); }

void TollomarCore::SetView(IBaseView* view) {
  std::lock_guard<std::recursive_mutex> lock(m_viewMutex);
  // The core owns the view, so the earlier one is deleted here. Setting the same pointer again
  // must not delete it, hence the comparison; null just removes the view.
  if (m_view != view) GuardedVoid(logger, "deleting the view", [&] { delete m_view; });
  m_view = view;
}

IBaseView* TollomarCore::GetView() {
  // The lock covers only the reading of the pointer. The view stays owned by the core, and the
  // pointer is good only until SetView replaces it.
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
  std::shared_ptr<CConfiguration> config = m_config.Snapshot();
  // `config` keeps the module alive while the view waits for the PIN, even if a reload publishes
  // another configuration.
  CCSPModuleDescriptor* module = config ? config->GetCSPModuleDescriptor() : nullptr;
  if (module == nullptr) return wxEmptyString;
  LogEvent(EVENT_INFO, MODULE_SIGNATURE_SESSION, CMsg(10337));
  // Held until RequestPin returns, so other threads that set a title or replace the view wait for
  // the answer. The mutex is recursive, which lets the view call back on the same thread. No view,
  // or an exception in it, gives an empty PIN.
  std::lock_guard<std::recursive_mutex> lock(m_viewMutex);
  if (m_view == nullptr) return wxEmptyString;
  // The answer is the PIN: it goes back to the engine and nowhere else.
  return Guarded(logger, "IBaseView::RequestPin", wxString(),
                 [&] { return m_view->RequestPin(module->GetReaderId(), module->GetName()); });
}

void TollomarCore::StartPINInputOnReader() {
  TOL_TRACE_ENTER(logger, "TollomarCore::StartPINInputOnReader");
  LogEvent(EVENT_INFO, MODULE_SIGNATURE_SESSION, CMsg(10338));
  std::shared_ptr<CConfiguration> config = m_config.Snapshot();
  // The event goes out in every mode, but the view's notice only when the configuration names the
  // smartcard mode.
  if (!config || config->GetCSPMode() != Tollomar::Configuration::CspMode::kSmartcard) return;
  const wxString reader =
      config->GetCSPModuleDescriptor() != nullptr ? config->GetCSPModuleDescriptor()->GetName() : "unknown";
  std::lock_guard<std::recursive_mutex> lock(m_viewMutex);
  if (m_view != nullptr)
    GuardedVoid(logger, "IBaseView::ShowReaderPinNotice", [&] { m_view->ShowReaderPinNotice(reader); });
}

void TollomarCore::EndPINInputOnReader() {
  TOL_TRACE_ENTER(logger, "TollomarCore::EndPINInputOnReader");
  LogEvent(EVENT_INFO, MODULE_SIGNATURE_SESSION, CMsg(10126));
  std::shared_ptr<CConfiguration> config = m_config.Snapshot();
  // The same test as in StartPINInputOnReader, so the end notice depends on the same mode as the
  // start notice.
  if (!config || config->GetCSPMode() != Tollomar::Configuration::CspMode::kSmartcard) return;
  std::lock_guard<std::recursive_mutex> lock(m_viewMutex);
  if (m_view != nullptr)
    GuardedVoid(logger, "IBaseView::EndReaderPinNotice", [&] { m_view->EndReaderPinNotice(); });
}

// Raises only the event; the view is not told about PIN entry at the CSP.
void TollomarCore::StartPINInputOnCSP() { LogEvent(EVENT_INFO, MODULE_SIGNATURE_SESSION, CMsg(10339)); }

void TollomarCore::EndPINInputOnCSP() { LogEvent(EVENT_INFO, MODULE_SIGNATURE_SESSION, CMsg(10127)); }

// --- Command-interface notices ------------------------------------------------------

void TollomarCore::RemoteConnEstablished(wxString peer) {
  // This and the notices below only raise events under MODULE_REMOTE_CONNECTOR; they change no
  // session state and do not touch the view.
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
