// The loop shared by the workers of the text-index engines (the Kofax
// index processor and signer threads, the Capture-XML index processor
// thread): in state running one pass over a folder, then a wait of the
// poll interval, until stopped. A paused worker only waits. The wait ends
// at once on a stop or a Wake; a pass sees the state where its worker
// looks at it.
// A stopped worker never runs again: its owner makes a new one.
//
// States: 1 running, 2 paused, 3 stopped (stopped also before Start).
//
// Threads: Start, Pause, Resume, Stop and the destructor come from the
// owner's thread; Stop may also come from the worker itself (the core's
// Abort inside a batch), and then only marks it stopped. State and flags
// are atomics; everything a pass touches belongs to the worker. A derived
// class calls EndThread() first in its destructor, so that the worker
// never runs a pass on a half-destroyed object.
#ifndef TOL_ENGINES_KOFAX_INDEXPOLLTHREAD_H
#define TOL_ENGINES_KOFAX_INDEXPOLLTHREAD_H

#include <log4cxx/logger.h>
#include <wx/string.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class IndexPollThread {
 public:
  enum State { STATE_RUNNING = 1, STATE_PAUSED = 2, STATE_STOPPED = 3 };

  virtual ~IndexPollThread();
  IndexPollThread(const IndexPollThread&) = delete;
  IndexPollThread& operator=(const IndexPollThread&) = delete;

  // State running, then the system thread starts. False (state stopped)
  // when it cannot be made, or when the worker ran before.
  bool Start();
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
  bool IsWorkerThread() const { return m_threadId.load() == std::this_thread::get_id(); }
  // Seconds between two passes (0 or less: none).
  int GetPriority() const { return m_priority; }
  void MarkThreadFinished() { m_finished = true; }
  bool IsThreadFinished() const { return m_finished; }

 protected:
  // `name` names the class in the DEBUG traces ("entering <name>::Start").
  IndexPollThread(log4cxx::LoggerPtr logger, const char* name, int priority);

  // Runs on the worker before its first pass.
  virtual void BeforeFirstPass() {}
  // One pass, in state running.
  virtual void RunPass() = 0;
  // Makes the system thread running the loop; false when it cannot.
  virtual bool Launch();
  // The regular files of `folder` whose names end in `suffix` (with
  // case), hidden names left out, sorted by name; none when the folder
  // cannot be read (CaptureFiles::ListFiles; `rootFd` as there).
  static std::vector<wxString> ListFiles(const wxString& folder, const wxString& suffix, int rootFd = -1);
  // Stops and joins the worker (idempotent); see the class comment.
  void EndThread();
  void Trace(const char* operation) const;

  log4cxx::LoggerPtr m_logger;

 private:
  // The loop; 0.
  int Entry();
  // State stopped; on the worker after Entry.
  void OnExit();
  void WaitBetweenPasses();

  std::string m_name;
  int m_priority;
  std::atomic<int> m_state{STATE_STOPPED};
  std::atomic<bool> m_started{false};
  std::atomic<bool> m_finished{false};
  std::thread m_thread;
  std::atomic<std::thread::id> m_threadId{std::thread::id()};
  std::mutex m_waitMutex;
  std::condition_variable m_wake;
  // Guarded by m_waitMutex.
  bool m_woken = false;
};

#endif
