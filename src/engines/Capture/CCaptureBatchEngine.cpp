// The capture core's life cycle, settings, folders, task template and
// folder levels.
#include "engines/Capture/CCaptureBatchEngine.h"

#include <fcntl.h>
#include <wx/filefn.h>
#include <wx/filename.h>

#include "config/entities/IndexEngineSettings.h"
#include "core/ApplicationContext.h"
#include "core/CMsg.h"
#include "core/FolderLayout.h"
#include "core/TollomarCore.h"
#include "engines/Capture/CaptureMessages.h"
#include "engines/base/EngineResult.h"
#include "engines/base/common/FolderCheck.h"
#include "engines/base/common/InputClaim.h"
#include "engines/base/entities/CTaskDescriptor.h"
#include "engines/base/entities/SignResultDescriptor.h"
#include "engines/base/entities/TaskDocumentDescriptor.h"
#include "logging/ILogTarget.h"
#include "util/DeferredFolderSyncs.h"
#include "util/FileSystem.h"
#include "util/Logging.h"
#include "util/Prng.h"
#include "util/UniqueFd.h"

// Runs the life cycle the capture engines share and sets up the folders their batches work in.
// Initialize takes the descriptor, checks the folders and claims the input folder; Start claims it
// again if a stop gave it up, opens the session and has the engine hand its workers to RunWorkers.
// Stop first asks the workers to leave, then stops the base, then ends the threads.
// SetDocumentFolders and TakeFolders name the trees and fill the task template, from which
// BatchLevels later works out the folder levels that RemoveMadeLevels clears away.
CaptureSettings CaptureSettings::From(const IndexEngineSettings& descriptor) {
  CaptureSettings s;
  s.backupEnabled = descriptor.IsBackupEnabled();
  s.errorStrategy = descriptor.GetErrorStrategy();
  s.reviewEnabled = descriptor.IsReviewEnabled();
  s.probability = descriptor.GetProbability();
  s.checkEveryBatch = descriptor.IsCheckEveryBatch();
  s.openDocuments = descriptor.IsOpenDocuments();
  // The lookup keeps a pointer to the descriptor, not a copy of its types, so these settings may
  // be used only while the descriptor lives.
  const IndexEngineSettings* settings = &descriptor;
  s.doctype = [settings](const wxString& extension) -> const CDocTypeDscr* {
    return settings->GetDoctype(extension);
  };
  return s;
}

CCaptureBatchEngine::CCaptureBatchEngine(const CapturePolicy& policy)
    : m_policy(policy),
      m_logger(Tollomar::GetClassLogger(policy.engineClass)),
      m_holds([this](int severity, int module, const wxString& file,
                     const wxString& message) { Event(severity, module, file, message); },
              policy.batchModule) {
  Trace("ctor()");
  prng_seed_time();
}

void CCaptureBatchEngine::Trace(const char* operation) const {
  LOG4CXX_DEBUG(m_logger, "entering " << m_policy.engineClass << "::" << operation);
}

// Defaulted here and not in the header, because the unique_ptr to CTaskDescriptor needs the
// complete type to delete it and the header only declares it.
CCaptureBatchEngine::~CCaptureBatchEngine() = default;

bool CCaptureBatchEngine::ClaimInput(const wxString& folder) {
  return ClaimInputFolder(m_inputLock, folder, GetCore(),
                          [this](int severity, const wxString& file, const wxString& message) {
                            Event(severity, MODULE_CONFIGURATION, file, message);
                          });
}

int CCaptureBatchEngine::Initialize(TollomarCore* core) {
  Trace("Initialize");
  // The base's result is held back, not tested here: the checks below run whatever it is, and it
  // is returned only when they all pass.
  const int result = CBaseEngine::Initialize(core);
  if (!TakeDescriptor(GetConfiguration())) return Tollomar::EngineResult::kUnavailable;
  if (RefuseReviewSampling(BatchSettings().reviewEnabled)) return Tollomar::EngineResult::kNotReady;
  if (!CheckPaths()) {
    Event(EVENT_ERROR, MODULE_CONFIGURATION, "", CMsg(10094));
    return Tollomar::EngineResult::kNotReady;
  }
  // The claim comes last, so an engine refused for its settings or folders never takes the input
  // folder from another instance.
  const std::optional<wxString> input = InputFolder();
  return input && ClaimInput(*input) ? result : Tollomar::EngineResult::kNotReady;
}

int CCaptureBatchEngine::Sign(wxString, SignResultDescriptor* result) {
  if (result != nullptr) result->SetSigResult(SignResultDescriptor::SIGRESULT_FAILED);
  return Tollomar::EngineResult::kUnavailable;
}

int CCaptureBatchEngine::Start(bool pinGiven, wxString pin) {
  Trace("Start");
  // A start after a stop claims the input folder again.
  const std::optional<wxString> input = InputFolder();
  // A negative descriptor means that no claim is held. The first start after Initialize still
  // holds one and skips this; a start after Stop released it must win it again before the session
  // opens.
  if (input && InputFd() < 0 && !ClaimInput(*input)) return Tollomar::EngineResult::kNotReady;
  const int result = CBaseEngine::Start(pinGiven, pin);
  if (result != Tollomar::EngineResult::kDone) return result;
  // Before any recovery: removal names a killed run left are known again.
  const ApplicationContext* context = GetCore() != nullptr ? GetCore()->GetAppContext() : nullptr;
  // Made once and kept over later starts; the folders are covered anew at each start, since the
  // claim's descriptor may be a new one.
  if (context != nullptr && !m_ownEntries) m_ownEntries = Tollomar::OwnEntries::ForHome(context->GetApplicationHome());
  if (m_ownEntries) {
    if (InputFd() >= 0 && input) m_ownEntries->Cover(InputFd(), *input);
    const Tollomar::UniqueFd documents(Tollomar::CurrentFileSystem()->OpenForReading(
        PathBytes(m_docSrcDir).c_str(), Tollomar::ReadOpen::Folder));
    if (documents.ok()) m_ownEntries->Cover(documents.get(), m_docSrcDir);
  }
  TellOwnEntriesTrouble(m_ownEntries.get());
  TellOwnEntriesUnfound(m_ownEntries.get());
  const int started = StartWorker();
  // The base's Stop, not this class's: only the session has to be closed. The input folder stays
  // claimed, so the next Start finds a descriptor and does not claim again.
  if (started != Tollomar::EngineResult::kDone) CBaseEngine::Stop();
  return started;
}

int CCaptureBatchEngine::RunWorkers(std::vector<WorkerThread*> workers) {
  {
    std::lock_guard<std::mutex> lock(m_workerMutex);
    // All workers are owned by m_workers before the first one starts, so a failure below can drop
    // every one of them, started or not. The lock ends with this block because a running worker
    // may need it, for instance through WakeWorker.
    for (WorkerThread* worker : workers) m_workers.emplace_back(worker);
  }
  for (WorkerThread* worker : workers) {
    if (worker->Start()) continue;
    // If the second of two workers cannot start, the first is ended as well and the result is 6.
    // The raw pointers dangle after this call, so the loop must not go on.
    EndWorkers();
    return Tollomar::EngineResult::kUnavailable;
  }
  return Tollomar::EngineResult::kDone;
}

void CCaptureBatchEngine::EndWorkers() {
  std::vector<std::unique_ptr<WorkerThread>> ended;
  {
    std::lock_guard<std::mutex> lock(m_workerMutex);
    // The slots are emptied under the lock but the workers are destroyed outside it: ending a
    // worker waits for its thread, which could itself be waiting for this mutex.
    ended.swap(m_workers);
  }
  // Reset one by one because a vector does not promise the order in which it destroys its
  // elements, and the first worker has to end first.
  for (std::unique_ptr<WorkerThread>& worker : ended) worker.reset();
}

void CCaptureBatchEngine::WakeWorker(size_t index) {
  // Held during Wake too, so that EndWorkers cannot take the worker out and destroy it meanwhile.
  // Once the slots are empty, any index is ignored.
  std::lock_guard<std::mutex> lock(m_workerMutex);
  if (index < m_workers.size()) m_workers[index]->Wake();
}

int CCaptureBatchEngine::Pause() {
  Trace("Pause");
  {
    std::lock_guard<std::mutex> lock(m_workerMutex);
    for (const std::unique_ptr<WorkerThread>& worker : m_workers) worker->Pause();
  }
  return CBaseEngine::Pause();
}

int CCaptureBatchEngine::Resume() {
  Trace("Resume");
  {
    std::lock_guard<std::mutex> lock(m_workerMutex);
    for (const std::unique_ptr<WorkerThread>& worker : m_workers) worker->Resume();
  }
  return CBaseEngine::Resume();
}

int CCaptureBatchEngine::Stop() {
  Trace("Stop");
  std::vector<WorkerThread*> workers;
  {
    std::lock_guard<std::mutex> lock(m_workerMutex);
    // Only the pointers are copied; the workers stay in their slots until EndWorkers. The calls
    // below then run without the lock, which a worker may need in order to finish.
    for (const std::unique_ptr<WorkerThread>& worker : m_workers) workers.push_back(worker.get());
  }
  // Every worker is asked before the base waits for the document in progress, so none takes up new
  // work during that wait.
  for (WorkerThread* worker : workers) worker->RequestStop();
  const int result = CBaseEngine::Stop();
  for (WorkerThread* worker : workers) worker->Stop();
  bool onWorker = false;
  for (WorkerThread* worker : workers) onWorker = onWorker || worker->IsWorkerThread();
  // When the stop runs on a worker, that thread is still inside its pass and may yet read the
  // input folder, so the claim is kept.
  if (!onWorker) ReleaseInput();
  return result;
}

bool CCaptureBatchEngine::ExistsDir(wxString path) {
  Trace("ExistsDir");
  return !path.empty() && wxDirExists(path);
}

bool CCaptureBatchEngine::RequireFolder(bool tested, const wxString& folder, int message) {
  if (!tested || ExistsDir(folder)) return true;
  Event(EVENT_ERROR, MODULE_CONFIGURATION, "", CMsg(message));
  return false;
}

bool CCaptureBatchEngine::RequireIndexFolders(const IndexEngineSettings& d) {
  const std::tuple<bool, wxString, int> folders[] = {
      {true, d.GetIdxSrcDir(), 10189},
      {true, d.GetIdxSpoolDir(), 10193},
      {true, d.GetIdxErrDir(), 10186},
      {true, d.GetIdxOutDir(), 10192},
      {d.IsBackupIndex(), d.GetIdxBkupDir(), 10188},
      {true, d.GetDocSrcDir(), 10185},
      {true, d.GetDocErrDir(), 10183},
      {true, d.GetDocOutDir(), 10184},
      {d.IsBackupEnabled(), d.GetDocBkupDir(), 10182},
  };
  bool ok = true;
  // RequireFolder stands left of && so that it runs even after an earlier failure: with two
  // folders missing, both events are raised in one start.
  for (const auto& [tested, folder, message] : folders) ok = RequireFolder(tested, folder, message) && ok;
  return ok;
}

bool CCaptureBatchEngine::KeepIndexFoldersApart(const IndexEngineSettings& d) {
  // Without a document input folder there is nothing to compare with; RequireIndexFolders is the
  // check that reports an empty path.
  if (d.GetDocSrcDir().empty()) return true;
  const std::tuple<bool, wxString, const char*> folders[] = {
      {true, d.GetIdxSrcDir(), "index/in"},     {true, d.GetIdxSpoolDir(), "index/spool"},
      {true, d.GetIdxOutDir(), "index/out"},    {true, d.GetIdxErrDir(), "index/error"},
      {d.IsBackupIndex(), d.GetIdxBkupDir(), "index/backup"},
  };
  bool ok = true;
  for (const auto& [used, folder, setting] : folders) {
    // Compared as the start compares every folder (FolderLayout).
    if (!used || folder.empty() ||
        Tollomar::FolderLayout::Compare(folder, d.GetDocSrcDir()) == Tollomar::FolderLayout::Relation::Apart)
      continue;
    Event(EVENT_ERROR, MODULE_CONFIGURATION, folder,
          wxString::Format(CaptureMessages::Text(CaptureMessages::FOLDERS_NESTED), folder, setting,
                           d.GetDocSrcDir()));
    ok = false;
  }
  return ok;
}

void CCaptureBatchEngine::SetDocumentFolders(const wxString& source, const wxString& output,
                                             const wxString& error, const wxString& backup) {
  m_docSrcDir = source;
  m_docOutDir = output;
  m_docErrDir = error;
  m_docBkupDir = backup;
  // An open descriptor would still lead to the folder configured before.
  m_source.Close();
  // Every placement, removal and set-aside of the batches goes through a
  // folder opened below one of these.
  Trees().Clear();
  for (const wxString& tree : {source, output, error, backup}) Trees().Add(tree);
  m_taskTemplate.reset(new CTaskDescriptor());
  TaskDocumentDescriptor* record = m_taskTemplate->getDocumentDescriptor();
  record->setSourcedir(source);
  record->setDestdir(output);
  record->setBackupdir(backup);
  record->setErrordir(error);
}

wxArrayString CCaptureBatchEngine::IndexFolders::Targets() const {
  wxArrayString folders;
  folders.Add(output);
  folders.Add(error);
  return folders;
}

CCaptureBatchEngine::IndexFolders CCaptureBatchEngine::TakeFolders(const IndexEngineSettings& settings) {
  // Must come before the index folders are added, because SetDocumentFolders clears all trees, not
  // just those of the documents.
  SetDocumentFolders(settings.GetDocSrcDir(), settings.GetDocOutDir(), settings.GetDocErrDir(),
                     settings.GetDocBkupDir());
  const IndexFolders folders{settings.GetIdxSrcDir(), settings.GetIdxSpoolDir(), settings.GetIdxErrDir(),
                             settings.GetIdxOutDir()};
  for (const wxString& tree :
       {folders.source, folders.spool, folders.error, folders.output, settings.GetIdxBkupDir()})
    Trees().Add(tree);
  return folders;
}

bool CCaptureBatchEngine::IsOutputSource() const {
  // Two spellings of one folder (case, a link, a trailing "/") are one
  // folder; two folders that differ only in case are two.
  const FileIdentity source = FileIdentity::Of(m_docSrcDir + "/.");
  const FileIdentity output = FileIdentity::Of(m_docOutDir + "/.");
  // Inode numbers are unique only within one file system, so the device has to match too. A path
  // that is no folder on either side gives false.
  return source.directory && output.directory && source.device == output.device &&
         source.inode == output.inode;
}

bool CCaptureBatchEngine::CutShort() {
  // The folder syncs of the end (DeferredFolderSyncs::Watch of End* and
  // RecoverBatch): a placement whose sync failed was taken back.
  const std::shared_ptr<const Tollomar::FolderSyncOutcome> syncs = Tollomar::DeferredFolderSyncs::Watched();
  // The stop is tested first and so wins as the recorded reason when a folder sync failed as well.
  // Without watched syncs only the stop counts.
  if (RoadStop().stopped())
    m_cut = Cut::Stop;
  else if (syncs != nullptr && syncs->Failed())
    m_cut = Cut::NotOnDisk;
  else
    return false;
  return true;
}

bool CCaptureBatchEngine::IsStopping() {
  if (IsStopRequested() || GetStatus() == STATUS_STOPPED) return true;
  TollomarCore* core = GetCore();
  return core != nullptr && core->GetStatus() == TollomarCore::STATUS_STOPPED;
}

bool CCaptureBatchEngine::CheckPath(wxString base, wxString offset) {
  Trace("CheckPath");
  return Tollomar::MakeOffsetLevels(Tollomar::PlacementRoot::Of(base), offset, [this](int severity, const wxString& file, const wxString& message) {
    Event(severity, MODULE_BASIS_APPLICATION, file, message);
    // A level that is a link (or no folder) is no folder of the tree:
    // that reason is told too.
    Tollomar::TreeFolder level;
    // Messages below an error start as Opened, so the test that follows adds no second report for
    // them.
    const Tollomar::TreeFolder::Status status =
        severity == EVENT_ERROR ? Trees().OpenFolder(file, &level) : Tollomar::TreeFolder::Status::Opened;
    if (status == Tollomar::TreeFolder::Status::Replaced || status == Tollomar::TreeFolder::Status::Outside)
      ReportFolderNotPlaced(file, status);
  });
}

std::set<wxString> CCaptureBatchEngine::BatchLevels(ICaptureBatch* batch) const {
  std::set<wxString> levels;
  if (!m_taskTemplate) return levels;
  for (int i = 0; i < batch->GetDocumentCount(); ++i) {
    // A fresh copy for each document, so that working out one path leaves the template as
    // SetDocumentFolders made it.
    CTaskDescriptor task(m_taskTemplate.get());
    task.processFile(batch->GetCaptureDocument(i)->GetPath());
    const TaskDocumentDescriptor* record = task.getDocumentDescriptor();
    if (record->isPathRefused()) continue;
    // "/B7/Images/": out/B7 and out/B7/Images; never out itself.
    const wxString offset = record->getPathoffset();
    // The search starts at 1 to pass over the leading "/". In "/B7/Images/" it stops at 3 and 10,
    // which gives "/B7" and "/B7/Images"; a last part without a closing "/" would give no level.
    for (size_t at = offset.find('/', 1); at != wxString::npos; at = offset.find('/', at + 1)) {
      // In "/B7//x/" the "/" at 4 follows another one; taking it would add "/B7/", a second
      // spelling of a level already in the set.
      if (offset[at - 1] == '/') continue;
      for (const wxString& base : {m_docOutDir, m_docErrDir, m_docBkupDir})
        if (!base.empty()) levels.insert(base + offset.Left(at));
    }
  }
  return levels;
}

void CCaptureBatchEngine::RemoveMadeLevels(ICaptureBatch* batch) {
  std::set<wxString> before;
  // The swap uses the snapshot up: it has to be taken anew for each batch, or levels that stood
  // before would count as made by it.
  before.swap(m_levelsBefore);
  // Deepest first, each while empty; what stood before the batch stays.
  const std::set<wxString> levels = BatchLevels(batch);
  // A folder's path is a prefix of its children's and sorts before them, so walking backwards
  // reaches "out/B7/Images" before "out/B7", which can be empty only once its child is gone.
  for (auto level = levels.rbegin(); level != levels.rend(); ++level) {
    if (before.count(*level) != 0) continue;
    Tollomar::TreeFolder parent;
    std::string name;
    // The level is removed by name from its opened parent. A parent that does not open as a folder
    // of the trees leaves the level where it is, without an event.
    if (Trees().OpenFolderOf(*level, &parent, &name) == Tollomar::TreeFolder::Status::Opened)
      parent.RemoveFolder(name);
  }
}
