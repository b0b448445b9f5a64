/*
 * Runs a worker's loop on its own thread and steers it through an atomic state plus a condition
 * variable. Start launches Entry, which calls Run; passes alternate with waits until a stop sets
 * the state that ends the loop, and Stop then joins.
 */
#include "engines/base/common/WorkerThread.h"

#include <chrono>
#include <system_error>

WorkerThread::WorkerThread(log4cxx::LoggerPtr logger, const char* name, int initialState, int priority)
    : m_logger(logger), m_name(name), m_priority(priority), m_state(initialState) {}

WorkerThread::~WorkerThread() { EndThread(); }

void WorkerThread::Trace(const char* operation) const {
  LOG4CXX_DEBUG(m_logger, "entering " << m_name << "::" << operation);
}

void WorkerThread::EndThread() {
  Stop();
  // Only left joinable on the worker's own thread, which never deletes it.
  if (m_thread.joinable()) m_thread.detach();
}

bool WorkerThread::Start() {
  Trace("Start");
  if (m_started.exchange(true) || m_stopRequested) return !IsStopped();
  m_state = STATE_RUNNING;
  if (Launch()) return true;
  LOG4CXX_ERROR(m_logger, "The thread of " << m_name << " cannot be started");
  m_state = STATE_STOPPED;
  return false;
}

bool WorkerThread::Launch() {
  try {
    m_thread = std::thread([this] { Entry(); });
  } catch (const std::system_error&) {
    return false;
  }
  return true;
}

void WorkerThread::Pause() {
  Trace("Pause");
  int running = STATE_RUNNING;
  // Exchanged only from running, so a pause cannot overwrite a stop.
  m_state.compare_exchange_strong(running, STATE_PAUSED);
}

void WorkerThread::Resume() {
  Trace("Resume");
  int paused = STATE_PAUSED;
  m_state.compare_exchange_strong(paused, STATE_RUNNING);
}

void WorkerThread::RequestStop() {
  {
    // Changed under the wait's mutex: otherwise the worker could test the condition, miss the
    // notification and sleep out its whole interval.
    std::lock_guard<std::mutex> lock(m_waitMutex);
    m_stopRequested = true;
    m_state = STATE_STOPPED;
  }
  m_wake.notify_all();
}

void WorkerThread::Wake() {
  {
    std::lock_guard<std::mutex> lock(m_waitMutex);
    m_woken = true;
  }
  m_wake.notify_all();
}

void WorkerThread::Stop() {
  Trace("Stop");
  RequestStop();
  if (IsWorkerThread()) return;
  if (m_thread.joinable()) m_thread.join();
}

void WorkerThread::Entry() {
  // Set before Run, so that a Stop called from inside a pass recognises its own thread and does
  // not join itself.
  m_threadId = std::this_thread::get_id();
  Trace("Entry");
  Run();
  MarkThreadFinished();
  m_state = STATE_STOPPED;
}

void WorkerThread::Run() {
  BeforeFirstPass();
  while (!IsStopped()) {
    if (IsRunning()) RunPass();
    WaitUpTo(m_priority);
  }
}

bool WorkerThread::WaitUpTo(int seconds) {
  std::unique_lock<std::mutex> lock(m_waitMutex);
  m_wake.wait_for(lock, std::chrono::seconds(seconds > 0 ? seconds : 0), [this] { return IsStopped() || m_woken; });
  // Several wakes during one pass collapse into one: the flag ends the next wait at once and is
  // used up.
  m_woken = false;
  return !IsStopped();
}
