// Event fan-out, target registration, the view hooks and the operator
// notices.
#include <algorithm>

#include "config/entities/CConfiguration.h"
#include "config/entities/CspMode.h"
#include "core/CFMsg.h"
#include "core/CMsg.h"
#include "core/CoreMessages.h"
#include "core/IBaseView.h"
#include "core/TollomarCore.h"
#include "core/TollomarCoreInternal.h"
#include "logging/ILogTarget.h"
#include "logging/LogTargetWriter.h"
#include "util/Limits.h"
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
  FanOut(severity, module, file, message, nullptr);
}

void TollomarCore::FanOut(int severity, int module, const wxString& file, const wxString& message,
                          const LogTargetWriter* skip) {
  std::shared_ptr<CConfiguration> config = Snapshot();
  const int threshold = config ? config->GetEmailThreshold() : kDefaultEmailThreshold;
  std::vector<Handover> handed;
  std::vector<std::shared_ptr<LogTargetWriter>> dropping;
  {
    // Shared: the targets are not replaced while the event is queued.
    std::shared_lock<WriterFirstMutex> targets(m_fanoutMutex);
    const auto deliver = [&](const std::shared_ptr<LogTargetWriter>& writer) {
      if (writer != nullptr && writer.get() != skip)
        DeliverTo(writer, severity, module, file, message, &handed, &dropping);
    };
    deliver(m_viewWriter);
    if (severity >= threshold) deliver(m_alarmWriter);
    deliver(m_configuredWriter);
    for (const std::shared_ptr<LogTargetWriter>& writer : m_registered) deliver(writer);
  }
  // Outside the lock: a writer may raise events itself, and the targets
  // may be replaced meanwhile. One bound for the whole event, unless the
  // thread waits later for what it raises.
  if (DeferredEventWaits* later = DeferredEventWaits::Current()) {
    for (const Handover& handover : handed) later->Add(handover.writer, handover.ticket);
  } else {
    const LogTargetWriter::Clock::time_point deadline =
        LogTargetWriter::Clock::now() + LogTargetWriter::kWaitBound;
    for (const Handover& handover : handed) handover.writer->WaitWritten(handover.ticket, deadline);
  }
  for (const std::shared_ptr<LogTargetWriter>& writer : dropping)
    TellTargetNotice(
        LogTargetWriter::Notice{LogTargetWriter::Notice::DROPPING, writer->TargetName(), wxString(), 0},
        writer.get());
}

void TollomarCore::DeliverTo(const std::shared_ptr<LogTargetWriter>& writer, int severity, int module,
                             const wxString& file, const wxString& message, std::vector<Handover>* handed,
                             std::vector<std::shared_ptr<LogTargetWriter>>* dropping) {
  bool dropStarts = false;
  const uint64_t ticket =
      writer->Push(severity, module, file, message, &dropStarts, DeferredEventWaits::Current() == nullptr);
  try {
    if (ticket != 0) handed->push_back(Handover{writer, ticket});
    if (dropStarts) dropping->push_back(writer);
  } catch (...) {
    // Out of memory: not waited for, or the drops go untold.
  }
}

void TollomarCore::TellTargetNotice(const LogTargetWriter::Notice& notice, const LogTargetWriter* source) {
  // Each notice is told once per change of the target's state, through all
  // targets; the start of drops not to the target that drops. A notice
  // that meets a full queue starts that target's own notice at most once.
  using Notice = LogTargetWriter::Notice;
  const std::string target = Tollomar::ToLog(notice.target);
  switch (notice.kind) {
    case Notice::FAILED:
      LOG4CXX_ERROR(logger, "The log target " << target << " failed: " << Tollomar::ToLog(notice.cause));
      FanOut(EVENT_ERROR, MODULE_BASIS_APPLICATION, wxEmptyString,
             CoreMessages::Text(CoreMessages::LOG_TARGET_FAILED, notice.target, notice.cause), nullptr);
      break;
    case Notice::WORKS_AGAIN:
      LOG4CXX_INFO(logger, "The log target " << target << " works again");
      FanOut(EVENT_INFO, MODULE_BASIS_APPLICATION, wxEmptyString,
             CoreMessages::Text(CoreMessages::LOG_TARGET_WORKS_AGAIN, notice.target), nullptr);
      break;
    case Notice::DROPPING:
      LOG4CXX_ERROR(logger, "The log target " << target
                                              << " cannot keep up: its queue is full, events for it are "
                                                 "dropped");
      FanOut(EVENT_ERROR, MODULE_BASIS_APPLICATION, wxEmptyString,
             CoreMessages::Text(CoreMessages::LOG_TARGET_BEHIND, notice.target,
                                wxString::Format("%zu", Tollomar::Limits::kMaxQueuedEvents)),
             source);
      break;
    case Notice::CAUGHT_UP:
      LOG4CXX_WARN(logger, "The log target " << target << " caught up; " << notice.dropped
                                             << " of its events were dropped");
      FanOut(EVENT_WARNING, MODULE_BASIS_APPLICATION, wxEmptyString,
             CoreMessages::Text(CoreMessages::LOG_TARGET_CAUGHT_UP, notice.target,
                                wxString::Format("%llu", static_cast<unsigned long long>(notice.dropped))),
             nullptr);
      break;
  }
}

std::shared_ptr<LogTargetWriter> TollomarCore::MakeWriter(ILogTarget* target,
                                                          LogTargetWriter::Ownership ownership) {
  return std::make_shared<LogTargetWriter>(target, ownership, [this](const LogTargetWriter::Notice& notice) {
    TellTargetNotice(notice, nullptr);
  });
}

void TollomarCore::RegisterEventLogger(ILogTarget* target) {
  TOL_TRACE_ENTER(logger, "TollomarCore::RegisterEventLogger");
  if (target == nullptr) return;
  std::shared_ptr<LogTargetWriter> writer = MakeWriter(target, LogTargetWriter::Ownership::BORROWED);
  writer->Start();
  std::unique_lock<WriterFirstMutex> targets(m_fanoutMutex);
  m_registered.push_back(std::move(writer));
}

void TollomarCore::AdoptEventLogger(ILogTarget* target) {
  TOL_TRACE_ENTER(logger, "TollomarCore::AdoptEventLogger");
  if (target == nullptr) return;
  std::shared_ptr<LogTargetWriter> writer = MakeWriter(target, LogTargetWriter::Ownership::OWNED);
  writer->Start();
  std::unique_lock<WriterFirstMutex> targets(m_fanoutMutex);
  m_registered.push_back(std::move(writer));
}

void TollomarCore::UnregisterEventLogger(ILogTarget* target) {
  TOL_TRACE_ENTER(logger, "TollomarCore::UnregisterEventLogger");
  std::shared_ptr<LogTargetWriter> writer;
  {
    std::unique_lock<WriterFirstMutex> targets(m_fanoutMutex);
    auto found =
        std::find_if(m_registered.begin(), m_registered.end(),
                     [&](const std::shared_ptr<LogTargetWriter>& w) { return w->target() == target; });
    if (found == m_registered.end()) return;
    writer = std::move(*found);
    m_registered.erase(found);
  }
  // Outside the lock: the writer may be telling something through the core.
  CloseWriter(writer, LogTargetWriter::Clock::now() + LogTargetWriter::kCloseBound);
}

void TollomarCore::CloseWriter(const std::shared_ptr<LogTargetWriter>& writer,
                               LogTargetWriter::Clock::time_point deadline) {
  uint64_t lost = 0;
  if (writer->Close(deadline, &lost) || lost == 0) return;
  FanOut(EVENT_WARNING, MODULE_BASIS_APPLICATION, wxEmptyString,
         CoreMessages::Text(CoreMessages::LOG_TARGET_CLOSED_BEHIND, writer->TargetName(),
                            wxString::Format("%llu", static_cast<unsigned long long>(lost))),
         nullptr);
}

void TollomarCore::SetViewLog(ILogTarget* target) {
  std::shared_ptr<LogTargetWriter> previous;
  {
    std::unique_lock<WriterFirstMutex> targets(m_fanoutMutex);
    if (target == m_viewLog) return;
    previous = std::move(m_viewWriter);
    m_viewWriter = target != nullptr ? MakeWriter(target, LogTargetWriter::Ownership::OWNED) : nullptr;
    if (m_viewWriter) m_viewWriter->Start();
    m_viewLog = target;
  }
  if (previous) CloseWriter(previous, LogTargetWriter::Clock::now() + LogTargetWriter::kCloseBound);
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
  std::shared_ptr<CConfiguration> config = Snapshot();
  if (!config || config->GetCSPMode() != Tollomar::Configuration::CspMode::kSmartcard) return;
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
