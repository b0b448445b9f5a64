/*
 * Turns index files in the input folder into batches and hands them to the engine, one at a time.
 * Scan lists the names, passes over files that are still changing, has ProcessIndex parse the file
 * and ProcessBatch run the result; a file without a batch goes to Notice with the parser's reason.
 * Files are examined and parsed through the engine's folder descriptor, while the path serves as
 * the key for arrival records and notices.
 */
#include "engines/KodakCP/KodakWorkerThread.h"

#include <memory>

#include "config/entities/CKodakEngineDescriptor.h"
#include "engines/Capture/CaptureFiles.h"
#include "engines/Capture/CaptureMessages.h"
#include "engines/KodakCP/CKodakBatch.h"
#include "engines/KodakCP/KodakEngine.h"
#include "engines/KodakCP/KodakMessages.h"
#include "util/Limits.h"
#include "util/Logging.h"

log4cxx::LoggerPtr CKodakWorkerThread::logger = Tollomar::GetClassLogger("CKodakWorkerThread");

// The engine must not be null, as its OwnFiles is read here. Without a descriptor the priority is
// 5 and the input folder stays empty.
CKodakWorkerThread::CKodakWorkerThread(CKodakEngine* engine, const CKodakEngineDescriptor* descriptor)
    : WorkerThread(logger, "CKodakWorkerThread", STATE_PAUSED,
                   descriptor != nullptr ? descriptor->GetPriority() : 5),
      m_engine(engine),
      m_descriptor(descriptor),
      m_parser(engine->OwnFiles()) {
  Trace("ctor");
  if (descriptor != nullptr) m_inDir = descriptor->GetDocInDir();
}

// The thread has to end here, while this class's members and its RunPass override still exist; the
// base destructor would be too late.
CKodakWorkerThread::~CKodakWorkerThread() {
  Trace("dtor");
  EndThread();
}

void CKodakWorkerThread::BeforeFirstPass() {
  // What an earlier run left half done is finished before any index is
  // read again.
  m_engine->RecoverUnfinishedBatch();
}

int CKodakWorkerThread::Scan() {
  TOL_TRACE_ENTER(logger, "CKodakWorkerThread::Scan");
  int batches = 0;
  m_arrivals.BeginPass();
  m_notices.BeginPass();
  for (const wxString& name : m_engine->ListIndexFiles(m_notices, m_inDir, ".xml")) {
    if (IsStopped()) break;
    // Still being written: taken once it has stood still for a scan.
    const wxString path = m_inDir + "/" + name;
    // Never by its path: ListIndexFiles told why there is no descriptor.
    const int folder = m_engine->InputFd();
    // The descriptor is asked for again at each name, so losing the folder in mid-scan ends the
    // scan.
    if (folder < 0) break;
    const FileIdentity file = FileIdentity::At(folder, PathBytes(name).c_str());
    if (!file.regular || !m_arrivals.IsComplete(path, file, GetPriority(), FileArrivalTracker::Now())) continue;
    CKodakIndexParser::Refusal why = CKodakIndexParser::Refusal::None;
    std::unique_ptr<CKodakBatch> batch(ProcessIndex(name, &why));
    if (!batch) {
      Notice(path, file, why);
      continue;
    }
    m_notices.Forget(path);
    // Counted before processing, so a batch that is then rejected is still part of the returned
    // number.
    ++batches;
    // A rejected or refused batch ends the scan.
    if (ProcessBatch(batch.get()) == CCaptureBatchEngine::BATCH_REJECTED) break;
  }
  return batches;
}

CKodakBatch* CKodakWorkerThread::ProcessIndex(wxString name, CKodakIndexParser::Refusal* why) {
  TOL_TRACE_ENTER(logger, "CKodakWorkerThread::ProcessIndex");
  // Leaves `why` as the caller set it: Scan's None then makes Notice stay silent.
  if (name.empty() || m_descriptor == nullptr) return nullptr;
  // Read, and its location walked, from the claimed folder's descriptor
  // only, never by its path.
  const int folder = m_engine->InputFd();
  if (folder < 0) {
    if (why != nullptr) *why = CKodakIndexParser::Refusal::Unreadable;
    return nullptr;
  }
  return m_parser.ParseFileAt(folder, m_descriptor->GetDocInDir(), name, why);
}

void CKodakWorkerThread::Notice(const wxString& path, const FileIdentity& file, CKodakIndexParser::Refusal why) {
  using Refusal = CKodakIndexParser::Refusal;
  wxString reason;
  // A refusal value added without a case here would reach IndexNotTaken with an empty reason.
  switch (why) {
    case Refusal::Unreadable:
      reason = CaptureMessages::Text(CaptureMessages::REASON_UNREADABLE);
      break;
    case Refusal::NotRegular:
      reason = CaptureMessages::Text(CaptureMessages::REASON_NOT_REGULAR);
      break;
    case Refusal::TooLarge:
      // The shift turns bytes into whole MiB for the text: a limit of 2097152 would be shown as 2.
      reason = wxString::Format(CaptureMessages::Text(CaptureMessages::REASON_TOO_LARGE),
                                static_cast<int>(Tollomar::Limits::kMaxKodakIndexBytes >> 20));
      break;
    case Refusal::LineTooLong:
      reason = wxString::Format(CaptureMessages::Text(CaptureMessages::REASON_LINE_TOO_LONG),
                                static_cast<int>(Tollomar::Limits::kMaxKodakIndexLineChars >> 20));
      break;
    case Refusal::UnusableLocation:
      reason = KodakMessages::Text(KodakMessages::REASON_LOCATION_UNUSABLE);
      break;
    case Refusal::None:
    case Refusal::NoBatch:
    case Refusal::BeingWritten:
      // Its batch folder may come later, its writer may be done later:
      // read again, silently.
      return;
  }
  m_engine->IndexNotTaken(m_notices, path, file, reason);
}

int CKodakWorkerThread::ProcessBatch(CKodakBatch* batch) {
  TOL_TRACE_ENTER(logger, "CKodakWorkerThread::ProcessBatch");
  if (batch == nullptr) return 0;
  return m_engine->ProcessBatch(batch);
}
