#include "engines/TaskQueue/TaskQueueWorker.h"

#include <chrono>
#include <exception>
#include <stdexcept>

#include "util/OdbcConnection.h"

namespace TaskQueue {

TaskQueueWorker::TaskQueueWorker(log4cxx::LoggerPtr logger, const char* className, int initialState,
                                 int pollSeconds)
    : m_logger(logger), m_className(className), m_state(initialState), m_pollSeconds(pollSeconds) {}

TaskQueueWorker::~TaskQueueWorker() {
  // The derived destructor joined already; a thread still here would call
  // into a half-destroyed object.
  if (m_thread.joinable()) m_thread.detach();
}

void TaskQueueWorker::Start() {
  LOG4CXX_DEBUG(m_logger, "entering " << m_className << "::Start");
  m_failures = 0;
  m_state = STATE_RUNNING;
  if (m_thread.joinable()) return;
  m_thread = std::thread([this] { Entry(); });
}

void TaskQueueWorker::RequestStop() {
  {
    std::lock_guard<std::mutex> lock(m_waitMutex);
    m_state = STATE_STOPPED;
  }
  m_wake.notify_all();
}

void TaskQueueWorker::Stop() {
  LOG4CXX_DEBUG(m_logger, "entering " << m_className << "::Stop");
  RequestStop();
  if (IsWorkerThread()) return;
  if (m_thread.joinable()) m_thread.join();
}

void TaskQueueWorker::Join() {
  Stop();
  if (m_thread.joinable() && IsWorkerThread()) m_thread.detach();
}

void TaskQueueWorker::Pause() {
  LOG4CXX_DEBUG(m_logger, "entering " << m_className << "::Pause");
  int running = STATE_RUNNING;
  m_state.compare_exchange_strong(running, STATE_PAUSED);
}

void TaskQueueWorker::Resume() {
  LOG4CXX_DEBUG(m_logger, "entering " << m_className << "::Resume");
  int paused = STATE_PAUSED;
  m_state.compare_exchange_strong(paused, STATE_RUNNING);
}

bool TaskQueueWorker::Wait(int seconds) {
  if (m_waitHook) {
    m_waitHook(seconds);
    return !IsStopped();
  }
  for (int slice = 0; slice < seconds; ++slice) {
    if (IsStopped()) return false;
    {
      std::unique_lock<std::mutex> lock(m_waitMutex);
      m_wake.wait_for(lock, std::chrono::seconds(1), [this] { return m_state == STATE_STOPPED; });
    }
    OnWaitSlice();
  }
  return !IsStopped();
}

bool TaskQueueWorker::OpenSession(const wxString& dsn, const wxString& user, const wxString& password,
                                  std::string* error) {
  if (!m_db) m_db.reset(new TaskDatabase(dsn, user, password));
  m_initialized = m_db->Open(error);
  return m_initialized;
}

void TaskQueueWorker::RunCycle() {
  // A failed cycle closed both sessions: they are opened again first.
  if (!m_db) throw std::runtime_error("the worker has no database session");
  if (!m_db->IsOpen()) {
    std::string error;
    if (!m_db->Open(&error)) throw std::runtime_error(error);
  }
  if (!ReconnectEngine()) throw std::runtime_error("the engine's database session cannot be opened");
  ProcessPendingOutcomes();
  RunQueries();
}

void TaskQueueWorker::CloseSessions() {
  if (m_db) m_db->Close();
  CloseEngineSession();
}

void TaskQueueWorker::Entry() {
  m_threadId = std::this_thread::get_id();
  if (!m_initialized) return;
  while (!IsStopped()) {
    if (IsRunning() && !RunGuardedCycle()) break;
    if (IsStopped()) break;
    BeforePollWait();
    Wait(m_pollSeconds);
  }
  m_state = STATE_STOPPED;
}

bool TaskQueueWorker::RunGuardedCycle() {
  wxString text;
  try {
    RunCycle();
    m_failures = 0;
    return true;
  } catch (const std::exception& e) {
    text = wxString::FromUTF8(Tollomar::Odbc::ErrorText(e).c_str());
  } catch (...) {
    text = "Unknown";
  }
  LOG4CXX_ERROR(m_logger, "exception on " << m_className << "::Entry(): " << text.utf8_str());
  CloseSessions();
  const int failures = ++m_failures;
  LOG4CXX_ERROR(m_logger, "Exception counter is: " << failures);
  if (failures >= kFailureLimit) {
    LOG4CXX_ERROR(m_logger, "Exception counter is " << kFailureLimit << ". Processing is stopped!");
    m_initialized = false;
    AbortEngine(text);
    return false;
  }
  LOG4CXX_ERROR(m_logger, "Exception counter is less then " << kFailureLimit << ". Try again later!");
  LOG4CXX_DEBUG(m_logger, "Sleeping for " << failures * 10 << " seconds.");
  Wait(failures * 10);
  return true;
}

}  // namespace TaskQueue
