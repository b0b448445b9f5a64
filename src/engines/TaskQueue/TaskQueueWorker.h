// The poll loop shared by the workers of the database task-queue engines.
//
// States: 1 running, 2 paused, 3 stopped. While running the worker runs
// one cycle, then waits its poll interval; paused it only waits. Every
// wait is cut into one-second slices with a hook after each (the SOAP
// worker's heartbeat) and ends at once on a stop.
//
// A cycle opens what a failed cycle closed (the worker's session, then the
// engine's), has the engine write its pending outcomes, and then runs the
// worker's queries. A cycle that throws is a failed cycle: its text is
// logged, both sessions are closed, the failure counter goes up and the
// worker backs off counter x 10 seconds before its poll wait. The tenth
// failed cycle in a row gives up: the engine's abort runs (on this thread)
// and the engine stops for good. A clean cycle sets the counter back to 0.
//
// A session that cannot be opened at the start is no refusal: the worker
// runs anyway and its cycles open it, as after a failed cycle. A cycle
// whose engine part throws TaskQueue::StartRefused (the engine's start,
// run late, refused) gives up at once: the engine's RefuseEngine runs, and
// the thread stays as after the tenth failed cycle.
//
// A task session that cannot be opened, and a call the database did not
// answer within its bound (Tollomar::Odbc::NoAnswer, a session given up),
// is a database that cannot be reached (an engine session that does not
// open is a failed cycle only: TOLPRO's also fails for a node another
// instance holds): told once (TellDatabaseReach false,
// with the seconds the worker goes on trying at most before it gives up) until a
// cycle opens both sessions again, which is told once too (true). A cycle
// that the owner's stop cut short is no failed cycle. The first of any
// other failed cycles in a row (a locked database, say) is told too
// (TellCyclesFailing true), and the next clean cycle after it (false).
//
// Bounds: both sessions' calls are bounded (Tollomar::Odbc::Limits::
// Configured) and follow SessionStop: the owner's RequestStop or Stop,
// and whatever the derived worker adds (the engine's stop).
//
// After giving up, the thread stays to write the engine's stopped status
// (WriteStoppedRow) once the database can be reached again, trying every
// poll interval, until that is done or the owner stops the worker.
//
// Ownership: the derived worker owns its thread; its destructor must call
// Join before its own members go (the thread calls its overrides).
//
// Threads: see WorkerThread; everything but the state machine runs on the
// worker's thread. The counter is an atomic; the owner's Stop ends the
// wait for the database after giving up through a lock of its own.
#ifndef TOL_ENGINES_TASKQUEUE_TASKQUEUEWORKER_H
#define TOL_ENGINES_TASKQUEUE_TASKQUEUEWORKER_H

#include <log4cxx/logger.h>
#include <wx/string.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>

#include "engines/TaskQueue/TaskDatabase.h"
#include "engines/base/common/WorkerThread.h"

namespace TaskQueue {

// Makes `*db` for the data source on first need, with the configured
// bounds and `stop` (borrowed, it must outlive `*db`), and opens it; false,
// with the driver's message in `error`, when it cannot.
bool OpenSession(std::unique_ptr<TaskDatabase>* db, const wxString& dsn, const wxString& user,
                 const wxString& password, const ostrelapi::core::StopToken& stop, std::string* error);

// The engine's start, run late (TaskQueueEngine::CompleteStart), refused:
// the engine stops for good, as a start that refuses.
class StartRefused : public std::runtime_error {
 public:
  StartRefused() : std::runtime_error("the start of the engine is refused") {}
};

// A stop that reads the `stopped` of its owner, for the sessions' bounds.
template <class Owner>
class SessionStopOf : public ostrelapi::core::StopToken {
 public:
  explicit SessionStopOf(Owner& owner) : m_owner(owner) {}
  bool stopped() const override { return m_owner.SessionsStopped(); }

 private:
  Owner& m_owner;
};

class TaskQueueWorker : public WorkerThread {
 public:
  // What WriteStoppedRow came to.
  enum class StoppedRow {
    // Written, or nothing to write.
    DONE,
    // The database cannot be written yet.
    RETRY
  };

  // Failure counter 0, then WorkerThread::Start.
  bool Start();
  // WorkerThread::RequestStop; from the owner it also bounds the calls of
  // the sessions in progress by the stop's short bound.
  void RequestStop();
  // WorkerThread::Stop; from the owner (not the worker's own thread) it
  // also ends the wait for the database after giving up and bounds the
  // calls in progress as RequestStop does. Callers hold the worker as a
  // TaskQueueWorker or a class derived from it.
  void Stop();
  // Whether the sessions' calls are under the stop's bound: the owner
  // stopped the worker, or (derived) its engine stops. Any thread.
  virtual bool SessionsStopped() const { return m_ownerStopping; }
  int GetExceptionCounter() const { return m_failures; }
  // True once the worker's session opened; false again after it gave up.
  bool IsInitialized() const { return m_initialized; }

  // One cycle with the failure handling above; false when the worker gave
  // up. The loop calls it; tests drive it directly.
  bool RunGuardedCycle();
  // Test seam: state running and counter 0 without a thread, for tests
  // that drive RunGuardedCycle themselves.
  void StartWithoutThreadForTest() {
    m_failures = 0;
    SetState(STATE_RUNNING);
  }
  // Test seam: every wait calls `hook` with its seconds instead of waiting.
  // Set before the thread runs.
  void SetWaitForTest(std::function<void(int seconds)> hook) { m_waitHook = std::move(hook); }

 protected:
  // `className` names the worker in its diagnostics ("CSOAPEngineWorker").
  TaskQueueWorker(log4cxx::LoggerPtr logger, const char* className, int initialState, int pollSeconds);

  // Makes the worker's session for the data source and opens it; false,
  // with the driver's message in `error`, when that fails. For the derived
  // constructor.
  bool OpenSession(const wxString& dsn, const wxString& user, const wxString& password, std::string* error);
  // REQUIRES: OpenSession was called.
  TaskDatabase& Database() { return *m_db; }

  // The worker's queries of one cycle; throws std::exception on failure.
  virtual void RunQueries() = 0;
  // The engine's part of a cycle: reopening its session (false when it
  // cannot), writing its pending outcomes (throws), closing its session
  // after a failed cycle, and its abort with the failure's text.
  virtual bool ReconnectEngine() = 0;
  virtual void ProcessPendingOutcomes() = 0;
  virtual void CloseEngineSession() = 0;
  virtual void AbortEngine(const wxString& text) = 0;
  // The engine's start, run late, refused (`text`: why).
  virtual void RefuseEngine(const wxString& text) { (void)text; }
  // The database cannot be reached (`error`: the driver's message;
  // `secondsLeft`: how long the worker goes on trying at most before it gives up,
  // 0 when this cycle gives up), or it can again; once each per outage.
  virtual void TellDatabaseReach(bool reached, const wxString& error, int secondsLeft) {
    (void)reached;
    (void)error;
    (void)secondsLeft;
  }
  // Cycles began failing for another reason than a database that cannot
  // be reached (`error`: the first one's; `secondsLeft` as above), or a
  // cycle succeeded again after them; once each.
  virtual void TellCyclesFailing(bool failing, const wxString& error, int secondsLeft) {
    (void)failing;
    (void)error;
    (void)secondsLeft;
  }
  // After giving up, with the worker's session open: the engine's status
  // row set to stopped.
  virtual StoppedRow WriteStoppedRow() { return StoppedRow::DONE; }
  // Whether the engine's session was given up for want of an answer.
  virtual bool EngineGaveUp() const { return false; }
  // After each one-second slice of a wait.
  virtual void OnWaitSlice() {}
  // Before each poll wait.
  virtual void BeforePollWait() {}

  // Waits `seconds` in one-second slices; false when a stop ended it.
  bool Wait(int seconds);
  // Ends the thread (after a Stop) and waits for it; for the destructors.
  void Join();

  int GetPollSeconds() const { return GetPriority(); }
  log4cxx::LoggerPtr Logger() const { return m_logger; }

  // Cycles and waits until stopped or given up.
  void Run() override;

 private:
  void RunCycle();
  void CloseSessions();
  // Tells once per outage that the database cannot be reached.
  void TellUnreachable(const wxString& error);
  // The seconds before the tenth failed cycle at most, counted from a
  // cycle that fails now: each cycle to come waiting out the bound of a
  // database call, then its back-off and poll wait.
  int SecondsBeforeGivingUp() const;
  // After giving up: WriteStoppedRow whenever the database can be reached,
  // until it is done or the owner stops the worker.
  void KeepStoppedRow();
  // Waits up to `seconds` for the owner's stop; false once it came.
  bool WaitForOwnerStop(int seconds);
  bool OwnerStopped();
  void EndWaitForOwnerStop();

  std::string m_className;
  std::atomic<int> m_failures{0};
  std::function<void(int)> m_waitHook;
  // Set by the owner's RequestStop or Stop (SessionsStopped).
  std::atomic<bool> m_ownerStopping{false};
  const SessionStopOf<const TaskQueueWorker> m_sessionStop{*this};
  std::unique_ptr<TaskDatabase> m_db;
  std::atomic<bool> m_initialized{false};
  // A session could not be opened and no cycle opened both since.
  bool m_unreachable = false;
  // Failed cycles were told (TellCyclesFailing) and none succeeded since.
  bool m_failingTold = false;
  // The owner stopped the worker (after giving up, the thread waits for it).
  std::mutex m_ownerMutex;
  std::condition_variable m_ownerStop;
  bool m_ownerStopped = false;  // guarded by m_ownerMutex
};

}  // namespace TaskQueue

#endif
