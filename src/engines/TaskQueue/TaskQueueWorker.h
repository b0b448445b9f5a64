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
// and the thread ends. A clean cycle sets the counter back to 0.
//
// Ownership: the derived worker owns its thread; its destructor must call
// Join before its own members go (the thread calls its overrides).
//
// Threads: Start, Stop, Pause and Resume come from the engine's
// controlling thread (Stop also from the worker itself, through an abort,
// which then only marks the state); everything else runs on the worker's
// thread. State and counter are atomics.
#ifndef TOL_ENGINES_TASKQUEUE_TASKQUEUEWORKER_H
#define TOL_ENGINES_TASKQUEUE_TASKQUEUEWORKER_H

#include <log4cxx/logger.h>
#include <wx/string.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "engines/TaskQueue/TaskDatabase.h"

namespace TaskQueue {

class TaskQueueWorker {
 public:
  enum State { STATE_RUNNING = 1, STATE_PAUSED = 2, STATE_STOPPED = 3 };
  // Failed cycles in a row that end the worker.
  static const int kFailureLimit = 10;

  virtual ~TaskQueueWorker();
  TaskQueueWorker(const TaskQueueWorker&) = delete;
  TaskQueueWorker& operator=(const TaskQueueWorker&) = delete;

  // State running, failure counter 0, and the thread runs (once).
  void Start();
  // State stopped and waits woken; returns at once.
  void RequestStop();
  // RequestStop, then waits for the thread to end, unless called on it.
  void Stop();
  void Pause();
  void Resume();
  bool IsRunning() const { return m_state == STATE_RUNNING; }
  bool IsStopped() const { return m_state == STATE_STOPPED; }
  int GetState() const { return m_state; }
  int GetExceptionCounter() const { return m_failures; }
  // True once the worker's session opened; false again after it gave up.
  bool IsInitialized() const { return m_initialized; }
  bool IsWorkerThread() const { return m_threadId.load() == std::this_thread::get_id(); }

  // One cycle with the failure handling above; false when the worker gave
  // up. The loop calls it; tests drive it directly.
  bool RunGuardedCycle();
  // Test seam: state running and counter 0 without a thread, for tests
  // that drive RunGuardedCycle themselves.
  void StartWithoutThreadForTest() {
    m_failures = 0;
    m_state = STATE_RUNNING;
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
  // After each one-second slice of a wait.
  virtual void OnWaitSlice() {}
  // Before each poll wait.
  virtual void BeforePollWait() {}

  // Waits `seconds` in one-second slices; false when a stop ended it.
  bool Wait(int seconds);
  // Ends the thread (after a Stop) and waits for it; for the destructors.
  void Join();

  int GetPollSeconds() const { return m_pollSeconds; }
  log4cxx::LoggerPtr Logger() const { return m_logger; }

 private:
  void Entry();
  void RunCycle();
  void CloseSessions();

  log4cxx::LoggerPtr m_logger;
  std::string m_className;
  std::atomic<int> m_state;
  int m_pollSeconds;
  std::atomic<int> m_failures{0};
  std::function<void(int)> m_waitHook;
  std::unique_ptr<TaskDatabase> m_db;
  std::atomic<bool> m_initialized{false};

  std::thread m_thread;
  std::atomic<std::thread::id> m_threadId{std::thread::id()};
  std::mutex m_waitMutex;
  std::condition_variable m_wake;
};

}  // namespace TaskQueue

#endif
