#include "engines/TaskQueue/TaskQueueWorker.h"

#include <algorithm>
#include <chrono>
#include <climits>
#include <exception>
#include <stdexcept>

#include "util/Limits.h"
#include "util/OdbcConnection.h"

namespace TaskQueue {

TaskQueueWorker::TaskQueueWorker(log4cxx::LoggerPtr logger, const char* className, int initialState,
                                 int pollSeconds)
    : WorkerThread(logger, className, initialState, pollSeconds), m_className(className) {}

bool TaskQueueWorker::Start() {
  m_failures = 0;
  return WorkerThread::Start();
}

void TaskQueueWorker::RequestStop() {
  if (!IsWorkerThread()) m_ownerStopping = true;
  WorkerThread::RequestStop();
}

void TaskQueueWorker::Stop() {
  // The abort after the tenth failed cycle stops the worker from its own
  // thread: that stop leaves the wait for the database.
  if (!IsWorkerThread()) {
    m_ownerStopping = true;
    EndWaitForOwnerStop();
  }
  WorkerThread::Stop();
}

void TaskQueueWorker::Join() {
  EndWaitForOwnerStop();
  EndThread();
}

void TaskQueueWorker::EndWaitForOwnerStop() {
  {
    std::lock_guard<std::mutex> lock(m_ownerMutex);
    m_ownerStopped = true;
  }
  m_ownerStop.notify_all();
}

bool TaskQueueWorker::WaitForOwnerStop(int seconds) {
  if (m_waitHook) {
    m_waitHook(seconds);
  } else {
    std::unique_lock<std::mutex> lock(m_ownerMutex);
    m_ownerStop.wait_for(lock,
                         std::chrono::seconds(seconds > 0 ? seconds : Tollomar::Limits::kMinCycleWaitSeconds),
                         [this] { return m_ownerStopped; });
  }
  return !OwnerStopped();
}

bool TaskQueueWorker::OwnerStopped() {
  std::lock_guard<std::mutex> lock(m_ownerMutex);
  return m_ownerStopped;
}

bool TaskQueueWorker::Wait(int seconds) {
  if (m_waitHook) {
    m_waitHook(seconds);
    return !IsStopped();
  }
  for (int slice = 0; slice < seconds; ++slice) {
    if (IsStopped()) return false;
    WaitUpTo(1);
    OnWaitSlice();
  }
  return !IsStopped();
}

bool OpenSession(std::unique_ptr<TaskDatabase>* db, const wxString& dsn, const wxString& user,
                 const wxString& password, const ostrelapi::core::StopToken& stop, std::string* error) {
  if (!*db) db->reset(new TaskDatabase(dsn, user, password, Tollomar::Odbc::Limits::Configured(), stop));
  return (*db)->Open(error);
}

bool TaskQueueWorker::OpenSession(const wxString& dsn, const wxString& user, const wxString& password,
                                  std::string* error) {
  m_initialized = TaskQueue::OpenSession(&m_db, dsn, user, password, m_sessionStop, error);
  return m_initialized;
}

void TaskQueueWorker::TellUnreachable(const wxString& error) {
  if (!m_unreachable) TellDatabaseReach(false, error, SecondsBeforeGivingUp());
  m_unreachable = true;
}

void TaskQueueWorker::RunCycle() {
  // A failed cycle closed both sessions: they are opened again first.
  if (!m_db) throw std::runtime_error("the worker has no database session");
  if (!m_db->IsOpen()) {
    std::string error;
    if (!m_db->Open(&error)) {
      TellUnreachable(wxString::FromUTF8(error.c_str()));
      throw std::runtime_error(error);
    }
    m_initialized = true;
  }
  // Not told here: TOLPRO's session also fails to open once the node is
  // another instance's.
  if (!ReconnectEngine()) throw std::runtime_error("the engine's database session cannot be opened");
  if (m_unreachable) TellDatabaseReach(true, wxString(), 0);
  m_unreachable = false;
  ProcessPendingOutcomes();
  RunQueries();
}

void TaskQueueWorker::CloseSessions() {
  if (m_db) m_db->Close();
  CloseEngineSession();
}

int TaskQueueWorker::SecondsBeforeGivingUp() const {
  // A poll interval of 0 or less waits not at all. Each failed cycle still
  // to come may wait out its call's bound (a database that does not
  // answer) before its back-off and poll wait.
  const int poll = GetPollSeconds() > 0 ? GetPollSeconds() : 0;
  const long long bound = Tollomar::Odbc::Limits::Configured().answer.count();
  long long seconds = 0;
  for (int failure = m_failures + 1; failure < Tollomar::Limits::kMaxFailedCycles; ++failure)
    seconds += failure * 10 + poll + bound;
  return static_cast<int>(std::min<long long>(seconds, INT_MAX));
}

void TaskQueueWorker::Run() {
  // A session that did not open at the start opens in a cycle.
  if (!m_db) return;
  while (!IsStopped()) {
    if (IsRunning() && !RunGuardedCycle()) {
      KeepStoppedRow();
      return;
    }
    if (IsStopped()) break;
    BeforePollWait();
    Wait(GetPollSeconds());
  }
}

void TaskQueueWorker::KeepStoppedRow() {
  // The first try comes at once: the database may be back already. None
  // once the owner stops the worker (a connection may take long to fail).
  while (!OwnerStopped()) {
    std::string error;
    if (m_db && (m_db->IsOpen() || m_db->Open(&error))) {
      StoppedRow row = StoppedRow::RETRY;
      try {
        row = WriteStoppedRow();
      } catch (const std::exception& e) {
        LOG4CXX_WARN(m_logger, "The engine's status row cannot be written: " << Tollomar::Odbc::ErrorText(e));
      }
      if (row == StoppedRow::DONE) break;
    }
    CloseSessions();
    if (!WaitForOwnerStop(GetPollSeconds())) break;
  }
  CloseSessions();
}

bool TaskQueueWorker::RunGuardedCycle() {
  wxString text;
  bool unanswered = false;
  try {
    RunCycle();
    m_failures = 0;
    if (m_failingTold) TellCyclesFailing(false, wxString(), 0);
    m_failingTold = false;
    return true;
  } catch (const StartRefused& e) {
    LOG4CXX_ERROR(m_logger, m_className << ": " << e.what() << ". Processing is stopped!");
    CloseSessions();
    m_initialized = false;
    RefuseEngine(wxString::FromUTF8(e.what()));
    return false;
  } catch (const Tollomar::Odbc::NoAnswer& e) {
    text = wxString::FromUTF8(e.what());
    unanswered = !e.stopped();
  } catch (const std::exception& e) {
    text = wxString::FromUTF8(Tollomar::Odbc::ErrorText(e).c_str());
  } catch (...) {
    text = "Unknown";
  }
  if (SessionsStopped()) {
    // The owner's stop ended a call: no failure of the database.
    LOG4CXX_INFO(m_logger, m_className << ": the stop ended a cycle: " << text.utf8_str());
    CloseSessions();
    return true;
  }
  LOG4CXX_ERROR(m_logger, "exception on " << m_className << "::Entry(): " << text.utf8_str());
  // A call the database left unanswered (the engine's may have been
  // caught on its way) is an outage, told as one.
  if (unanswered || (m_db && m_db->GaveUp()) || EngineGaveUp()) TellUnreachable(text);
  // Any other failure is told as it begins, not only when the worker
  // gives up.
  if (!m_unreachable && !m_failingTold) {
    TellCyclesFailing(true, text, SecondsBeforeGivingUp());
    m_failingTold = true;
  }
  CloseSessions();
  const int failures = ++m_failures;
  LOG4CXX_ERROR(m_logger, "Exception counter is: " << failures);
  if (failures >= Tollomar::Limits::kMaxFailedCycles) {
    LOG4CXX_ERROR(m_logger, "Exception counter is " << Tollomar::Limits::kMaxFailedCycles
                                                    << ". Processing is stopped!");
    m_initialized = false;
    AbortEngine(text);
    return false;
  }
  LOG4CXX_ERROR(m_logger, "Exception counter is less then " << Tollomar::Limits::kMaxFailedCycles
                                                            << ". Try again later!");
  LOG4CXX_DEBUG(m_logger, "Sleeping for " << failures * 10 << " seconds.");
  Wait(failures * 10);
  return true;
}

}  // namespace TaskQueue
