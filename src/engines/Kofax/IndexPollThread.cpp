/*
 * Runs a worker's loop on its own std::thread: BeforeFirstPass once, then passes and timed waits
 * until the state is stopped. The owner steers it through the atomic state, while m_waitMutex and
 * m_wake let a stop or Wake end the wait early.
 */
#include "engines/Kofax/IndexPollThread.h"

#include <chrono>
#include <system_error>

#include "engines/Capture/CaptureFiles.h"

IndexPollThread::IndexPollThread(log4cxx::LoggerPtr logger, const char* name, int priority)
    : m_logger(logger), m_name(name), m_priority(priority) {}

IndexPollThread::~IndexPollThread() { EndThread(); }

void IndexPollThread::Trace(const char* operation) const {
  LOG4CXX_DEBUG(m_logger, "entering " << m_name << "::" << operation);
}

void IndexPollThread::EndThread() {
  // Stop does not join on the worker's own thread, and destroying a std::thread that is still
  // joinable terminates the program.
  Stop();
  // Only left joinable on the worker's own thread, which never deletes it.
  if (m_thread.joinable()) m_thread.detach();
}

bool IndexPollThread::Start() {
  Trace("Start");
  if (m_started.exchange(true)) return false;
  // Set before the launch, since Entry skips its loop when it finds the state stopped.
  m_state = STATE_RUNNING;
  if (Launch()) return true;
  LOG4CXX_ERROR(m_logger, "The thread of " << m_name << " cannot be started");
  m_state = STATE_STOPPED;
  return false;
}

bool IndexPollThread::Launch() {
  try {
    m_thread = std::thread([this] {
      Entry();
      OnExit();
    });
  } catch (const std::system_error&) {
    return false;
  }
  return true;
}

// A stopped worker stays stopped.
void IndexPollThread::Pause() {
  Trace("Pause");
  // The exchange succeeds only from running, so a stop arriving at the same moment is not
  // overwritten.
  int running = STATE_RUNNING;
  m_state.compare_exchange_strong(running, STATE_PAUSED);
}

void IndexPollThread::Resume() {
  Trace("Resume");
  int paused = STATE_PAUSED;
  m_state.compare_exchange_strong(paused, STATE_RUNNING);
}

void IndexPollThread::RequestStop() {
  {
    // Without the lock the change could fall between the waiter's check and its sleep, and the
    // notification would be lost.
    std::lock_guard<std::mutex> lock(m_waitMutex);
    m_state = STATE_STOPPED;
  }
  m_wake.notify_all();
}

void IndexPollThread::Wake() {
  {
    std::lock_guard<std::mutex> lock(m_waitMutex);
    m_woken = true;
  }
  m_wake.notify_all();
}

void IndexPollThread::Stop() {
  Trace("Stop");
  RequestStop();
  if (IsWorkerThread()) return;
  if (m_thread.joinable()) m_thread.join();
}

int IndexPollThread::Entry() {
  m_threadId = std::this_thread::get_id();
  Trace("Entry");
  if (!IsStopped()) BeforeFirstPass();
  while (!IsStopped()) {
    if (IsRunning()) RunPass();
    WaitBetweenPasses();
  }
  MarkThreadFinished();
  return 0;
}

void IndexPollThread::OnExit() { m_state = STATE_STOPPED; }

void IndexPollThread::WaitBetweenPasses() {
  std::unique_lock<std::mutex> lock(m_waitMutex);
  // An interval of 0 or less returns at once. A Wake during a pass leaves m_woken set, so this
  // wait ends immediately; several such calls count as one.
  m_wake.wait_for(lock, std::chrono::seconds(m_priority > 0 ? m_priority : 0),
                  [this] { return IsStopped() || m_woken; });
  m_woken = false;
}

std::vector<wxString> IndexPollThread::ListFiles(const wxString& folder, const wxString& suffix, int rootFd) {
  return CaptureFiles::ListFiles(folder, suffix, rootFd);
}
