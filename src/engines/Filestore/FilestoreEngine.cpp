// The hot-folder engine's life cycle, folder rules, folder helpers and
// running markers.
#include "engines/Filestore/FilestoreEngine.h"

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>
#include <wx/filefn.h>
#include <wx/filename.h>

#include <algorithm>
#include <string>
#include <thread>

#include "config/entities/CConfiguration.h"
#include "config/entities/CFilestoreProperties.h"
#include "config/entities/OperationMode.h"
#include "config/entities/SideFileValues.h"
#include "core/ApplicationContext.h"
#include "core/CMsg.h"
#include "core/TollomarCore.h"
#include "engines/Filestore/FilestoreMessages.h"
#include "engines/Filestore/FilestoreWorkerThread.h"
#include "engines/Filestore/RunningMarker.h"
#include "engines/base/CEngineFactory.h"
#include "engines/base/EngineMessages.h"
#include "engines/base/EngineResult.h"
#include "engines/base/common/FolderCheck.h"
#include "engines/base/common/InputClaim.h"
#include "engines/base/common/TreeFiles.h"
#include "engines/base/entities/SignResultDescriptor.h"
#include "logging/ILogTarget.h"
#include "util/BeneathPath.h"
#include "util/ExactInteger.h"
#include "util/FileSystem.h"
#include "util/FolderEntry.h"
#include "util/Limits.h"
#include "util/Logging.h"
#include "util/OpenedFile.h"
#include "util/OwnEntries.h"
#include "util/Prng.h"
#include "util/UniqueFd.h"

log4cxx::LoggerPtr FilestoreEngine::logger = Tollomar::GetClassLogger("FileStoreEngine");

namespace {

CEngineFactory::Registration registration(Tollomar::Configuration::OperationMode::kFilestore,
                                          [] { return new FilestoreEngine(); });

const char kRunningIn[] = ".running.in";
const char kRunningOut[] = ".running.out";

// `root` is the input root itself or lies inside its tree. Folders that
// cannot be resolved (missing; already reported) compare by their text.
bool SameOrInside(const wxString& root, const wxString& rootCanonical, const wxString& input,
                  const wxString& inputCanonical) {
  if (rootCanonical.empty() || inputCanonical.empty()) return root == input;
  return Tollomar::RelativeBelow(inputCanonical, rootCanonical, nullptr);
}

bool SameFolder(const wxString& a, const wxString& aCanonical, const wxString& b,
                const wxString& bCanonical) {
  if (aCanonical.empty() || bCanonical.empty()) return a == b;
  return aCanonical == bCanonical;
}

// The folder of a root: the claim's descriptor when there is one, else
// opened by its configured path (which may pass through links).
Tollomar::UniqueFd OpenRoot(int claimed, const wxString& path) {
  if (claimed >= 0) return Tollomar::UniqueFd(fcntl(claimed, F_DUPFD_CLOEXEC, 0));
  return Tollomar::UniqueFd(
      Tollomar::CurrentFileSystem()->OpenForReading(PathBytes(path).c_str(), Tollomar::ReadOpen::Folder));
}

// The root folder of a tree for a running marker, held as a TreeFolder
// (opened through a tree of the root alone, with the engine's own files):
// the claimed folder when there is a claim (`claimed`), and false when
// the root's path no longer leads to it.
bool OpenMarkerRoot(const wxString& root, int claimed, std::shared_ptr<const Tollomar::ServiceFiles> own,
                    Tollomar::TreeFolder* opened) {
  Tollomar::PlacementTrees tree;
  tree.Add(root);
  tree.SetServiceFiles(std::move(own));
  const FileIdentity expected = claimed >= 0 ? FileIdentity::OfFd(claimed) : FileIdentity();
  return tree.OpenFolder(root, opened, false, expected) == Tollomar::TreeFolder::Status::Opened;
}

// The name a removal name was made for, through removal names of removal
// names (a start cut short while it removed one).
std::string FirstName(std::string name) {
  while (Tollomar::OpenedFile::IsRemovalName(name.c_str())) name = Tollomar::OpenedFile::OriginalName(name);
  return name;
}

}  // namespace

FilestoreEngine::FilestoreEngine()
    : m_blocks([this](int severity, int module, const wxString& file, const wxString& message) {
        Event(severity, module, file, message);
      }),
      m_notices([this](const wxString& file, const wxString& message) {
        Event(EVENT_WARNING, MODULE_SIGNATURE, file, message);
      }) {
  TOL_TRACE_ENTER(logger, "FilestoreEngine::ctor");
  m_notices.OnDisplaced([this](const wxString& hidden) { PlaceDisplaced(hidden); });
  prng_seed_time();
}

FilestoreEngine::~FilestoreEngine() {
  TOL_TRACE_ENTER(logger, "FilestoreEngine::dtor");
  std::unique_ptr<FilestoreWorkerThread> worker;
  {
    std::lock_guard<std::mutex> lock(m_workerMutex);
    worker.swap(m_worker);
  }
  worker.reset();
}

// --- Life cycle -----------------------------------------------------------------------

int FilestoreEngine::Initialize(TollomarCore* core) {
  TOL_TRACE_ENTER(logger, "FilestoreEngine::Initialize");
  const int result = CBaseEngine::Initialize(core);
  const Tollomar::Configuration::CConfiguration* config = GetConfiguration();
  m_properties = config != nullptr ? config->GetFilestoreProperties() : nullptr;
  if (m_properties == nullptr) return Tollomar::EngineResult::kUnavailable;
  if (RefuseReviewSampling(m_properties->IsReviewEnabled())) return Tollomar::EngineResult::kNotReady;
  if (!CheckPaths()) {
    Event(EVENT_ERROR, MODULE_CONFIGURATION, "", CMsg(10094));
    return Tollomar::EngineResult::kNotReady;
  }
  return ClaimInputTree() ? result : Tollomar::EngineResult::kNotReady;
}

bool FilestoreEngine::ClaimInputTree() {
  return ClaimInputFolder(m_rootLock, m_properties->GetInputdir(), GetCore(),
                          [this](int severity, const wxString& file, const wxString& message) {
                            Event(severity, MODULE_CONFIGURATION, file, message);
                          });
}

int FilestoreEngine::Sign(wxString, SignResultDescriptor* result) {
  if (result != nullptr) result->SetSigResult(SignResultDescriptor::SIGRESULT_FAILED);
  return Tollomar::EngineResult::kUnavailable;
}

int FilestoreEngine::Cleanup() {
  DeleteRunning();
  return CBaseEngine::Cleanup();
}

int FilestoreEngine::Start() { return CBaseEngine::Start(); }

int FilestoreEngine::Start(bool pinGiven) { return CBaseEngine::Start(pinGiven); }

int FilestoreEngine::Start(bool pinGiven, wxString pin) {
  TOL_TRACE_ENTER(logger, "FilestoreEngine::Start");
  // A start after a stop claims the tree again.
  if (m_properties != nullptr && InputRootFd() < 0 && !ClaimInputTree())
    return Tollomar::EngineResult::kNotReady;
  const int result = CBaseEngine::Start(pinGiven, pin);
  if (result != Tollomar::EngineResult::kDone) return result;
  TrackOwnEntries();
  WarnAboutTans();
  return StartWorker();
}

void FilestoreEngine::PrepareTrees() {
  if (m_properties == nullptr) return;
  Trees().Clear();
  Trees().Add(m_properties->GetOutputdir());
  Trees().Add(m_properties->GetErrordir());
  if (m_properties->IsBackupDocuments()) Trees().Add(m_properties->GetBackupdir());
  if (m_properties->IsUseMetafile()) Trees().Add(m_properties->GetMetaFileOutdir());
}

void FilestoreEngine::PrepareRun() {
  if (m_properties == nullptr) return;
  m_inputDir = m_properties->GetInputdir();
  m_inputRootBytes = PathBytes(m_inputDir);
  m_outputDir = m_properties->GetOutputdir();
  m_backupDir = m_properties->GetBackupdir();
  m_errorDir = m_properties->GetErrordir();
  m_ledger.SetTrees(&Trees());
  SetPlacementLedger(&m_ledger);
  // Beside the remote work in the service home's state folder, which a
  // reboot keeps.
  m_earlierFolder.clear();
  const wxString remote = GetWorkDirectory(true);
  if (!remote.empty()) {
    const wxString folder = Tollomar::FolderOf(remote) + "/hotfolder";
    if (Tollomar::FolderEntry::Of(folder).MakeFolder(0700) == 0) m_earlierFolder = folder;
  }
  if (m_earlierFolder.empty())
    LOG4CXX_WARN(logger, "No state folder in the service home: earlier results set aside are not recorded, and "
                         "a kill leaves them under their dated names");
  PutBackEarlierFiles();
}

int FilestoreEngine::StartWorker() {
  std::unique_ptr<FilestoreWorkerThread> previous;
  {
    std::lock_guard<std::mutex> lock(m_workerMutex);
    previous.swap(m_worker);
  }
  // Stopped and its thread ended before anything it uses changes: one
  // worker at a time.
  previous.reset();
  PrepareRun();
  if (m_properties == nullptr) return Tollomar::EngineResult::kDone;
  const int workers = SigningWorkers();
  SetParallelRoads(workers > 1);
  // Before the first pass: the documents a previous run left waiting.
  LoadWaitingDocuments();
  FilestoreWorkerThread* worker = new FilestoreWorkerThread(
      this, m_properties->GetInputdir(), m_properties->IsRecursiveSearch(), m_properties->GetPriority(), m_properties->GetBatchsize(), workers);
  {
    std::lock_guard<std::mutex> lock(m_workerMutex);
    m_worker.reset(worker);
  }
  worker->Start();
  return Tollomar::EngineResult::kDone;
}

int FilestoreEngine::SigningWorkers() {
  if (m_properties == nullptr || m_properties->IsReviewEnabled() || IsUseRemoteSign() || HasDocumentLimit() ||
      !SessionKeyIsShareable())
    return 1;
  // One thread per core, at most eight unless the setting asks for more.
  const int cores = static_cast<int>(std::thread::hardware_concurrency());
  int workers = std::min(Tollomar::Limits::kDefaultSigningWorkers, cores);
  workers = workers < 1 ? 1 : workers;
  if (const char* setting = getenv("TOLLOMAR_SIGNING_WORKERS")) {
    long long value = 0;
    if (Tollomar::ParseExactInRange(setting, 1, Tollomar::Limits::kMaxSigningWorkers, &value))
      workers = static_cast<int>(value);
    else
      Event(EVENT_WARNING, MODULE_CONFIGURATION, "",
            wxString::Format(FilestoreMessages::Text(FilestoreMessages::SIGNING_WORKERS_IGNORED),
                             wxString::FromUTF8(setting), workers));
  }
  LOG4CXX_DEBUG(logger, "Signing workers: " << workers);
  return workers;
}

int FilestoreEngine::Pause() {
  {
    std::lock_guard<std::mutex> lock(m_workerMutex);
    if (m_worker) m_worker->Pause();
  }
  return CBaseEngine::Pause();
}

int FilestoreEngine::Resume() {
  {
    std::lock_guard<std::mutex> lock(m_workerMutex);
    if (m_worker) m_worker->Resume();
  }
  return CBaseEngine::Resume();
}

int FilestoreEngine::Stop() {
  TOL_TRACE_ENTER(logger, "FilestoreEngine::Stop");
  FilestoreWorkerThread* worker = nullptr;
  {
    std::lock_guard<std::mutex> lock(m_workerMutex);
    worker = m_worker.get();
  }
  // The worker leaves its pass after the document in progress; the base
  // cuts the road's waits short and closes the session once the road is
  // done (from the worker itself it only marks the engine stopped).
  if (worker != nullptr) worker->RequestStop();
  const int result = CBaseEngine::Stop();
  // The document in progress is stored or left in place before Stop
  // returns.
  if (worker != nullptr) worker->Stop();
  // A stopped instance leaves the tree to others; its worker, which walks
  // from the claim's descriptor, has ended (unless this is the worker).
  if (worker == nullptr || !worker->IsWorkerThread()) m_rootLock.Release();
  return result;
}

wxString FilestoreEngine::GetName() { return CMsg(10175); }

// --- Folder rules ---------------------------------------------------------------------

bool FilestoreEngine::CheckPaths() {
  TOL_TRACE_ENTER(logger, "FilestoreEngine::CheckPaths");
  if (m_properties == nullptr) return false;
  const wxString input = m_properties->GetInputdir();
  const wxString output = m_properties->GetOutputdir();
  const wxString error = m_properties->GetErrordir();
  const wxString backup = m_properties->GetBackupdir();
  const bool backups = m_properties->IsBackupDocuments();
  bool ok = true;
  auto broken = [&](int id) {
    Event(EVENT_ERROR, MODULE_CONFIGURATION, "", CMsg(id));
    ok = false;
  };
  // The event names the folder and why it cannot be used.
  auto usable = [&](const wxString& folder, int missingId) {
    const Tollomar::FolderProblem problem = Tollomar::CheckFolder(folder.fn_str());
    if (problem == Tollomar::FolderProblem::None) return;
    const wxString text =
        problem == Tollomar::FolderProblem::Missing ? wxString(CMsg(missingId))
        : problem == Tollomar::FolderProblem::NotAFolder
            ? wxString::Format(EngineMessages::Text(EngineMessages::NOT_A_FOLDER), folder)
            : wxString::Format(EngineMessages::Text(EngineMessages::FOLDER_NOT_ACCESSIBLE), folder);
    Event(EVENT_ERROR, MODULE_CONFIGURATION, folder, text);
    ok = false;
  };
  usable(input, 10173);
  usable(output, 10174);
  usable(error, 10172);
  if (backups) usable(backup, 10168);

  // Compared as the folders they are: another spelling, a link or a ".."
  // must not make the input tree hold an output root.
  using Tollomar::Configuration::SideFileValues;
  const wxString in = SideFileValues::CanonicalPath(input);
  const wxString out = SideFileValues::CanonicalPath(output);
  const wxString err = SideFileValues::CanonicalPath(error);
  const wxString bak = SideFileValues::CanonicalPath(backup);
  if (SameOrInside(output, out, input, in)) broken(10408);
  if (SameOrInside(error, err, input, in)) broken(10409);
  if (backups && SameOrInside(backup, bak, input, in)) broken(10410);
  if (SameFolder(output, out, error, err)) broken(10411);
  if (backups && SameFolder(output, out, backup, bak)) broken(10412);
  return ok;
}

bool FilestoreEngine::CheckPath(wxString base, wxString offset) {
  // Signing threads make the same folders at the same time.
  std::lock_guard<std::recursive_mutex> lock(m_sharedMutex);
  return Tollomar::MakeOffsetLevels(Tollomar::PlacementRoot::Of(base), offset, [this](int severity, const wxString& file, const wxString& message) {
    Event(severity, MODULE_BASIS_APPLICATION, file, message);
  });
}

// --- Running markers --------------------------------------------------------------------

void FilestoreEngine::CreateRunning() {
  if (m_properties == nullptr) return;
  Tollomar::TreeFolder in, out;
  RunningMarker makeIn(kRunningIn), makeOut(kRunningOut);
  if (!m_runningIn.exists && OpenMarkerRoot(m_properties->GetInputdir(), InputRootFd(), OwnFiles(), &in))
    makeIn.Begin(&in, m_ownEntries.get());
  if (!m_runningOut.exists && OpenMarkerRoot(m_properties->GetOutputdir(), -1, OwnFiles(), &out))
    makeOut.Begin(&out, m_ownEntries.get());
  const bool synced = m_ownEntries && m_ownEntries->Sync();
  if (makeIn.begun()) m_runningIn = makeIn.End(m_ownEntries.get(), synced);
  if (makeOut.begun()) m_runningOut = makeOut.End(m_ownEntries.get(), synced);
  if (!synced) TellOwnEntriesTrouble(m_ownEntries.get());
}

void FilestoreEngine::DeleteRunning() {
  if (m_properties == nullptr) return;
  const Tollomar::UniqueFd in(OpenRoot(InputRootFd(), m_properties->GetInputdir()));
  const Tollomar::UniqueFd out(OpenRoot(-1, m_properties->GetOutputdir()));
  if (in.ok()) RunningMarker::Remove(in.get(), kRunningIn, &m_runningIn, m_ownEntries.get(), *OwnFiles());
  if (out.ok()) RunningMarker::Remove(out.get(), kRunningOut, &m_runningOut, m_ownEntries.get(), *OwnFiles());
}

void FilestoreEngine::TrackOwnEntries() {
  const ApplicationContext* context = GetCore() != nullptr ? GetCore()->GetAppContext() : nullptr;
  if (context != nullptr && !m_ownEntries) m_ownEntries = Tollomar::OwnEntries::ForHome(context->GetApplicationHome());
  if (m_properties == nullptr) return;
  const Tollomar::UniqueFd in(OpenRoot(InputRootFd(), m_properties->GetInputdir()));
  const Tollomar::UniqueFd out(OpenRoot(-1, m_properties->GetOutputdir()));
  if (m_ownEntries) {
    if (in.ok()) m_ownEntries->Cover(in.get(), m_properties->GetInputdir());
    if (out.ok()) m_ownEntries->Cover(out.get(), m_properties->GetOutputdir());
  }
  TellOwnEntriesTrouble(m_ownEntries.get());
  TellOwnEntriesUnfound(m_ownEntries.get());
  std::lock_guard<std::recursive_mutex> lock(m_sharedMutex);
  if (m_markersUp) return;
  // What an earlier run left under removal names, in either tree: a
  // marker's goes; a document's is the scan's, which puts it back or, when
  // a newer file took its name meanwhile, places it. Lines of names gone
  // are dropped.
  const auto settle = [this](int folderFd, const std::string& folder, const std::string& name) {
    if (!Tollomar::OpenedFile::IsRemovalName(name.c_str())) return;
    const std::string original = FirstName(name);
    if (!folder.empty() || (original != kRunningIn && original != kRunningOut)) return;
    Tollomar::OpenedFile marker;
    if (marker.Open(folderFd, "", name, FileIdentity(), false, *OwnFiles()) ==
            Tollomar::OpenedFile::OpenResult::Opened &&
        marker.Remove() == Tollomar::OpenedFile::Outcome::Done)
      return;
    LOG4CXX_WARN(logger, "A running marker an earlier run was removing stays under its hidden name");
  };
  if (m_ownEntries) {
    if (in.ok()) m_ownEntries->Settle(in.get(), settle);
    if (out.ok()) m_ownEntries->Settle(out.get(), settle);
  }
  // Markers of a run killed while they stood go; the next batch makes its
  // own. One of the same name that the service did not make stays, told.
  if (in.ok() && !m_runningIn.exists && Tollomar::OwnEntries::Holding(in.get(), kRunningIn))
    m_runningIn = FileIdentity::At(in.get(), kRunningIn);
  if (out.ok() && !m_runningOut.exists && Tollomar::OwnEntries::Holding(out.get(), kRunningOut))
    m_runningOut = FileIdentity::At(out.get(), kRunningOut);
  const auto foreign = [](int folder, const char* name, const FileIdentity& ours) {
    if (folder >= 0 && !ours.exists && FileIdentity::At(folder, name).exists)
      LOG4CXX_WARN(logger, "A file named " << name << " that the service did not make (or does not know) is left "
                                                   "alone; remove it if no other instance works in this tree");
  };
  foreign(in.get(), kRunningIn, m_runningIn);
  foreign(out.get(), kRunningOut, m_runningOut);
  DeleteRunning();
}
