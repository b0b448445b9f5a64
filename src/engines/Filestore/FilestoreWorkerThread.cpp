#include "engines/Filestore/FilestoreWorkerThread.h"

#include <wx/datetime.h>

#include <algorithm>
#include <map>
#include <memory>
#include <vector>

#include "engines/Filestore/FilestoreEngine.h"
#include "engines/base/common/FileSearch.h"
#include "engines/base/entities/SignResultDescriptor.h"
#include "logging/LogTargetWriter.h"
#include "util/AtomicFile.h"
#include "util/Logging.h"
#include "util/OpenedFile.h"

log4cxx::LoggerPtr FilestoreWorkerThread::logger = Tollomar::GetClassLogger("FilestoreWorkerThread");

struct FilestoreWorkerThread::BatchCounts {
  std::atomic<int> embedded{0}, detached{0}, skipped{0}, failed{0}, confirmed{0};
};

FilestoreWorkerThread::FilestoreWorkerThread(FilestoreEngine* engine, wxString inputDir, bool subdirScan,
                                             int priority, int batchsize, int workers)
    : WorkerThread(logger, "FilestoreWorkerThread", STATE_PAUSED, priority),
      m_engine(engine),
      m_inputDir(inputDir),
      m_subdirScan(subdirScan),
      m_batchsize(batchsize),
      m_workers(workers < 1 ? 1 : workers) {}

FilestoreWorkerThread::~FilestoreWorkerThread() { EndThread(); }

namespace {
// The worker whose signing thread the calling thread is.
thread_local const FilestoreWorkerThread* t_signingFor = nullptr;
}  // namespace

bool FilestoreWorkerThread::IsWorkerThread() const {
  return WorkerThread::IsWorkerThread() || t_signingFor == this;
}

void FilestoreWorkerThread::BeforeFirstPass() {
  m_search.reset(new FileSearch());
  // Walked from the claimed root, without following links.
  m_search->SetRoot(m_engine->InputRootFd(), m_inputDir);
  m_search->SetObserver(m_engine->ScanObserver());
}

void FilestoreWorkerThread::RunPass() {
  // A pass cut by the batch limit left documents behind: the next one
  // starts at once.
  if (ScanPass()) Wake();
}

bool FilestoreWorkerThread::ScanPass() {
  m_engine->BeginScanPass();
  bool cut = false;
  ++m_busy;
  m_engine->PollWaitingDocuments();
  --m_busy;
  std::unique_ptr<wxArrayString> folders(m_search->GetSubdirs(m_inputDir, m_subdirScan));
  for (const wxString& folder : *folders) {
    // A stop ends the pass: the documents left stay for the next start.
    if (IsStopped()) break;
    if (m_engine->CheckBlockStatus(folder)) continue;
    std::unique_ptr<wxArrayString> files(
        m_search->GetFiles(folder, m_batchsize, &FilestoreEngine::IsSkipEntry, m_engine));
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

void FilestoreWorkerThread::RunBatch(const wxString& folder, const wxArrayString& files,
                                     const wxString& batch, BatchCounts* counts) {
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
        const int result = m_engine->SignDocument(folder + "/" + files[static_cast<size_t>(index)], batch,
                                                  count, index, signingResult, reviewed);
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
  // A document moved into place by one rename has its folder synced once
  // for the pass (or within a second), not once for each document.
  // Likewise the sources it removes go at its end (or once one has waited
  // five seconds, however long a document takes meanwhile), behind those
  // syncs. Each thread waits for the events it raises once before it
  // places a document's files (and at its end), not once for each event.
  Tollomar::DeferredFolderSyncs syncs;
  Tollomar::DeferredRemovals removals;
  const size_t helpers = std::min(groups.size(), static_cast<size_t>(m_workers)) - 1;
  std::vector<std::thread> threads;
  for (size_t i = 0; i < helpers; ++i)
    threads.emplace_back([this, &work, &syncs, &removals] {
      t_signingFor = this;
      const Tollomar::DeferredFolderSyncs::Active later(&syncs);
      const Tollomar::DeferredRemovals::Active removeLater(&removals);
      DeferredEventWaits events;
      const DeferredEventWaits::Active waitLater(&events);
      work();
    });
  {
    const Tollomar::DeferredFolderSyncs::Active later(&syncs);
    const Tollomar::DeferredRemovals::Active removeLater(&removals);
    DeferredEventWaits events;
    const DeferredEventWaits::Active waitLater(&events);
    work();
  }
  for (std::thread& thread : threads) thread.join();
  syncs.Flush();
  removals.Flush();
  counts->skipped += count - taken;
}

wxString FilestoreWorkerThread::StartSigningBatch(int count) {
  const wxString name = wxDateTime::Now().Format("batch-tol-%d%m%Y%H%M%S", wxDateTime::Local);
  m_engine->StartSigningBatch(name, count);
  return name;
}

bool FilestoreWorkerThread::CheckBlockStatus(wxString folder) { return m_engine->CheckBlockStatus(folder); }

void FilestoreWorkerThread::ReportEngineBlocked() { m_engine->ReportEngineBlocked(); }
