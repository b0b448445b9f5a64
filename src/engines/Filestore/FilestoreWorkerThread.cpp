#include "engines/Filestore/FilestoreWorkerThread.h"

#include <wx/datetime.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <memory>
#include <vector>

#include "engines/Filestore/FilestoreEngine.h"
#include "engines/common/FileSearch.h"
#include "engines/entities/SignResultDescriptor.h"
#include "util/Logging.h"

log4cxx::LoggerPtr FilestoreWorkerThread::logger = Tollomar::GetClassLogger("FilestoreWorkerThread");

struct FilestoreWorkerThread::BatchCounts {
  std::atomic<int> embedded{0}, detached{0}, skipped{0}, failed{0}, confirmed{0};
};

FilestoreWorkerThread::FilestoreWorkerThread(FilestoreEngine* engine, wxString inputDir, wxString outputDir,
                                             wxString metafileExt, bool subdirScan, int priority,
                                             int batchsize, int workers)
    : m_engine(engine),
      m_inputDir(inputDir),
      m_outputDir(outputDir),
      m_metafileExt(metafileExt),
      m_subdirScan(subdirScan),
      m_priority(priority),
      m_batchsize(batchsize),
      m_workers(workers < 1 ? 1 : workers) {}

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

namespace {
// The worker whose signing thread the calling thread is.
thread_local const FilestoreWorkerThread* t_signingFor = nullptr;
}  // namespace

bool FilestoreWorkerThread::IsWorkerThread() const {
  return m_threadId.load() == std::this_thread::get_id() || t_signingFor == this;
}

int FilestoreWorkerThread::Entry() {
  m_threadId = std::this_thread::get_id();
  LOG4CXX_DEBUG(logger, "entering FilestoreWorkerThread::Entry");
  FileSearch search;
  // Walked from the claimed root, without following links.
  search.SetRoot(m_engine->InputRootFd(), m_inputDir);
  search.SetObserver(m_engine->ScanObserver());
  while (m_state != STATE_STOPPED) {
    // A pass cut by the batch limit left documents behind: the next one
    // starts at once.
    const bool cut = m_state == STATE_RUNNING && RunPass(search);
    if (!cut) WaitBetweenPasses();
  }
  m_state = STATE_STOPPED;
  LOG4CXX_DEBUG(logger, "leaving FilestoreWorkerThread::Entry");
  return 0;
}

void FilestoreWorkerThread::WaitBetweenPasses() {
  std::unique_lock<std::mutex> lock(m_waitMutex);
  m_wake.wait_for(lock, std::chrono::seconds(m_priority), [this] { return m_state == STATE_STOPPED; });
}

bool FilestoreWorkerThread::RunPass(FileSearch& search) {
  m_engine->BeginScanPass();
  bool cut = false;
  ++m_busy;
  m_engine->PollWaitingDocuments();
  --m_busy;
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
    BatchCounts counts;
    RunBatch(folder, *files, batch, &counts);
    const int embedded = counts.embedded, detached = counts.detached, skipped = counts.skipped,
              failed = counts.failed, confirmed = counts.confirmed;
    // A full batch that signed something may have left documents behind; one
    // that signed nothing is not hurried (they may all wait for a writer).
    if (m_batchsize > 0 && count >= m_batchsize && embedded + detached > 0) cut = true;
    // "Signed" counts what is signed in the output tree, nothing else.
    m_engine->EndSigningBatch(batch, embedded + detached, embedded, detached, failed, skipped, confirmed);
  }
  return cut && !IsStopped();
}

void FilestoreWorkerThread::RunBatch(const wxString& folder, const wxArrayString& files, const wxString& batch,
                                     BatchCounts* counts) {
  const int count = static_cast<int>(files.GetCount());
  // Documents whose names agree up to the first "." stay on one thread, in
  // listing order.
  std::vector<std::vector<int>> groups;
  std::map<wxString, size_t> groupOf;
  for (int index = 0; index < count; ++index) {
    const wxString stem = m_workers > 1 ? files[static_cast<size_t>(index)].BeforeFirst('.') : wxString();
    auto found = groupOf.find(stem);
    if (found == groupOf.end()) {
      found = groupOf.emplace(stem, groups.size()).first;
      groups.emplace_back();
    }
    groups[found->second].push_back(index);
  }
  std::atomic<size_t> nextGroup{0};
  std::atomic<int> taken{0};
  std::atomic<bool> interrupted{false};
  auto work = [&] {
    for (size_t group = nextGroup++; group < groups.size() && !interrupted; group = nextGroup++) {
      for (int index : groups[group]) {
        if (IsStopped() || m_engine->GetStatus() != CBaseEngine::STATUS_RUNNING) {
          // Not taken up: they stay where they are for a later pass.
          interrupted = true;
          return;
        }
        ++taken;
        ++m_busy;
        int signingResult = 0;
        bool reviewed = false;
        const int result = m_engine->SignDocument(folder + "/" + files[static_cast<size_t>(index)], batch, count,
                                                  index, signingResult, reviewed);
        if (reviewed && result == FilestoreEngine::DOCUMENT_HANDLED) ++counts->confirmed;
        if (result == FilestoreEngine::DOCUMENT_WAITING) {
          // In no figure until its signature arrives.
        } else if (result == FilestoreEngine::DOCUMENT_NOT_RUNNING) {
          // Left in the input by a stop or the session's end, for later.
          ++counts->skipped;
        } else if (result != FilestoreEngine::DOCUMENT_HANDLED)
          ++counts->failed;
        else if (signingResult == SignResultDescriptor::SIGRESULT_SIGNED)
          ++counts->embedded;
        else if (signingResult == SignResultDescriptor::SIGRESULT_SIGNED_DETACHED)
          ++counts->detached;
        else if (signingResult == SignResultDescriptor::SIGRESULT_NOT_SIGNED ||
                 signingResult == SignResultDescriptor::SIGRESULT_NOT_PROCESSED)
          ++counts->skipped;
        else
          ++counts->failed;
        --m_busy;
      }
    }
  };
  const size_t helpers = std::min(groups.size(), static_cast<size_t>(m_workers)) - 1;
  std::vector<std::thread> threads;
  for (size_t i = 0; i < helpers; ++i)
    threads.emplace_back([this, &work] {
      t_signingFor = this;
      work();
    });
  work();
  for (std::thread& thread : threads) thread.join();
  counts->skipped += count - taken;
}

wxString FilestoreWorkerThread::StartSigningBatch(int count) {
  const wxString name = wxDateTime::Now().Format("batch-tol-%d%m%Y%H%M%S", wxDateTime::Local);
  m_engine->StartSigningBatch(name, count);
  return name;
}

bool FilestoreWorkerThread::CheckBlockStatus(wxString folder) { return m_engine->CheckBlockStatus(folder); }

void FilestoreWorkerThread::ReportEngineBlocked() { m_engine->ReportEngineBlocked(); }
