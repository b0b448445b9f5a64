#include "engines/KodakCP/KodakWorkerThread.h"

#include <chrono>
#include <memory>
#include <system_error>

#include "config/entities/CKodakEngineDescriptor.h"
#include "engines/Capture/CaptureFiles.h"
#include "engines/Capture/CaptureMessages.h"
#include "engines/KodakCP/CKodakBatch.h"
#include "engines/KodakCP/KodakEngine.h"
#include "util/FileUtility.h"
#include "util/Logging.h"

log4cxx::LoggerPtr CKodakWorkerThread::logger = Tollomar::GetClassLogger("CKodakWorkerThread");

CKodakWorkerThread::CKodakWorkerThread(CKodakEngine* engine, const CKodakEngineDescriptor* descriptor)
    : m_engine(engine), m_descriptor(descriptor), m_priority(descriptor != nullptr ? descriptor->GetPriority() : 5) {
  TOL_TRACE_ENTER(logger, "CKodakWorkerThread::ctor");
  if (descriptor != nullptr) m_inDir = descriptor->GetDocInDir();
}

CKodakWorkerThread::~CKodakWorkerThread() {
  TOL_TRACE_ENTER(logger, "CKodakWorkerThread::dtor");
  Stop();
  // Only left joinable on the worker's own thread, which the engine never
  // deletes it from.
  if (m_thread.joinable()) m_thread.detach();
}

bool CKodakWorkerThread::Start() {
  TOL_TRACE_ENTER(logger, "CKodakWorkerThread::Start");
  if (m_thread.joinable() || IsStopped()) return !IsStopped();
  m_state = STATE_RUNNING;
  if (Launch()) return true;
  LOG4CXX_ERROR(logger, "The worker thread cannot be started");
  m_state = STATE_STOPPED;
  return false;
}

bool CKodakWorkerThread::Launch() {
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
void CKodakWorkerThread::Pause() {
  TOL_TRACE_ENTER(logger, "CKodakWorkerThread::Pause");
  int running = STATE_RUNNING;
  m_state.compare_exchange_strong(running, STATE_PAUSED);
}

void CKodakWorkerThread::Resume() {
  TOL_TRACE_ENTER(logger, "CKodakWorkerThread::Resume");
  int paused = STATE_PAUSED;
  m_state.compare_exchange_strong(paused, STATE_RUNNING);
}

void CKodakWorkerThread::RequestStop() {
  {
    std::lock_guard<std::mutex> lock(m_waitMutex);
    m_state = STATE_STOPPED;
  }
  m_wake.notify_all();
}

void CKodakWorkerThread::Stop() {
  TOL_TRACE_ENTER(logger, "CKodakWorkerThread::Stop");
  RequestStop();
  // From the worker itself (the core's Abort) it must not wait for itself.
  if (IsWorkerThread()) return;
  if (m_thread.joinable()) m_thread.join();
}

int CKodakWorkerThread::Entry() {
  m_threadId = std::this_thread::get_id();
  LOG4CXX_DEBUG(logger, "entering CKodakWorkerThread::Entry");
  // What an earlier run left half done is finished before any index is
  // read again.
  m_engine->RecoverUnfinishedBatch();
  while (!IsStopped()) {
    if (IsRunning()) Scan();
    WaitBetweenScans();
  }
  MarkThreadFinished();
  return 0;
}

void CKodakWorkerThread::OnExit() { m_state = STATE_STOPPED; }

void CKodakWorkerThread::WaitBetweenScans() {
  std::unique_lock<std::mutex> lock(m_waitMutex);
  m_wake.wait_for(lock, std::chrono::seconds(m_priority > 0 ? m_priority : 0), [this] { return IsStopped(); });
}

int CKodakWorkerThread::Scan() {
  TOL_TRACE_ENTER(logger, "CKodakWorkerThread::Scan");
  int batches = 0;
  m_arrivals.BeginPass();
  m_notices.BeginPass();
  m_engine->NoticeNotRegularIndexFiles(m_notices, m_inDir, ".xml");
  for (const wxString& name : CaptureFiles::ListFiles(m_inDir, ".xml", m_engine->InputFd())) {
    if (IsStopped()) break;
    // Still being written: taken once it has stood still for a scan.
    const wxString path = m_inDir + "/" + name;
    const FileIdentity file = FileIdentity::Of(path);
    if (!file.regular || !m_arrivals.IsComplete(path, file, m_priority, FileArrivalTracker::Now())) continue;
    if (FileUtility::isFileLocked(path)) continue;
    CKodakIndexParser::Refusal why = CKodakIndexParser::Refusal::None;
    std::unique_ptr<CKodakBatch> batch(ProcessIndex(name, &why));
    if (!batch) {
      Notice(path, file, why);
      continue;
    }
    m_notices.Forget(path);
    ++batches;
    // A rejected or refused batch ends the scan.
    if (ProcessBatch(batch.get()) == 1) break;
  }
  return batches;
}

CKodakBatch* CKodakWorkerThread::ProcessIndex(wxString name, CKodakIndexParser::Refusal* why) {
  TOL_TRACE_ENTER(logger, "CKodakWorkerThread::ProcessIndex");
  if (name.empty() || m_descriptor == nullptr) return nullptr;
  return m_parser.ParseFile(m_descriptor->GetDocInDir() + "/" + name, why);
}

void CKodakWorkerThread::Notice(const wxString& path, const FileIdentity& file, CKodakIndexParser::Refusal why) {
  using Refusal = CKodakIndexParser::Refusal;
  wxString reason;
  switch (why) {
    case Refusal::Unreadable:
      reason = CaptureMessages::Text(CaptureMessages::REASON_UNREADABLE);
      break;
    case Refusal::NotRegular:
      reason = CaptureMessages::Text(CaptureMessages::REASON_NOT_REGULAR);
      break;
    case Refusal::TooLarge:
      reason = wxString::Format(CaptureMessages::Text(CaptureMessages::REASON_TOO_LARGE),
                                static_cast<int>(CKodakIndexParser::kMaxFileBytes >> 20));
      break;
    case Refusal::LineTooLong:
      reason = wxString::Format(CaptureMessages::Text(CaptureMessages::REASON_LINE_TOO_LONG),
                                static_cast<int>(CKodakIndexParser::kMaxLineChars >> 20));
      break;
    case Refusal::None:
    case Refusal::NoBatch:
      // Its batch folder may come later: read again, silently.
      return;
  }
  m_engine->IndexNotTaken(m_notices, path, file, reason);
}

int CKodakWorkerThread::ProcessBatch(CKodakBatch* batch) {
  TOL_TRACE_ENTER(logger, "CKodakWorkerThread::ProcessBatch");
  if (batch == nullptr) return 0;
  return m_engine->ProcessBatch(batch);
}
