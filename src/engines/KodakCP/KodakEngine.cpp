// The Kodak engine: life cycle, folder checks and reports; the batch is
// the capture core's (KodakEngineBatch.cpp holds this engine's part).
#include "engines/KodakCP/KodakEngine.h"

#include <wx/filefn.h>

#include "config/entities/CConfiguration.h"
#include "config/entities/CKodakEngineDescriptor.h"
#include "core/CMsg.h"
#include "engines/base/CEngineFactory.h"
#include "engines/Capture/CaptureFiles.h"
#include "engines/Capture/CaptureMessages.h"
#include "engines/KodakCP/KodakMessages.h"
#include "engines/KodakCP/KodakWorkerThread.h"
#include "engines/base/entities/SignResultDescriptor.h"
#include "logging/ILogTarget.h"
#include "util/Logging.h"
#include "util/Prng.h"

log4cxx::LoggerPtr CKodakEngine::logger = Tollomar::GetClassLogger("CKodakEngine");

namespace {

CEngineFactory::Registration registration(6, [] { return new CKodakEngine(); });

}  // namespace

CKodakEngine::CKodakEngine() : CCaptureBatchEngine(CapturePolicy::Kodak()) {
  TOL_TRACE_ENTER(logger, "CKodakEngine::ctor()");
  prng_seed_time();
}

CKodakEngine::~CKodakEngine() {
  TOL_TRACE_ENTER(logger, "CKodakEngine::dtor()");
  JoinWorkers(m_workerMutex, m_worker);
}

// --- Life cycle -----------------------------------------------------------------------------

int CKodakEngine::Initialize(TollomarCore* core) {
  TOL_TRACE_ENTER(logger, "CKodakEngine::Initialize");
  const int result = CBaseEngine::Initialize(core);
  const Tollomar::Configuration::CConfiguration* config = GetConfiguration();
  m_descriptor = config != nullptr ? config->GetKodakEngineDescriptor() : nullptr;
  if (m_descriptor == nullptr) return 6;
  if (!CheckPaths()) {
    Event(EVENT_ERROR, MODULE_CONFIGURATION, "", CMsg(10094));
    return 2;
  }
  return ClaimInput(m_descriptor->GetDocInDir()) ? result : 2;
}

int CKodakEngine::Sign(wxString, SignResultDescriptor* result) {
  if (result != nullptr) result->SetSigResult(SignResultDescriptor::SIGRESULT_FAILED);
  return 6;
}

int CKodakEngine::Cleanup() { return CBaseEngine::Cleanup(); }

// The base's forms end in Start(bool, wxString): the worker starts once.
int CKodakEngine::Start() { return CBaseEngine::Start(); }

int CKodakEngine::Start(bool pinGiven) { return CBaseEngine::Start(pinGiven); }

int CKodakEngine::Start(bool pinGiven, wxString pin) {
  TOL_TRACE_ENTER(logger, "CKodakEngine::Start");
  // A start after a stop claims the input folder again.
  return StartWithWorkers(
      pinGiven, pin,
      m_descriptor != nullptr ? std::optional<wxString>(m_descriptor->GetDocInDir()) : std::nullopt,
      [this] { return StartWorker(); });
}

int CKodakEngine::StartWorker() {
  TOL_TRACE_ENTER(logger, "CKodakEngine::StartWorker");
  // Stopped and joined before anything it reads changes.
  JoinWorkers(m_workerMutex, m_worker);
  if (m_descriptor != nullptr)
    SetDocumentFolders(m_descriptor->GetDocInDir(), m_descriptor->GetDocOutDir(), m_descriptor->GetDocErrorDir(),
                       m_descriptor->GetDocBackupDir());
  CKodakWorkerThread* worker = NewWorker();
  {
    std::lock_guard<std::mutex> lock(m_workerMutex);
    m_worker.reset(worker);
  }
  return worker->Start() ? 1 : 6;
}

CKodakWorkerThread* CKodakEngine::NewWorker() { return new CKodakWorkerThread(this, m_descriptor); }

int CKodakEngine::Pause() {
  TOL_TRACE_ENTER(logger, "CKodakEngine::Pause");
  return PauseWorkers(m_workerMutex, m_worker);
}

int CKodakEngine::Resume() {
  TOL_TRACE_ENTER(logger, "CKodakEngine::Resume");
  return ResumeWorkers(m_workerMutex, m_worker);
}

int CKodakEngine::Stop() {
  TOL_TRACE_ENTER(logger, "CKodakEngine::Stop");
  return StopWorkers(m_workerMutex, m_worker);
}

wxString CKodakEngine::GetName() { return CMsg(11012); }

bool CKodakEngine::ExistsDir(wxString path) {
  TOL_TRACE_ENTER(logger, "CKodakEngine::ExistsDir");
  return !path.empty() && wxDirExists(path);
}

// --- Folders and reports ------------------------------------------------------------------------

bool CKodakEngine::CheckPaths() {
  TOL_TRACE_ENTER(logger, "CKodakEngine::CheckPaths");
  const CKodakEngineDescriptor* d = m_descriptor;
  if (d == nullptr) return false;
  bool ok = true;
  auto require = [&](bool tested, const wxString& folder, int message) {
    if (!tested || ExistsDir(folder)) return;
    Event(EVENT_ERROR, MODULE_CONFIGURATION, "", CMsg(message));
    ok = false;
  };
  require(true, d->GetDocInDir(), 11003);
  require(true, d->GetDocErrorDir(), 11001);
  require(true, d->GetDocOutDir(), 11002);
  require(d->IsBackupEnabled(), d->GetDocBackupDir(), 11000);

  // A copy onto itself followed by the removal of its source loses the
  // file; an index stored into the input folder would be read again.
  auto differ = [&](bool tested, const wxString& target, const wxString& text) {
    if (!tested || !CaptureFiles::SameFile(target + "/.", d->GetDocInDir() + "/.")) return;
    Event(EVENT_ERROR, MODULE_CONFIGURATION, "", text);
    ok = false;
  };
  differ(true, d->GetDocErrorDir(), CaptureMessages::Text(CaptureMessages::ERROR_DIR_IS_SOURCE));
  differ(d->IsBackupEnabled(), d->GetDocBackupDir(), CaptureMessages::Text(CaptureMessages::BACKUP_DIR_IS_SOURCE));
  differ(true, d->GetDocOutDir(), KodakMessages::Text(KodakMessages::OUTPUT_DIR_IS_INPUT));
  return ok;
}
