// The Kodak engine's part of a batch: its settings, the batch location
// test, where the index file goes, and the folders removed after the
// batch. The batch members under their own names call the capture core.
#include <dirent.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "config/entities/CKodakEngineDescriptor.h"
#include "core/CFMsg.h"
#include "core/CMsg.h"
#include "engines/Capture/CaptureFiles.h"
#include "engines/KodakCP/CKodakBatch.h"
#include "engines/KodakCP/CKodakBatchDocument.h"
#include "engines/KodakCP/KodakBatchLocation.h"
#include "engines/KodakCP/KodakEngine.h"
#include "engines/KodakCP/KodakMessages.h"
#include "engines/base/common/FileSearch.h"
#include "logging/ILogTarget.h"
#include "logging/LogText.h"
#include "util/Limits.h"
#include "util/Logging.h"

namespace {

// The text without the "/" at its end ("/" stays).
wxString WithoutTrailingSlashes(wxString path) {
  while (path.length() > 1 && path.EndsWith("/")) path.RemoveLast();
  return path;
}

// Removes the empty folders below `path` (a folder of `trees`) bottom-up,
// each relative to its parent opened below its tree, never through a link;
// true when it is empty now. Folders that keep files are added to `kept`.
bool PruneBelow(const Tollomar::PlacementTrees& trees, const wxString& path, int depth, std::vector<wxString>* kept) {
  Tollomar::TreeFolder folder;
  if (trees.OpenFolder(path, &folder) != Tollomar::TreeFolder::Status::Opened) return false;
  const int listing = dup(folder.fd());
  DIR* dir = listing >= 0 ? fdopendir(listing) : nullptr;
  if (dir == nullptr) {
    if (listing >= 0) close(listing);
    return false;
  }
  std::vector<std::string> folders;
  bool files = false;
  while (struct dirent* entry = readdir(dir)) {
    const std::string name(entry->d_name);
    if (name == "." || name == "..") continue;
    if (folder.Entry(name).directory)
      folders.push_back(name);
    else
      files = true;
  }
  closedir(dir);
  bool empty = !files;
  for (const std::string& name : folders) {
    const bool childEmpty =
        depth < Tollomar::Limits::kMaxFolderDepth && PruneBelow(trees, folder.PathOf(name), depth + 1, kept);
    if (!childEmpty || !folder.RemoveFolder(name)) empty = false;
  }
  if (files) kept->push_back(path);
  return empty;
}

}  // namespace

// --- Settings -----------------------------------------------------------------------------------

CaptureSettings CKodakEngine::BatchSettings() const {
  CaptureSettings s;
  const CKodakEngineDescriptor* d = m_descriptor;
  if (d == nullptr) return s;
  s.backupEnabled = d->IsBackupEnabled();
  s.errorStrategy = d->GetErrorStrategy();
  s.reviewEnabled = d->IsReviewEnabled();
  s.probability = d->GetProbability();
  s.checkEveryBatch = d->IsCheckEveryBatch();
  s.openDocuments = d->IsOpenDocuments();
  s.doctype = [d](const wxString& extension) -> const CDocTypeDscr* { return d->GetDoctype(extension); };
  return s;
}

// --- The batch location -------------------------------------------------------------------------

bool CKodakEngine::LocationBelowInput(const wxString& location, wxString* below) const {
  const wxString input = WithoutTrailingSlashes(GetDocSrcDir());
  const wxString written = WithoutTrailingSlashes(location);
  // As written, the input folder and plain names strictly below it (the
  // test the reader made before listing it); links resolved, still
  // strictly below; and no link on the way, or its documents could not be
  // reached.
  wxString part;
  const bool ok = KodakBatchLocation::WrittenBelow(input, written, &part) &&
                  KodakBatchLocation::LiesBelowInputFolder(input, written) && CaptureFiles::LiesBelow(input, written);
  *below = ok ? part : wxString();
  return ok;
}

bool CKodakEngine::CheckBatchLocation(ICaptureBatch* captureBatch) {
  TOL_TRACE_ENTER(logger, "CKodakEngine::CheckBatchLocation");
  m_indexFinished = false;
  CKodakBatch* batch = dynamic_cast<CKodakBatch*>(captureBatch);
  if (batch == nullptr) return false;
  const wxString location = batch->GetBatchPath();
  wxString below;
  if (!batch->IsLocationRefused() && LocationBelowInput(location, &below)) {
    batch->SetBatchSubdir(below);
    return true;
  }
  Event(EVENT_FATAL, MODULE_KODAK, location, CFMsg(11016, location));
  if (m_descriptor == nullptr || m_descriptor->GetErrorStrategy() == 0) {
    AbortSession();
    return false;
  }
  // Nothing of the batch is touched; its index goes aside so that it is
  // not read again at every scan.
  for (const wxString& index : IndexFiles(batch)) {
    const wxString target = GetDocErrDir() + "/" + index.AfterLast('/');
    if (MoveIndexFile(batch, index, target, true) == CaptureFiles::Placement::NotPlaced)
      Event(EVENT_ERROR, MODULE_POSTPROCESSING, index, CMsg(10134));
  }
  return false;
}

// --- The index file -----------------------------------------------------------------------------

wxString CKodakEngine::IndexPath(ICaptureBatch* batch) const {
  return WithoutTrailingSlashes(GetDocSrcDir()) + "/" + batch->GetIdxFile();
}

wxArrayString CKodakEngine::IndexFiles(ICaptureBatch* batch) const {
  wxArrayString files;
  if (!IsPlainFileName(batch->GetIdxFile())) return files;
  const wxString path = IndexPath(batch);
  if (FileIdentity::Of(path).regular) files.Add(path);
  return files;
}

void CKodakEngine::FinishIndex(ICaptureBatch* batch, int result) {
  m_indexFinished = true;
  for (const wxString& source : IndexFiles(batch)) {
    const wxString name = source.AfterLast('/');
    const bool stored = result == BATCH_STORED;
    if (MoveIndexFile(batch, source, (stored ? GetDocOutDir() : GetDocErrDir()) + "/" + name, !stored) ==
        CaptureFiles::Placement::NotPlaced)
      Event(EVENT_ERROR, MODULE_POSTPROCESSING, source, CMsg(stored ? 10137 : 10134));
  }
}

// --- Folders after the batch ----------------------------------------------------------------------

void CKodakEngine::RemoveBatchFolders(ICaptureBatch* batch) {
  TOL_TRACE_ENTER(logger, "CKodakEngine::RemoveBatchFolders");
  const bool finished = m_indexFinished;
  m_indexFinished = false;
  // A rolled-back batch keeps its documents where they are.
  if (!finished) return;
  wxString below = batch->GetBatchSubdir();
  CKodakBatch* kodak = dynamic_cast<CKodakBatch*>(batch);
  if (below.empty() && kodak != nullptr) LocationBelowInput(kodak->GetBatchPath(), &below);
  PruneLocation(below);
}

void CKodakEngine::PruneLocation(const wxString& below) {
  if (below.empty()) return;
  const wxArrayString parts = wxSplit(below, '/', '\0');
  for (const wxString& part : parts)
    if (!IsPlainFileName(part)) return;
  // Each level opened from the input folder without following a link.
  const wxString path = WithoutTrailingSlashes(GetDocSrcDir()) + "/" + below;
  std::vector<wxString> kept;
  if (PruneBelow(Trees(), path, 1, &kept)) {
    Tollomar::TreeFolder parent;
    std::string name;
    if (Trees().OpenFolderOf(path, &parent, &name) != Tollomar::TreeFolder::Status::Opened ||
        !parent.RemoveFolder(name))
      LOG4CXX_WARN(logger, "The batch folder cannot be removed: " << Tollomar::Logging::EscapedUtf8(path));
  }
  for (const wxString& folder : kept)
    Event(EVENT_WARNING, MODULE_KODAK, folder, KodakMessages::Text(KodakMessages::FILES_LEFT_IN_BATCH_FOLDER));
}

// --- The batch members ----------------------------------------------------------------------------

int CKodakEngine::ProcessBatch(CKodakBatch* batch) { return CCaptureBatchEngine::ProcessBatch(batch); }

int CKodakEngine::SignDocument(CKodakBatchDocument* document, int index) {
  return CCaptureBatchEngine::SignDocument(document->GetBatch(), document, index);
}

// Each end with the folders it leaves behind (ProcessBatch does the same).
void CKodakEngine::StoreBatch(CKodakBatch* batch) {
  CCaptureBatchEngine::StoreBatch(batch);
  RemoveBatchFolders(batch);
  RemoveMadeLevels(batch);
}

void CKodakEngine::RejectBatch(CKodakBatch* batch) {
  CCaptureBatchEngine::RejectBatch(batch);
  RemoveBatchFolders(batch);
  RemoveMadeLevels(batch);
}

void CKodakEngine::RollbackBatch(CKodakBatch* batch) {
  CCaptureBatchEngine::RollbackBatch(batch);
  RemoveBatchFolders(batch);
  RemoveMadeLevels(batch);
}
