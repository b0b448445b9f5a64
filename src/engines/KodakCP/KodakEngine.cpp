// The Kodak engine: life cycle, folder checks and reports; the batch is
// the capture core's (KodakEngineBatch.cpp holds this engine's part).
#include "engines/KodakCP/KodakEngine.h"

#include "config/entities/CConfiguration.h"
#include "config/entities/CKodakEngineDescriptor.h"
#include "config/entities/OperationMode.h"
#include "core/CMsg.h"
#include "engines/Capture/CaptureFiles.h"
#include "engines/Capture/CaptureMessages.h"
#include "engines/KodakCP/KodakMessages.h"
#include "engines/KodakCP/KodakWorkerThread.h"
#include "engines/base/CEngineFactory.h"
#include "logging/ILogTarget.h"
#include "util/Logging.h"

log4cxx::LoggerPtr CKodakEngine::logger = Tollomar::GetClassLogger("CKodakEngine");

namespace {

// Registers the creator for this operation mode during static initialisation, so the factory can
// make the engine without naming its class.
CEngineFactory::Registration kodakRegistration(Tollomar::Configuration::OperationMode::kKodak,
                                               [] { return new CKodakEngine(); });

}  // namespace

CKodakEngine::CKodakEngine() : CCaptureBatchEngine(CapturePolicy::Kodak()) {}

CKodakEngine::~CKodakEngine() {
  TOL_TRACE_ENTER(logger, "CKodakEngine::dtor()");
  // The worker must end here, while this class's members and overrides still exist; in the base's
  // destructor they would already be gone.
  EndWorkers();
}

// --- Life cycle -----------------------------------------------------------------------------

int CKodakEngine::StartWorker() {
  TOL_TRACE_ENTER(logger, "CKodakEngine::StartWorker");
  // Stopped and joined before anything it reads changes.
  EndWorkers();
  // The folders are handed over after the old worker has ended and before the new one is made, so
  // no worker sees them change. Without a descriptor they stay as they were.
  if (m_descriptor != nullptr)
    SetDocumentFolders(m_descriptor->GetDocInDir(), m_descriptor->GetDocOutDir(), m_descriptor->GetDocErrorDir(),
                       m_descriptor->GetDocBackupDir());
  return RunWorkers({NewWorker()});
}

CKodakWorkerThread* CKodakEngine::NewWorker() { return new CKodakWorkerThread(this, m_descriptor); }

wxString CKodakEngine::GetName() { return CMsg(11012); }

// --- Folders and reports ------------------------------------------------------------------------

bool CKodakEngine::TakeDescriptor(const Tollomar::Configuration::CConfiguration* config) {
  // A null configuration clears the pointer, so no descriptor from an earlier one is kept.
  m_descriptor = config != nullptr ? config->GetKodakEngineDescriptor() : nullptr;
  return m_descriptor != nullptr;
}

std::optional<wxString> CKodakEngine::InputFolder() const {
  // No value means there is no descriptor, which is different from a descriptor whose folder text
  // is empty.
  return m_descriptor != nullptr ? std::optional<wxString>(m_descriptor->GetDocInDir()) : std::nullopt;
}

bool CKodakEngine::CheckPaths() {
  TOL_TRACE_ENTER(logger, "CKodakEngine::CheckPaths");
  const CKodakEngineDescriptor* d = m_descriptor;
  if (d == nullptr) return false;
  // In the lines that follow, the call stands to the left of "&& ok", so each folder is still
  // checked after an earlier one has failed. Swapping the operands would stop at the first missing
  // folder.
  bool ok = RequireFolder(true, d->GetDocInDir(), 11003);
  ok = RequireFolder(true, d->GetDocErrorDir(), 11001) && ok;
  ok = RequireFolder(true, d->GetDocOutDir(), 11002) && ok;
  // The backup folder is required only while backup is enabled, and the comparison with the input
  // folder below follows the same condition.
  ok = RequireFolder(d->IsBackupEnabled(), d->GetDocBackupDir(), 11000) && ok;

  // A copy onto itself followed by the removal of its source loses the
  // file; an index stored into the input folder would be read again.
  auto differ = [&](bool tested, const wxString& target, const wxString& text) {
    // With "/." appended, a path that ends in a link is looked up as the folder the link leads to,
    // so a folder that is the input folder under another name is found as well.
    if (!tested || !CaptureFiles::SameFile(target + "/.", d->GetDocInDir() + "/.")) return;
    Event(EVENT_ERROR, MODULE_CONFIGURATION, "", text);
    ok = false;
  };
  // These tests run even when a folder above was missing, and they can only turn the result to
  // false. One call can therefore report several wrong settings.
  differ(true, d->GetDocErrorDir(), CaptureMessages::Text(CaptureMessages::ERROR_DIR_IS_SOURCE));
  differ(d->IsBackupEnabled(), d->GetDocBackupDir(), CaptureMessages::Text(CaptureMessages::BACKUP_DIR_IS_SOURCE));
  differ(true, d->GetDocOutDir(), KodakMessages::Text(KodakMessages::OUTPUT_DIR_IS_INPUT));
  return ok;
}
