// One log target behind a bounded queue and a writer thread of its own, so
// that a target that blocks (a locked database, a hung disk, a pipe nobody
// reads) never holds the thread that raised the event.
#ifndef TOL_LOGGING_LOGTARGETWRITER_H
#define TOL_LOGGING_LOGTARGETWRITER_H

#include <wx/string.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <thread>
#include <utility>
#include <vector>

#include "util/Limits.h"

class ILogTarget;

// Events reach the target in the order they were queued, one at a time, on
// the writer thread. The queue holds at most `limit` events; an event that
// finds it full is dropped and counted. Whatever the target throws stays on
// the writer thread.
//
// What the writer learns is handed to `report` on the writer thread, once
// per change: the target failed (with LogTargetFailure's text, "an
// unexpected error" for anything else it threw), it works again (an event
// reached it whole after a failure), or it caught up (its queue ran empty)
// after dropping events, with their number. The start of a run of drops is
// Push's to say, as it happens on the raising thread. `report` may queue
// events here and on other writers (not Close them); it runs before the
// write that caused it counts as written.
//
// Ownership: an owned target is deleted on the writer thread when the
// writer ends, so that a target whose end blocks too (a closing line on a
// hung disk) holds its owner no longer than Close's bound; when Close gave
// up, that happens as soon as the write in progress returns. A target
// whose writer never started is deleted by Close. A borrowed target stays
// its owner's: Close waits until the writer has left it, however long that
// takes, so only targets that never block (that record in memory) may be
// borrowed.
//
// Threads: Push, WaitWritten and TargetName from any thread; Start and
// Close from the owner's thread, once each, never from inside `report` and
// never while holding a lock that `report` may take.
class LogTargetWriter {
 public:
  enum class Ownership { OWNED, BORROWED };
  struct Notice {
    // DROPPING is never reported: Push tells its caller, who tells it.
    enum Kind { FAILED, WORKS_AGAIN, DROPPING, CAUGHT_UP };
    Kind kind;
    // The target's name as it was after the write.
    wxString target;
    // FAILED: what failed.
    wxString cause;
    // CAUGHT_UP: the events dropped since the queue was last empty.
    uint64_t dropped;
  };
  using Report = std::function<void(const Notice&)>;
  using Clock = std::chrono::steady_clock;

  // How long the thread that raised an event waits for a target to write
  // it (see WaitWritten).
  static constexpr std::chrono::milliseconds kWaitBound{1000};
  // How long closing waits for an owned target to write what is queued.
  static constexpr std::chrono::milliseconds kCloseBound{2000};
  // How long an event queued without a wake-up (Push, not `prompt`) waits
  // for the writer at most, unless someone waits for it (WaitWritten) or a
  // quarter of the queue waits.
  static constexpr std::chrono::milliseconds kLazyBound{500};

  // `target` not null; nothing is written before Start.
  LogTargetWriter(ILogTarget* target, Ownership ownership, Report report,
                  size_t limit = Tollomar::Limits::kMaxQueuedEvents,
                  std::chrono::milliseconds lazyBound = kLazyBound);
  // Closes with kCloseBound from now, unless closed before.
  ~LogTargetWriter();
  LogTargetWriter(const LogTargetWriter&) = delete;
  LogTargetWriter& operator=(const LogTargetWriter&) = delete;

  // Starts the writer thread; until then events wait in the queue and are
  // not waited for. False when it could not be started: events are then
  // dropped, and an owned target is deleted at Close.
  bool Start();
  // Queues a copy of the event; returns its ticket (> 0), or 0 when it was
  // dropped because the queue is full (counted) or the writer is closing.
  // In a child of fork, which has no writer thread, it hands the event to
  // the target itself (what that throws is dropped) and returns 0.
  // `dropStarts` (may be null) is set when this drop is the first since the
  // queue was last empty. Without `prompt` an idle writer is not woken for
  // it: it is written with what comes next, when someone waits for it,
  // once a quarter of the queue waits, or within the lazy bound.
  uint64_t Push(int severity, int module, const wxString& file, const wxString& message, bool* dropStarts,
                bool prompt = true);
  // Wakes an idle writer for what is queued.
  void Hurry();
  // Waits until the event with `ticket` was handed to the target and what
  // that told was reported, at most until `deadline` (an idle writer is
  // woken for it). A wait that reaches
  // the deadline marks the target as behind; while it is behind (until its
  // queue runs empty) and on the writer's own thread, waits return at once.
  // True when the event was handed over.
  bool WaitWritten(uint64_t ticket, Clock::time_point deadline);
  // The target's name, as read before the first write and after each.
  wxString TargetName() const;
  // For telling targets apart only.
  const ILogTarget* target() const { return m_target; }
  // Takes no more events and ends the writer once it has written what is
  // queued. For an owned target it waits at most until `deadline`: true
  // when the writer ended (the target is then deleted); false when it was
  // still inside a write or the target's deletion, which it finishes on
  // its own: the target's CancelWrite ends that write early, the rest of
  // the queue is dropped (a WARN diagnostic counts it), nothing more is
  // reported, and the target is deleted when the write returns. `lost`
  // (may be null) then holds the events dropped and not told: the queue
  // and a run of drops. A borrowed target is waited for as long as it
  // takes. Later calls return the first result (and lose nothing).
  bool Close(Clock::time_point deadline, uint64_t* lost = nullptr);

  // Writers whose Close gave up on them and that have not ended yet, in
  // this process.
  static int LeftBehind();

 private:
  struct State;
  static void Run(std::shared_ptr<State> state);

  ILogTarget* const m_target;
  const Ownership m_ownership;
  std::shared_ptr<State> m_state;
  std::thread m_thread;
  bool m_closed = false;
  bool m_closeResult = true;
};

// The waits for the events one thread raises while it is active there
// (Active), gathered instead of made one by one: the core queues such an
// event for each target without waking its writer or waiting for it
// (LogTargetWriter::Push, not prompt) and leaves its ticket here. Wait
// returns once every event gathered was written, within one kWaitBound
// (the writers woken together); the destructor waits too. Meanwhile the
// writers write such events on their own within kLazyBound.
// Threads: the one thread's that made it.
class DeferredEventWaits {
 public:
  DeferredEventWaits() = default;
  ~DeferredEventWaits() { Wait(); }
  DeferredEventWaits(const DeferredEventWaits&) = delete;
  DeferredEventWaits& operator=(const DeferredEventWaits&) = delete;

  void Add(const std::shared_ptr<LogTargetWriter>& writer, uint64_t ticket);
  void Wait();
  // Wakes the writers for what is gathered, without waiting.
  void Hurry() const;

  class Active {
   public:
    explicit Active(DeferredEventWaits* waits);
    ~Active();
    Active(const Active&) = delete;
    Active& operator=(const Active&) = delete;

   private:
    DeferredEventWaits* previous_;
  };
  static DeferredEventWaits* Current();
  // Waits for the calling thread's gathered events, if it gathers any.
  static void WaitCurrent();
  // Wakes the writers for them, so that they write while the thread goes
  // on to the step that waits.
  static void HurryCurrent();

 private:
  // Each writer with the last ticket it was handed.
  std::vector<std::pair<std::shared_ptr<LogTargetWriter>, uint64_t>> pending_;
};

#endif
