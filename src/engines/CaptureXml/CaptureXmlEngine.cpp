// The Capture-XML engine: life cycle, folder checks, the index files of a
// batch and the batch subfolder; the batch itself is the capture core's.
#include "engines/CaptureXml/CaptureXmlEngine.h"

#include <errno.h>

#include "config/entities/CConfiguration.h"
#include "config/entities/CKofaxXmlEngineDescriptor.h"
#include "config/entities/OperationMode.h"
#include "core/CMsg.h"
#include "core/TollomarCore.h"
#include "engines/Capture/CaptureFiles.h"
#include "engines/Capture/CaptureMessages.h"
#include "engines/CaptureXml/CCaptureXmlBatch.h"
#include "engines/CaptureXml/CCaptureXmlBatchDocument.h"
#include "engines/CaptureXml/CCaptureXmlIndexSignerThread.h"
#include "engines/base/CEngineFactory.h"
#include "logging/ILogTarget.h"
#include "logging/LogText.h"
#include "util/Logging.h"

log4cxx::LoggerPtr CCaptureXmlEngine::logger = Tollomar::GetClassLogger("CCaptureXmlEngine");

namespace {

CEngineFactory::Registration captureXmlRegistration(Tollomar::Configuration::OperationMode::kKofaxXml,
                                                    [] { return new CCaptureXmlEngine(); });

// Both name one existing folder.
bool SameFolder(const wxString& a, const wxString& b) {
  const FileIdentity first = FileIdentity::Of(a + "/.");
  const FileIdentity second = FileIdentity::Of(b + "/.");
  return first.directory && second.directory && first.device == second.device && first.inode == second.inode;
}

}  // namespace

CCaptureXmlEngine::CCaptureXmlEngine() : CCaptureBatchEngine(CapturePolicy::CaptureXml()) {}

CCaptureXmlEngine::~CCaptureXmlEngine() {
  TOL_TRACE_ENTER(logger, "CCaptureXmlEngine::dtor()");
  EndWorkers();
}

// --- Life cycle -----------------------------------------------------------------------------

int CCaptureXmlEngine::StartWorker() {
  TOL_TRACE_ENTER(logger, "CCaptureXmlEngine::StartWorker");
  // Stopped and joined before anything it reads changes.
  EndWorkers();
  if (m_descriptor != nullptr) m_index = TakeFolders(*m_descriptor);
  return RunWorkers({NewSignerThread()});
}

CCaptureXmlIndexSignerThread* CCaptureXmlEngine::NewSignerThread() {
  return new CCaptureXmlIndexSignerThread(this, m_descriptor);
}

wxString CCaptureXmlEngine::GetName() { return CMsg(11028); }

void CCaptureXmlEngine::DoLogEvent(int severity, int module, wxString file, wxString message) {
  TollomarCore* core = GetCore();
  if (core != nullptr) core->LogEvent(severity, module, file, message);
}

// --- Settings and folders ----------------------------------------------------------------------

bool CCaptureXmlEngine::TakeDescriptor(const Tollomar::Configuration::CConfiguration* config) {
  m_descriptor = config != nullptr ? config->GetKofaxXmlEngineDescriptor() : nullptr;
  return m_descriptor != nullptr;
}

std::optional<wxString> CCaptureXmlEngine::InputFolder() const {
  return m_descriptor != nullptr ? std::optional<wxString>(m_descriptor->GetIdxSrcDir()) : std::nullopt;
}

CaptureSettings CCaptureXmlEngine::BatchSettings() const {
  if (m_descriptor == nullptr) return CaptureSettings();
  CaptureSettings settings = CaptureSettings::From(*m_descriptor);
  settings.reviewFirst = m_descriptor->IsReviewFirstDocEnabled();
  settings.reviewLast = m_descriptor->IsReviewLastDocEnabled();
  settings.reviewBeforeSign = m_descriptor->IsReviewBeforeSign();
  settings.internalViewer = m_descriptor->IsUseInternalPDFViewer();
  settings.stopAfterIndex = m_descriptor->IsStopAfterIndex();
  return settings;
}

bool CCaptureXmlEngine::CheckPaths() {
  TOL_TRACE_ENTER(logger, "CCaptureXmlEngine::CheckPaths");
  const CKofaxXmlEngineDescriptor* d = m_descriptor;
  if (d == nullptr) return false;
  bool ok = RequireIndexFolders(*d);
  ok = ok && KeepIndexFoldersApart(*d);

  // A copy onto itself followed by the removal of its source loses the
  // file: these folders must differ from their sources.
  auto differ = [&](bool tested, const wxString& target, const wxString& source, CaptureMessages::Id text) {
    if (!tested || !SameFolder(target, source)) return;
    Event(EVENT_ERROR, MODULE_CONFIGURATION, "", CaptureMessages::Text(text));
    ok = false;
  };
  differ(true, d->GetDocErrDir(), d->GetDocSrcDir(), CaptureMessages::ERROR_DIR_IS_SOURCE);
  differ(d->IsBackupEnabled(), d->GetDocBkupDir(), d->GetDocSrcDir(), CaptureMessages::BACKUP_DIR_IS_SOURCE);
  differ(true, d->GetIdxOutDir(), d->GetIdxSrcDir(), CaptureMessages::INDEX_OUT_DIR_IS_SOURCE);
  differ(true, d->GetIdxErrDir(), d->GetIdxSrcDir(), CaptureMessages::INDEX_ERROR_DIR_IS_SOURCE);
  return ok;
}

wxString CCaptureXmlEngine::CompanionName(const wxString& indexName) {
  if (!indexName.EndsWith(".xml")) return wxString();
  return indexName.Left(indexName.length() - 4) + ".dtd";
}

wxArrayString CCaptureXmlEngine::IndexFiles(ICaptureBatch* batch) const {
  wxArrayString files;
  const wxString name = batch->GetIdxFile();
  if (!IsPlainFileName(name)) return files;
  for (const wxString& file : {name, CompanionName(name)}) {
    if (file.empty()) continue;
    const wxString path = m_index.source + "/" + file;
    if (FileIdentity::Of(path).regular) files.Add(path);
  }
  return files;
}

void CCaptureXmlEngine::FinishIndex(ICaptureBatch* batch, int result) {
  const bool stored = result == BATCH_STORED;
  const bool remove = stored && m_descriptor != nullptr && m_descriptor->IsRemoveIdxFilesBySuccess();
  // The index file first: a companion stays with an index file that stays.
  for (const wxString& source : IndexFiles(batch)) {
    const wxString name = source.AfterLast('/');
    const wxString target = remove ? wxString() : (stored ? m_index.output : m_index.error) + "/" + name;
    const CaptureFiles::Placement placed = MoveIndexFile(batch, source, target, !stored);
    if (placed == CaptureFiles::Placement::Changed) return;
    if (placed == CaptureFiles::Placement::NotPlaced && !remove)
      Event(EVENT_ERROR, MODULE_POSTPROCESSING, source, CMsg(10134));
  }
}

void CCaptureXmlEngine::RemoveBatchSubdir(ICaptureBatch* batch) {
  TOL_TRACE_ENTER(logger, "CCaptureXmlEngine::RemoveBatchSubdir");
  if (m_descriptor == nullptr || !m_descriptor->IsRemoveEmptyBachtSubdir() || !m_descriptor->IsDocsInBatchSubdir())
    return;
  const wxString subdir = batch->GetBatchSubdir();
  if (!IsPlainFileName(subdir)) return;
  // Relative to the input folder: a link in the subfolder's place is no
  // folder of the tree and stays.
  Tollomar::TreeFolder input;
  const std::string name = PathBytes(subdir);
  if (Trees().OpenFolder(GetDocSrcDir(), &input) != Tollomar::TreeFolder::Status::Opened ||
      !input.Entry(name).directory)
    return;
  if (input.RemoveFolder(name))
    LOG4CXX_DEBUG(logger, "BatchSubdir '" << Tollomar::Logging::EscapedUtf8(subdir) << "' sucessfully removed");
  else if (input.error() == ENOTEMPTY || input.error() == EEXIST)
    LOG4CXX_WARN(logger, "BatchSubdir '" << Tollomar::Logging::EscapedUtf8(subdir) << "' is not empty");
  else
    LOG4CXX_WARN(logger, "Error on remove BatchSubdir '" << Tollomar::Logging::EscapedUtf8(subdir) << "'");
}

// --- The batch members --------------------------------------------------------------------------

int CCaptureXmlEngine::SignDocument(CCaptureXmlBatchDocument* document, int index) {
  return CCaptureBatchEngine::SignDocument(document->GetBatch(), document, index);
}
