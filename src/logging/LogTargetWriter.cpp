#include "logging/LogTargetWriter.h"

#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <system_error>
#include <utility>

#include "logging/ILogTarget.h"
#include "util/Logging.h"

namespace {

log4cxx::LoggerPtr logger = Tollomar::GetClassLogger("LogTargetWriter");

std::atomic<int> g_leftBehind{0};

wxString NameOf(ILogTarget* target) {
  try {
    return target->GetTargetName();
  } catch (...) {
    return "unnamed";
  }
}

void DeleteTarget(ILogTarget* target) {
  try {
    delete target;
  } catch (...) {
    LOG4CXX_ERROR(logger, "deleting a log target failed with an exception");
  }
}

}  // namespace

struct LogTargetWriter::State {
  struct Event {
    int severity;
    int module;
    wxString file;
    wxString message;
  };

  State(ILogTarget* t, bool o, Report r, size_t l) : target(t), owned(o), report(std::move(r)), limit(l) {}

  ILogTarget* const target;
  const bool owned;
  const Report report;
  const size_t limit;
  // The process whose thread writes; a child of fork has none.
  const pid_t pid = getpid();

  std::mutex mutex;
  // Signalled when events arrive, are written, or the writer is closed.
  std::condition_variable changed;
  std::deque<Event> queue;
  // Tickets handed out, and handed to the target (in the same order).
  uint64_t pushed = 0;
  uint64_t written = 0;
  // Inside the target or the report.
  bool busy = false;
  // Not waited for: set by a wait that reached its deadline, and before
  // the writer starts.
  bool behind = true;
  bool dropping = false;
  uint64_t dropped = 0;
  bool closing = false;
  // Close gave up: the writer ends after its write, unseen.
  bool abandoned = false;
  bool ended = false;
  bool reporting = false;
  wxString name;
  std::thread::id writerId;
  // Only on the writer thread.
  bool failed = false;

  // Hands `notice` to the report unless the writer was given up; Close
  // waits for a report in progress.
  void Tell(std::unique_lock<std::mutex>& lock, const Notice& notice) {
    if (abandoned || !report) return;
    reporting = true;
    lock.unlock();
    try {
      report(notice);
    } catch (...) {
      LOG4CXX_ERROR(logger, "reporting on a log target failed with an exception");
    }
    lock.lock();
    reporting = false;
    changed.notify_all();
  }
};

LogTargetWriter::LogTargetWriter(ILogTarget* target, Ownership ownership, Report report, size_t limit)
    : m_target(target),
      m_ownership(ownership),
      m_state(std::make_shared<State>(target, ownership == Ownership::OWNED, std::move(report),
                                      limit > 0 ? limit : 1)) {
  m_state->name = NameOf(target);
}

LogTargetWriter::~LogTargetWriter() { Close(Clock::now() + kCloseBound); }

bool LogTargetWriter::Start() {
  std::unique_lock<std::mutex> lock(m_state->mutex);
  if (m_thread.joinable() || m_state->closing) return m_thread.joinable();
  try {
    m_thread = std::thread(&LogTargetWriter::Run, m_state);
  } catch (const std::system_error& e) {
    LOG4CXX_ERROR(
        logger, "no writer thread for the log target " << Tollomar::ToLog(m_state->name) << ": " << e.what());
    // Nothing will take events: they are dropped, not waited for.
    m_state->closing = true;
    return false;
  }
  m_state->writerId = m_thread.get_id();
  m_state->behind = false;
  return true;
}

uint64_t LogTargetWriter::Push(int severity, int module, const wxString& file, const wxString& message,
                               bool* dropStarts) {
  if (dropStarts != nullptr) *dropStarts = false;
  if (getpid() != m_state->pid) {
    // A child of fork has no writer thread: it writes itself, for what it
    // still does before it ends, unless the target was closed (and may be
    // gone) or was inside a write (whose locks no thread of the child
    // holds) at the fork. The child has one thread: no lock needed (a lock
    // held at the fork would never be released).
    if (m_state->closing || m_state->busy) return 0;
    try {
      m_target->LogEvent(severity, module, file, message);
    } catch (...) {
    }
    return 0;
  }
  // Copied before the lock: the copies belong to the writer alone.
  State::Event event{severity, module, wxString(file.wc_str()), wxString(message.wc_str())};
  std::lock_guard<std::mutex> lock(m_state->mutex);
  if (m_state->closing) return 0;
  if (m_state->queue.size() >= m_state->limit) {
    ++m_state->dropped;
    if (!m_state->dropping) {
      m_state->dropping = true;
      if (dropStarts != nullptr) *dropStarts = true;
    }
    return 0;
  }
  m_state->queue.push_back(std::move(event));
  m_state->changed.notify_all();
  return ++m_state->pushed;
}

bool LogTargetWriter::WaitWritten(uint64_t ticket, Clock::time_point deadline) {
  std::unique_lock<std::mutex> lock(m_state->mutex);
  if (std::this_thread::get_id() == m_state->writerId) return m_state->written >= ticket;
  const auto done = [&] {
    return m_state->written >= ticket || m_state->behind || m_state->abandoned || m_state->ended;
  };
  // wait_until never returns before the deadline unless the condition holds.
  if (!m_state->changed.wait_until(lock, deadline, done)) m_state->behind = true;
  return m_state->written >= ticket;
}

wxString LogTargetWriter::TargetName() const {
  std::lock_guard<std::mutex> lock(m_state->mutex);
  return wxString(m_state->name.wc_str());
}

void LogTargetWriter::Run(std::shared_ptr<State> state) {
  State& s = *state;
  std::unique_lock<std::mutex> lock(s.mutex);
  for (;;) {
    s.changed.wait(lock, [&] { return !s.queue.empty() || s.closing; });
    if (s.abandoned || s.queue.empty()) break;
    State::Event event = std::move(s.queue.front());
    s.queue.pop_front();
    s.busy = true;
    lock.unlock();

    wxString cause;
    try {
      s.target->LogEvent(event.severity, event.module, event.file, event.message);
    } catch (const LogTargetFailure& failure) {
      cause = wxString::FromUTF8(failure.what());
      if (cause.empty()) cause = "an unknown error";
    } catch (...) {
      // Other exceptions' texts may carry bound values such as passwords.
      cause = "an unexpected error";
    }
    const bool failedNow = !cause.empty();
    const bool changedState = failedNow != s.failed;
    s.failed = failedNow;
    // Read here, where the target is ours, not by other threads that would
    // wait for its lock.
    const wxString name = NameOf(s.target);

    lock.lock();
    s.name = name;
    if (s.abandoned) break;
    if (changedState) {
      s.Tell(lock, Notice{failedNow ? Notice::FAILED : Notice::WORKS_AGAIN, name, cause, 0});
      if (s.abandoned) break;
    }
    ++s.written;
    s.busy = false;
    if (s.queue.empty()) {
      s.behind = false;
      if (s.dropping) {
        const uint64_t dropped = s.dropped;
        s.dropping = false;
        s.dropped = 0;
        s.Tell(lock, Notice{Notice::CAUGHT_UP, name, wxString(), dropped});
        if (s.abandoned) break;
      }
    }
    s.changed.notify_all();
  }
  s.busy = false;
  lock.unlock();
  // Here, within Close's bound: a target's end may block as its writes do.
  if (s.owned) DeleteTarget(s.target);
  lock.lock();
  s.ended = true;
  const bool abandoned = s.abandoned;
  s.changed.notify_all();
  lock.unlock();
  // Close has gone: nobody else counts us.
  if (abandoned) --g_leftBehind;
}

bool LogTargetWriter::Close(Clock::time_point deadline, uint64_t* lost) {
  if (lost != nullptr) *lost = 0;
  if (m_closed) return m_closeResult;
  m_closed = true;
  std::unique_lock<std::mutex> lock(m_state->mutex);
  m_state->closing = true;
  m_state->changed.notify_all();
  if (m_thread.joinable()) {
    const auto ended = [&] { return m_state->ended; };
    if (m_ownership == Ownership::BORROWED) {
      m_state->changed.wait(lock, ended);
    } else if (!m_state->changed.wait_until(lock, deadline, ended)) {
      m_state->abandoned = true;
      const uint64_t dropped = m_state->queue.size() + (m_state->dropping ? m_state->dropped : 0);
      if (lost != nullptr) *lost = dropped;
      m_state->queue.clear();
      m_state->changed.notify_all();
      ++g_leftBehind;
      LOG4CXX_WARN(logger, "The log target " << Tollomar::ToLog(m_state->name) << " did not end in time; "
                                             << dropped << " of its events dropped");
      // Under the lock: the writer deletes the target only once it has it.
      if (m_state->busy) {
        try {
          m_target->CancelWrite();
        } catch (...) {
          LOG4CXX_ERROR(logger, "cancelling a log target's write failed with an exception");
        }
      }
      // A report in progress uses its owner, who may go once we return.
      m_state->changed.wait(lock, [&] { return !m_state->reporting; });
      lock.unlock();
      m_thread.detach();
      m_closeResult = false;
      return false;
    }
    lock.unlock();
    // The writer deleted an owned target.
    m_thread.join();
    return true;
  }
  lock.unlock();
  if (m_ownership == Ownership::OWNED) DeleteTarget(m_target);
  return true;
}

int LogTargetWriter::LeftBehind() { return g_leftBehind; }
