#include "logging/LogTargetWriter.h"

#include <atomic>
#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <set>
#include <system_error>
#include <utility>

#include "logging/ILogTarget.h"
#include "util/Logging.h"
#include "util/ProcessId.h"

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

  State(ILogTarget* t, bool o, Report r, size_t l, std::chrono::milliseconds lazy)
      : target(t), owned(o), report(std::move(r)), limit(l), lazyBound(lazy) {}

  ILogTarget* const target;
  const bool owned;
  const Report report;
  const size_t limit;
  const std::chrono::milliseconds lazyBound;
  // Events queued without a wake-up wake an idle writer once this many
  // wait, long before the queue is full.
  size_t LazyWakeAt() const { return limit / 4 > 0 ? limit / 4 : 1; }
  // The process whose thread writes; a child of fork has none.
  const pid_t pid = Tollomar::CurrentProcessId();

  std::mutex mutex;
  // The writer waits here for events or the close; signalled only while it
  // waits (`idle`), and outside the lock, so that a raiser never wakes a
  // writer that then waits for the raiser's lock.
  std::condition_variable work;
  bool idle = false;
  // Raisers (WaitWritten) and Close wait here for writes, reports and the
  // writer's end; signalled only while someone waits (`waiters`).
  std::condition_variable progress;
  int waiters = 0;
  // The tickets raisers wait for (WaitWritten): a write wakes them only
  // once it reaches the lowest, or while the target is behind; other
  // waiters are woken at every step.
  std::multiset<uint64_t> awaited;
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

  // Waits on `progress` for `done`, until `deadline` when given; false
  // when the deadline came first.
  template <typename Done>
  bool Await(std::unique_lock<std::mutex>& lock, const Done& done,
             const Clock::time_point* deadline = nullptr) {
    ++waiters;
    const bool reached =
        deadline != nullptr ? progress.wait_until(lock, *deadline, done) : (progress.wait(lock, done), true);
    --waiters;
    return reached;
  }
  // Wakes those waiting on `progress`, if any, with the lock let go for
  // the moment.
  void Advance(std::unique_lock<std::mutex>& lock) {
    if (waiters == 0) return;
    lock.unlock();
    progress.notify_all();
    lock.lock();
  }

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
    Advance(lock);
  }
};

LogTargetWriter::LogTargetWriter(ILogTarget* target, Ownership ownership, Report report, size_t limit,
                                 std::chrono::milliseconds lazyBound)
    : m_target(target),
      m_ownership(ownership),
      m_state(std::make_shared<State>(target, ownership == Ownership::OWNED, std::move(report),
                                      limit > 0 ? limit : 1, lazyBound)) {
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
                               bool* dropStarts, bool prompt) {
  if (dropStarts != nullptr) *dropStarts = false;
  if (Tollomar::CurrentProcessId() != m_state->pid) {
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
  uint64_t ticket;
  bool wake;
  {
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
    ticket = ++m_state->pushed;
    wake = m_state->idle && (prompt || m_state->queue.size() >= m_state->LazyWakeAt());
  }
  if (wake) m_state->work.notify_one();
  return ticket;
}

void LogTargetWriter::Hurry() {
  bool wake;
  {
    std::lock_guard<std::mutex> lock(m_state->mutex);
    wake = m_state->idle && !m_state->queue.empty();
  }
  if (wake) m_state->work.notify_one();
}

bool LogTargetWriter::WaitWritten(uint64_t ticket, Clock::time_point deadline) {
  std::unique_lock<std::mutex> lock(m_state->mutex);
  if (std::this_thread::get_id() == m_state->writerId) return m_state->written >= ticket;
  const auto done = [&] {
    return m_state->written >= ticket || m_state->behind || m_state->abandoned || m_state->ended;
  };
  if (done()) return m_state->written >= ticket;
  // Queued without a wake-up: written now.
  if (m_state->idle) {
    lock.unlock();
    m_state->work.notify_one();
    lock.lock();
  }
  // Never before the deadline unless the condition holds.
  const auto mark = m_state->awaited.insert(ticket);
  if (!m_state->Await(lock, done, &deadline)) m_state->behind = true;
  m_state->awaited.erase(mark);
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
    if (s.queue.empty() && !s.closing) {
      s.idle = true;
      // Events queued without a wake-up are looked for now and then.
      while (s.queue.empty() && !s.closing) s.work.wait_for(lock, s.lazyBound);
      s.idle = false;
    }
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
    // Behind, every raiser's wait is over: they are woken whatever they wait for.
    if (s.behind || static_cast<size_t>(s.waiters) > s.awaited.size() ||
        (!s.awaited.empty() && s.written >= *s.awaited.begin()))
      s.Advance(lock);
  }
  s.busy = false;
  lock.unlock();
  // Here, within Close's bound: a target's end may block as its writes do.
  if (s.owned) DeleteTarget(s.target);
  lock.lock();
  s.ended = true;
  const bool abandoned = s.abandoned;
  lock.unlock();
  s.progress.notify_all();
  // Close has gone: nobody else counts us.
  if (abandoned) --g_leftBehind;
}

bool LogTargetWriter::Close(Clock::time_point deadline, uint64_t* lost) {
  if (lost != nullptr) *lost = 0;
  if (m_closed) return m_closeResult;
  m_closed = true;
  std::unique_lock<std::mutex> lock(m_state->mutex);
  m_state->closing = true;
  m_state->work.notify_all();
  if (m_thread.joinable()) {
    const auto ended = [&] { return m_state->ended; };
    if (m_ownership == Ownership::BORROWED) {
      m_state->Await(lock, ended);
    } else if (!m_state->Await(lock, ended, &deadline)) {
      m_state->abandoned = true;
      const uint64_t dropped = m_state->queue.size() + (m_state->dropping ? m_state->dropped : 0);
      if (lost != nullptr) *lost = dropped;
      m_state->queue.clear();
      m_state->progress.notify_all();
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
      m_state->Await(lock, [&] { return !m_state->reporting; });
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

// --- Deferred waits -------------------------------------------------------------------------

namespace {
thread_local DeferredEventWaits* t_deferredEventWaits = nullptr;
}  // namespace

DeferredEventWaits::Active::Active(DeferredEventWaits* waits) : previous_(t_deferredEventWaits) {
  t_deferredEventWaits = waits;
}

DeferredEventWaits::Active::~Active() { t_deferredEventWaits = previous_; }

DeferredEventWaits* DeferredEventWaits::Current() { return t_deferredEventWaits; }

void DeferredEventWaits::WaitCurrent() {
  if (t_deferredEventWaits != nullptr) t_deferredEventWaits->Wait();
}

void DeferredEventWaits::HurryCurrent() {
  if (t_deferredEventWaits != nullptr) t_deferredEventWaits->Hurry();
}

void DeferredEventWaits::Hurry() const {
  for (const auto& pending : pending_) pending.first->Hurry();
}

void DeferredEventWaits::Add(const std::shared_ptr<LogTargetWriter>& writer, uint64_t ticket) {
  for (auto& pending : pending_) {
    if (pending.first != writer) continue;
    if (ticket > pending.second) pending.second = ticket;
    return;
  }
  try {
    pending_.emplace_back(writer, ticket);
  } catch (...) {
    // Out of memory: waited for now.
    writer->WaitWritten(ticket, LogTargetWriter::Clock::now() + LogTargetWriter::kWaitBound);
  }
}

void DeferredEventWaits::Wait() {
  if (pending_.empty()) return;
  std::vector<std::pair<std::shared_ptr<LogTargetWriter>, uint64_t>> due;
  due.swap(pending_);
  // The writers write side by side; one bound for them all.
  for (const auto& pending : due) pending.first->Hurry();
  const LogTargetWriter::Clock::time_point deadline =
      LogTargetWriter::Clock::now() + LogTargetWriter::kWaitBound;
  for (const auto& pending : due) pending.first->WaitWritten(pending.second, deadline);
}
