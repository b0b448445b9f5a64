// Event fan-out to the log targets, their writers, and what the writers
// tell about their targets.
#include "core/EventTargets.h"

#include <algorithm>
#include <mutex>
#include <shared_mutex>
#include <utility>

#include "config/entities/CConfiguration.h"
#include "core/CMsg.h"
#include "core/CoreMessages.h"
#include "core/PublishedConfiguration.h"
#include "logging/ILogTarget.h"
#include "util/Limits.h"
#include "util/Logging.h"

using Tollomar::Configuration::CConfiguration;

namespace {

// The e-mail threshold's factory default, used before a configuration is
// published.
const int kDefaultEmailThreshold = 3;

}  // namespace

log4cxx::LoggerPtr EventTargets::logger = Tollomar::GetClassLogger("EventTargets");

EventTargets::EventTargets(const PublishedConfiguration& configuration) : m_configuration(configuration) {}

EventTargets::~EventTargets() { CloseAll(); }

void EventTargets::Raise(int severity, int module, const wxString& file, const wxString& message) {
  FanOut(severity, module, file, message, nullptr);
}

void EventTargets::FanOut(int severity, int module, const wxString& file, const wxString& message,
                          const LogTargetWriter* skip) {
  std::shared_ptr<CConfiguration> config = m_configuration.Snapshot();
  const int threshold = config ? config->GetEmailThreshold() : kDefaultEmailThreshold;
  std::vector<Handover> handed;
  std::vector<std::shared_ptr<LogTargetWriter>> dropping;
  {
    // Shared: the targets are not replaced while the event is queued.
    std::shared_lock<WriterFirstMutex> targets(m_mutex);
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
    TellNotice(
        LogTargetWriter::Notice{LogTargetWriter::Notice::DROPPING, writer->TargetName(), wxString(), 0},
        writer.get());
}

void EventTargets::DeliverTo(const std::shared_ptr<LogTargetWriter>& writer, int severity, int module,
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

void EventTargets::TellNotice(const LogTargetWriter::Notice& notice, const LogTargetWriter* source) {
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

std::shared_ptr<LogTargetWriter> EventTargets::MakeWriter(ILogTarget* target,
                                                          LogTargetWriter::Ownership ownership) {
  return std::make_shared<LogTargetWriter>(
      target, ownership, [this](const LogTargetWriter::Notice& notice) { TellNotice(notice, nullptr); });
}

void EventTargets::Register(ILogTarget* target) { Add(target, LogTargetWriter::Ownership::BORROWED); }

void EventTargets::Adopt(ILogTarget* target) { Add(target, LogTargetWriter::Ownership::OWNED); }

void EventTargets::Add(ILogTarget* target, LogTargetWriter::Ownership ownership) {
  if (target == nullptr) return;
  std::shared_ptr<LogTargetWriter> writer = MakeWriter(target, ownership);
  writer->Start();
  std::unique_lock<WriterFirstMutex> targets(m_mutex);
  m_registered.push_back(std::move(writer));
}

void EventTargets::Unregister(ILogTarget* target) {
  std::shared_ptr<LogTargetWriter> writer;
  {
    std::unique_lock<WriterFirstMutex> targets(m_mutex);
    auto found =
        std::find_if(m_registered.begin(), m_registered.end(),
                     [&](const std::shared_ptr<LogTargetWriter>& w) { return w->target() == target; });
    if (found == m_registered.end()) return;
    writer = std::move(*found);
    m_registered.erase(found);
  }
  // Outside the lock: the writer may be telling something through here.
  CloseWriter(writer, LogTargetWriter::Clock::now() + LogTargetWriter::kCloseBound);
}

void EventTargets::CloseWriter(const std::shared_ptr<LogTargetWriter>& writer,
                               LogTargetWriter::Clock::time_point deadline) {
  uint64_t lost = 0;
  if (writer->Close(deadline, &lost) || lost == 0) return;
  FanOut(EVENT_WARNING, MODULE_BASIS_APPLICATION, wxEmptyString,
         CoreMessages::Text(CoreMessages::LOG_TARGET_CLOSED_BEHIND, writer->TargetName(),
                            wxString::Format("%llu", static_cast<unsigned long long>(lost))),
         nullptr);
}

void EventTargets::SetViewLog(ILogTarget* target) {
  std::shared_ptr<LogTargetWriter> previous;
  std::shared_ptr<LogTargetWriter> fresh;
  {
    std::unique_lock<WriterFirstMutex> targets(m_mutex);
    if (target == m_viewLog) return;
    previous = std::move(m_viewWriter);
    m_viewWriter = target != nullptr ? MakeWriter(target, LogTargetWriter::Ownership::OWNED) : nullptr;
    fresh = m_viewWriter;
    m_viewLog = target;
  }
  // Started outside the lock, as every writer is; events queue meanwhile.
  if (fresh) fresh->Start();
  if (previous) CloseWriter(previous, LogTargetWriter::Clock::now() + LogTargetWriter::kCloseBound);
}

ILogTarget* EventTargets::ViewLog() const {
  std::shared_lock<WriterFirstMutex> targets(m_mutex);
  return m_viewLog;
}

void EventTargets::InstallOwned(ILogTarget* alarmTarget, ILogTarget* configuredTarget) {
  std::shared_ptr<LogTargetWriter> alarm =
      alarmTarget != nullptr ? MakeWriter(alarmTarget, LogTargetWriter::Ownership::OWNED) : nullptr;
  std::shared_ptr<LogTargetWriter> configured =
      configuredTarget != nullptr ? MakeWriter(configuredTarget, LogTargetWriter::Ownership::OWNED) : nullptr;
  const bool replaceAlarm = alarm != nullptr;
  {
    std::unique_lock<WriterFirstMutex> targets(m_mutex);
    if (replaceAlarm) std::swap(alarm, m_alarmWriter);
    std::swap(configured, m_configuredWriter);
  }
  // Now `alarm` and `configured` hold the previous writers. Events queue
  // for the new ones meanwhile and are not waited for.
  const LogTargetWriter::Clock::time_point deadline =
      LogTargetWriter::Clock::now() + LogTargetWriter::kCloseBound;
  if (alarm) CloseWriter(alarm, deadline);
  if (configured) CloseWriter(configured, deadline);
  std::shared_ptr<LogTargetWriter> fresh[2];
  {
    std::shared_lock<WriterFirstMutex> targets(m_mutex);
    fresh[0] = m_alarmWriter;
    fresh[1] = m_configuredWriter;
  }
  for (const std::shared_ptr<LogTargetWriter>& writer : fresh)
    if (writer) writer->Start();
  m_ownedInstalled = true;
}

void EventTargets::CloseAll() {
  std::shared_ptr<LogTargetWriter> configured;
  std::vector<std::shared_ptr<LogTargetWriter>> writers;
  {
    // Taken out first: what the writers still tell reaches nobody.
    std::unique_lock<WriterFirstMutex> targets(m_mutex);
    configured = std::move(m_configuredWriter);
    writers.push_back(std::move(m_viewWriter));
    writers.push_back(std::move(m_alarmWriter));
    for (std::shared_ptr<LogTargetWriter>& writer : m_registered) writers.push_back(std::move(writer));
    m_registered.clear();
    m_viewLog = nullptr;
  }
  // Only the configured target is told of the end.
  if (configured)
    configured->Push(EVENT_SUCCESS, MODULE_BASIS_APPLICATION, wxEmptyString, CMsg(10097), nullptr);
  writers.push_back(std::move(configured));
  // One bound for all: the writers drain side by side.
  const LogTargetWriter::Clock::time_point deadline =
      LogTargetWriter::Clock::now() + LogTargetWriter::kCloseBound;
  for (const std::shared_ptr<LogTargetWriter>& writer : writers)
    if (writer) writer->Close(deadline);
}
