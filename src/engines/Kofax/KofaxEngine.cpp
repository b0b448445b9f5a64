// The Kofax text-plus engine: life cycle, folder checks, the spool file at
// the end of a batch and the reports; the batch itself is the capture
// core's.
#include "engines/Kofax/KofaxEngine.h"

#include "config/entities/CConfiguration.h"
#include "config/entities/CKofaxEngineDescriptor.h"
#include "config/entities/OperationMode.h"
#include "core/CMsg.h"
#include "core/TollomarCore.h"
#include "engines/Capture/CaptureFiles.h"
#include "engines/Capture/CaptureMessages.h"
#include "engines/Kofax/CKofaxBatch.h"
#include "engines/Kofax/CKofaxBatchDocument.h"
#include "engines/Kofax/CKofaxIndexProcessorThread.h"
#include "engines/Kofax/CKofaxIndexSignerThread.h"
#include "engines/Kofax/KofaxIndexSplit.h"
#include "engines/Kofax/KofaxMessages.h"
#include "engines/base/CEngineFactory.h"
#include "logging/ILogTarget.h"
#include "logging/LogText.h"
#include "util/Logging.h"

log4cxx::LoggerPtr CKofaxEngine::logger = Tollomar::GetClassLogger("CKofaxEngine");

namespace {

CEngineFactory::Registration registration(Tollomar::Configuration::OperationMode::kKofax,
                                          [] { return new CKofaxEngine(); });

// Both name one existing folder.
bool SameFolder(const wxString& a, const wxString& b) { return CaptureFiles::SameFile(a + "/.", b + "/."); }

}  // namespace

CKofaxEngine::CKofaxEngine() : CCaptureBatchEngine(CapturePolicy::Kofax()) {}

CKofaxEngine::~CKofaxEngine() {
  TOL_TRACE_ENTER(logger, "CKofaxEngine::dtor()");
  EndWorkers();
}

// --- Life cycle -----------------------------------------------------------------------------

int CKofaxEngine::StartWorker() {
  TOL_TRACE_ENTER(logger, "CKofaxEngine::StartWorker");
  // Stopped and joined before anything they read changes.
  EndWorkers();
  if (m_descriptor != nullptr) m_index = TakeFolders(*m_descriptor);
  {
    std::lock_guard<std::mutex> lock(m_recoveryMutex);
    m_recovered = false;
  }
  return RunWorkers({NewProcessorThread(), NewSignerThread()});
}

void CKofaxEngine::RecoverOnce() {
  // Before any worker writes into the spool folder, where the record of a
  // batch lies and its recovery clears what the atomic writer left.
  std::lock_guard<std::mutex> lock(m_recoveryMutex);
  if (m_recovered) return;
  m_recovered = true;
  RecoverUnfinishedBatch();
}

CKofaxIndexProcessorThread* CKofaxEngine::NewProcessorThread() {
  return new CKofaxIndexProcessorThread(this, m_descriptor);
}

CKofaxIndexSignerThread* CKofaxEngine::NewSignerThread() { return new CKofaxIndexSignerThread(this, m_descriptor); }

wxString CKofaxEngine::GetName() { return CMsg(10194); }

void CKofaxEngine::SpoolFilesReady() { WakeWorker(kSigner); }

void CKofaxEngine::DoLogEvent(int severity, int module, wxString file, wxString message) {
  Event(severity, module, file, message);
}

// --- Settings and folders ----------------------------------------------------------------------

bool CKofaxEngine::TakeDescriptor(const Tollomar::Configuration::CConfiguration* config) {
  m_descriptor = config != nullptr ? config->GetKofaxEngineDescriptor() : nullptr;
  return m_descriptor != nullptr;
}

std::optional<wxString> CKofaxEngine::InputFolder() const {
  return m_descriptor != nullptr ? std::optional<wxString>(m_descriptor->GetIdxSrcDir()) : std::nullopt;
}

bool CKofaxEngine::IsRecordName(const std::string& name) const {
  return CCaptureBatchEngine::IsRecordName(name) || name == KofaxIndexSplit::kRecordName ||
         KofaxIndexSplit::IsTemporaryName(wxString(name.c_str(), wxConvFile));
}

CaptureSettings CKofaxEngine::BatchSettings() const {
  return m_descriptor != nullptr ? CaptureSettings::From(*m_descriptor) : CaptureSettings();
}

bool CKofaxEngine::CheckPaths() {
  TOL_TRACE_ENTER(logger, "CKofaxEngine::CheckPaths");
  const CKofaxEngineDescriptor* d = m_descriptor;
  if (d == nullptr) return false;
  if (!RequireIndexFolders(*d)) return false;
  bool ok = KeepIndexFoldersApart(*d);

  // A copy onto itself followed by the removal of its source loses the
  // file.
  auto differ = [&](bool tested, const wxString& target, const wxString& source, const wxString& text) {
    if (!tested || !SameFolder(target, source)) return;
    Event(EVENT_ERROR, MODULE_CONFIGURATION, "", text);
    ok = false;
  };
  differ(true, d->GetDocErrDir(), d->GetDocSrcDir(), CaptureMessages::Text(CaptureMessages::ERROR_DIR_IS_SOURCE));
  differ(d->IsBackupEnabled(), d->GetDocBkupDir(), d->GetDocSrcDir(),
         CaptureMessages::Text(CaptureMessages::BACKUP_DIR_IS_SOURCE));
  // Spool files, index backups and moved spool files in a folder that is
  // read for index or spool files would be split or signed again.
  const wxString overlap = KofaxMessages::Text(KofaxMessages::FOLDERS_OVERLAP);
  const wxString index = d->GetIdxSrcDir();
  const wxString spool = d->GetIdxSpoolDir();
  differ(true, spool, index, overlap);
  for (const wxString& folder : {d->GetIdxOutDir(), d->GetIdxErrDir()}) {
    differ(true, folder, index, overlap);
    differ(true, folder, spool, overlap);
  }
  if (d->IsBackupIndex()) {
    differ(true, d->GetIdxBkupDir(), index, overlap);
    differ(true, d->GetIdxBkupDir(), spool, overlap);
  }
  return ok;
}

void CKofaxEngine::FinishIndex(ICaptureBatch* batch, int result) {
  const wxString name = batch->GetIdxFile();
  if (!IsPlainFileName(name)) return;
  const wxString spool = m_index.spool + "/" + name;
  if (!FileIdentity::Of(spool).regular) return;
  const bool stored = result == BATCH_STORED;
  const CaptureFiles::Placement placed =
      MoveIndexFile(batch, spool, (stored ? m_index.output : m_index.error) + "/" + name, !stored);
  if (placed == CaptureFiles::Placement::NotPlaced)
    LOG4CXX_ERROR(logger, "The spool file cannot be moved: " << Tollomar::Logging::EscapedUtf8(spool));
}

// --- The batch members --------------------------------------------------------------------------

int CKofaxEngine::SignDocument(CKofaxBatchDocument* document, int index) {
  return CCaptureBatchEngine::SignDocument(document->GetBatch(), document, index);
}
