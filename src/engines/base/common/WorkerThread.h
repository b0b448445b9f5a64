// The thread of a polling worker: the state machine every engine's worker
// shares, and the loop most of them run (in state running one pass, then
// a wait of the priority interval, until stopped; a paused worker only
// waits). The wait ends at once on a stop or a Wake; a pass sees the state
// where it looks at it. A worker with another loop overrides Run and waits
// with WaitUpTo.
// A stopped worker never runs again: its owner makes a new one.
//
// States: 1 running, 2 paused, 3 stopped; the state before Start is the
// derived class's choice.
//
// Threads: Start, Pause, Resume, Stop and the destructor come from the
// owner's thread; Stop may also come from the worker itself (an abort
// inside a pass), and then only marks it stopped. State and flags are
// atomics; everything a pass touches belongs to the worker. A derived
// class calls EndThread() first in its destructor, so that the worker
// never runs on a half-destroyed object.
#ifndef TOL_ENGINES_COMMON_WORKERTHREAD_H
#define TOL_ENGINES_COMMON_WORKERTHREAD_H

#include <log4cxx/logger.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

class WorkerThread {
 public:
  enum State { STATE_RUNNING = 1, STATE_PAUSED = 2, STATE_STOPPED = 3 };

  virtual ~WorkerThread();
  WorkerThread(const WorkerThread&) = delete;
  WorkerThread& operator=(const WorkerThread&) = delete;

  // State running, then the system thread starts. False (state stopped)
  // when it cannot be made or a stop came first; a second Start only
  // tells whether the worker is not stopped.
  bool Start();
  // A stopped worker stays stopped.
  void Pause();
  void Resume();
  // State stopped and the wait woken; returns at once.
  void RequestStop();
  // Ends the wait between two passes now (or the next one, when a pass is
  // under way): there is work.
  void Wake();
  // RequestStop, then waits for the thread to end, unless called on it.
  void Stop();
  bool IsRunning() const { return m_state == STATE_RUNNING; }
  bool IsStopped() const { return m_state == STATE_STOPPED; }
  // True on the worker's own thread (a worker with helper threads adds
  // them); Stop never joins from there.
  virtual bool IsWorkerThread() const { return m_threadId.load() == std::this_thread::get_id(); }
  // Seconds between two passes (0 or less: none).
  int GetPriority() const { return m_priority; }
  void MarkThreadFinished() { m_finished = true; }
  bool IsThreadFinished() const { return m_finished; }

 protected:
  // `name` names the class in the DEBUG traces ("entering <name>::Start").
  WorkerThread(log4cxx::LoggerPtr logger, const char* name, int initialState, int priority);

  // The loop; by default the poll loop above.
  virtual void Run();
  // Runs on the worker before its first pass, also when a stop came first.
  virtual void BeforeFirstPass() {}
  // One pass, in state running.
  virtual void RunPass() {}
  // Makes the system thread running the loop; false when it cannot.
  virtual bool Launch();
  // Waits up to `seconds` or until a stop or a Wake; false when stopped.
  bool WaitUpTo(int seconds);
  // Stops and joins the worker (idempotent); see the class comment.
  void EndThread();
  void Trace(const char* operation) const;
  void SetState(int state) { m_state = state; }

  log4cxx::LoggerPtr m_logger;

 private:
  void Entry();

  std::string m_name;
  int m_priority;
  std::atomic<int> m_state;
  std::atomic<bool> m_started{false};
  std::atomic<bool> m_stopRequested{false};
  std::atomic<bool> m_finished{false};
  std::thread m_thread;
  std::atomic<std::thread::id> m_threadId{std::thread::id()};
  std::mutex m_waitMutex;
  std::condition_variable m_wake;
  // Guarded by m_waitMutex.
  bool m_woken = false;
};

#endif
