/*
 * Collects the service's events in memory and turns ranges of them into reply text. Once
 * Initialize has stored the core, LogEvent filters by module and severity, fills an entry without
 * holding the lock, then numbers and appends it under the lock. Entries therefore lie in the deque
 * in rising order of their numbers, and since trimming removes only from the front, the held
 * numbers stay one unbroken run. The event verbs depend on that run when they compute how many
 * events are held.
 */
#include "remoteconn/CmdProcessorLogger.h"

#include "config/entities/CConfiguration.h"
#include "core/TollomarCore.h"
#include "logging/LogText.h"
#include "util/Limits.h"

namespace {

// "\r\n", then a lone "\r" or "\n", each as one blank; other control
// characters escaped, so that an event stays one line of the reply.
wxString OneLine(const wxString& text) {
  wxString line = text;
  // The pair goes first so that it gives one blank: "a\r\nb" becomes "a b", where replacing the
  // single characters first would leave two blanks.
  line.Replace("\r\n", " ");
  line.Replace("\r", " ");
  line.Replace("\n", " ");
  return Tollomar::Logging::EscapeControls(line);
}

}  // namespace

CmdProcessorLogger::CmdProcessorLogger() = default;

CmdProcessorLogger::~CmdProcessorLogger() = default;

void CmdProcessorLogger::Initialize(TollomarCore* core) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_core = core;
  m_initialised = true;
}

void CmdProcessorLogger::LogEvent(int severity, int module, wxString file, wxString message) {
  // Dropped before a number is given, so the processor's own session reports leave no gaps in the
  // numbering.
  if (module == MODULE_REMOTE_CONNECTOR) return;
  TollomarCore* core;
  {
    // Held just long enough to copy the pointer; the core is asked for its configuration
    // afterwards, without the lock.
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_initialised) return;
    core = m_core;
  }
  // The threshold of the configuration in force, read for every event.
  int threshold = 0;
  // Without a core, configuration or connection descriptor the threshold stays 0. An event exactly
  // at the threshold is kept.
  if (core != nullptr) {
    std::shared_ptr<const Tollomar::Configuration::CConfiguration> config = core->GetConfigSnapshot();
    if (config && config->GetRemoteConnDescriptor() != nullptr)
      threshold = config->GetRemoteConnDescriptor()->GetEvtThreshold();
  }
  if (severity < threshold) return;

  std::unique_ptr<EventEntry> entry(new EventEntry());
  entry->setSeverity(severity);
  entry->setSource(module);
  entry->setFile(file);
  entry->setMessage(message);
  entry->setTimestamp(wxDateTime::Now());  // whole seconds
  std::lock_guard<std::mutex> lock(m_mutex);
  // Number and append share one locked section, so two threads cannot swap their order. The time
  // was taken before the lock, so neighbouring entries may have times slightly out of order.
  entry->setId(m_nextId++);
  m_events.push_back(std::move(entry));
  // Trims in one large step, not one entry for each new event. With the numbers 1 to 501 held, the
  // first 201 go and 202 to 501 remain.
  if (m_events.size() > Tollomar::Limits::kMaxBufferedEvents)
    m_events.erase(m_events.begin(), m_events.end() - kTrimTo);
}

int CmdProcessorLogger::GetFirstEventId(int module) const {
  std::lock_guard<std::mutex> lock(m_mutex);
  for (const auto& entry : m_events)
    if (module == -1 || entry->getSource() != module) return entry->getId();
  return -1;
}

int CmdProcessorLogger::GetLastEventId(int module) const {
  std::lock_guard<std::mutex> lock(m_mutex);
  for (auto it = m_events.rbegin(); it != m_events.rend(); ++it)
    if (module == -1 || (*it)->getSource() != module) return (*it)->getId();
  return -1;
}

// Holds the lock for the whole walk, so the text and the count describe the same state of the
// buffer. A range with from above to gives empty text and 0.
wxString CmdProcessorLogger::FormatEvents(int from, int to, int& count) const {
  count = 0;
  wxString text;
  std::lock_guard<std::mutex> lock(m_mutex);
  for (const auto& entry : m_events) {
    if (entry->getId() < from || entry->getId() > to || entry->getSource() == MODULE_REMOTE_CONNECTOR)
      continue;
    const wxDateTime stamp = entry->getTimestamp();
    text += wxString::Format("%d|%d|%d|%s|%s|%s\r\n", entry->getId(), entry->getSeverity(),
                             entry->getSource(),
                             stamp.IsValid() ? stamp.Format("%Y.%m.%d %H:%M:%S", wxDateTime::Local)
                                             : wxString(),
                             OneLine(entry->getFile()), OneLine(entry->getMessage()));
    ++count;
  }
  return text;
}
