#include "engines/Filestore/FilestoreWorkerThread.h"

#include <wx/datetime.h>

#include <chrono>
#include <memory>

#include "engines/Filestore/FilestoreEngine.h"
#include "engines/common/FileSearch.h"
#include "engines/entities/SignResultDescriptor.h"
#include "util/Logging.h"

log4cxx::LoggerPtr FilestoreWorkerThread::logger = Tollomar::GetClassLogger("FilestoreWorkerThread");

FilestoreWorkerThread::FilestoreWorkerThread(FilestoreEngine* engine, wxString inputDir, wxString outputDir,
                                             wxString metafileExt, bool subdirScan, int priority,
                                             int batchsize)
    : m_engine(engine),
      m_inputDir(inputDir),
      m_outputDir(outputDir),
      m_metafileExt(metafileExt),
      m_subdirScan(subdirScan),
      m_priority(priority),
      m_batchsize(batchsize) {}

FilestoreWorkerThread::~FilestoreWorkerThread() {
  Stop();
  // Only reached on the worker's own thread, which the engine never does.
  if (m_thread.joinable()) m_thread.detach();
}

void FilestoreWorkerThread::Start() {
  m_state = STATE_RUNNING;
  if (m_thread.joinable()) return;
  m_thread = std::thread([this] { Entry(); });
}

// A stopped worker stays stopped.
void FilestoreWorkerThread::Pause() {
  int running = STATE_RUNNING;
  m_state.compare_exchange_strong(running, STATE_PAUSED);
}

void FilestoreWorkerThread::Resume() {
  int paused = STATE_PAUSED;
  m_state.compare_exchange_strong(paused, STATE_RUNNING);
}

void FilestoreWorkerThread::RequestStop() {
  {
    std::lock_guard<std::mutex> lock(m_waitMutex);
    m_state = STATE_STOPPED;
  }
  m_wake.notify_all();
}

void FilestoreWorkerThread::Stop() {
  RequestStop();
  if (IsWorkerThread()) return;
  if (m_thread.joinable()) m_thread.join();
}

bool FilestoreWorkerThread::IsWorkerThread() const { return m_threadId.load() == std::this_thread::get_id(); }

int FilestoreWorkerThread::Entry() {
  m_threadId = std::this_thread::get_id();
  LOG4CXX_DEBUG(logger, "entering FilestoreWorkerThread::Entry");
  FileSearch search;
  // Walked from the claimed root, without following links.
  search.SetRoot(m_engine->InputRootFd(), m_inputDir);
  search.SetObserver(m_engine->ScanObserver());
  while (m_state != STATE_STOPPED) {
    if (m_state == STATE_RUNNING) RunPass(search);
    WaitBetweenPasses();
  }
  m_state = STATE_STOPPED;
  LOG4CXX_DEBUG(logger, "leaving FilestoreWorkerThread::Entry");
  return 0;
}

void FilestoreWorkerThread::WaitBetweenPasses() {
  std::unique_lock<std::mutex> lock(m_waitMutex);
  m_wake.wait_for(lock, std::chrono::seconds(m_priority), [this] { return m_state == STATE_STOPPED; });
}

void FilestoreWorkerThread::RunPass(FileSearch& search) {
  m_engine->BeginScanPass();
  m_busy = true;
  m_engine->PollWaitingDocuments();
  m_busy = false;
  std::unique_ptr<wxArrayString> folders(search.GetSubdirs(m_inputDir, m_subdirScan));
  for (const wxString& folder : *folders) {
    // A stop ends the pass: the documents left stay for the next start.
    if (IsStopped()) break;
    if (m_engine->CheckBlockStatus(folder)) continue;
    std::unique_ptr<wxArrayString> files(
        search.GetFiles(folder, m_batchsize, &FilestoreEngine::IsSkipEntry, m_engine));
    const int count = static_cast<int>(files->GetCount());
    if (count == 0) continue;

    const wxString batch = StartSigningBatch(count);
    int embedded = 0, detached = 0, skipped = 0, failed = 0, confirmed = 0;
    for (int index = 0; index < count; ++index) {
      if (IsStopped() || m_engine->GetStatus() != CBaseEngine::STATUS_RUNNING) {
        // Not taken up: they stay where they are for a later pass.
        skipped += count - index;
        break;
      }
      m_busy = true;
      int signingResult = 0;
      bool reviewed = false;
      const int result = m_engine->SignDocument(folder + "/" + (*files)[static_cast<size_t>(index)], batch,
                                                count, index, signingResult, reviewed);
      if (reviewed && result == FilestoreEngine::DOCUMENT_HANDLED) ++confirmed;
      if (result == FilestoreEngine::DOCUMENT_WAITING) {
        // In no figure until its signature arrives.
      } else if (result != FilestoreEngine::DOCUMENT_HANDLED)
        ++failed;
      else if (signingResult == SignResultDescriptor::SIGRESULT_SIGNED)
        ++embedded;
      else if (signingResult == SignResultDescriptor::SIGRESULT_SIGNED_DETACHED)
        ++detached;
      else if (signingResult == SignResultDescriptor::SIGRESULT_NOT_SIGNED ||
               signingResult == SignResultDescriptor::SIGRESULT_NOT_PROCESSED)
        ++skipped;
      else
        ++failed;
      m_busy = false;
    }
    // "Signed" counts what is signed in the output tree, nothing else.
    m_engine->EndSigningBatch(batch, embedded + detached, embedded, detached, failed, skipped, confirmed);
  }
}

wxString FilestoreWorkerThread::StartSigningBatch(int count) {
  const wxString name = wxDateTime::Now().Format("batch-tol-%d%m%Y%H%M%S", wxDateTime::Local);
  m_engine->StartSigningBatch(name, count);
  return name;
}

bool FilestoreWorkerThread::CheckBlockStatus(wxString folder) { return m_engine->CheckBlockStatus(folder); }

void FilestoreWorkerThread::ReportEngineBlocked() { m_engine->ReportEngineBlocked(); }
