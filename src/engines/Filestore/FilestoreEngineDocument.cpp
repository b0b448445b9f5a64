// The road of one hot-folder document: opening it, review sampling, task,
// output sub-path, metafile, backup, signing, and storing or rejecting;
// the batch events; the recognition of a result stored before a restart.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <wx/filename.h>

#include <memory>

#include "config/entities/CDocTypeDscr.h"
#include "config/entities/CFilestoreProperties.h"
#include "core/CFMsg.h"
#include "core/CMsg.h"
#include "core/TollomarCore.h"
#include "engines/Filestore/FilestoreEngine.h"
#include "engines/Filestore/FilestoreMessages.h"
#include "engines/base/CDocumentApi.h"
#include "engines/base/EngineMessages.h"
#include "engines/base/EngineResult.h"
#include "engines/base/common/ReviewOpenFlags.h"
#include "engines/base/entities/CRemoteSignTaskDescriptor.h"
#include "engines/base/entities/CTaskDescriptor.h"
#include "engines/base/entities/SignResultDescriptor.h"
#include "engines/base/entities/TaskDocumentDescriptor.h"
#include "logging/ILogTarget.h"
#include "logging/LogTargetWriter.h"
#include "ostrelapi/core/CDetachedVerificationResult.h"
#include "ostrelapi/core/CVerificationDescriptor.h"
#include "ostrelapi/core/CVerificationResult.h"
#include "util/AtomicFile.h"
#include "util/BeneathPath.h"
#include "util/EarlierFiles.h"
#include "util/FileSync.h"
#include "util/FileSystem.h"
#include "util/Logging.h"
#include "util/Prng.h"
#include "util/TreeFolder.h"
#include "util/UniqueFd.h"

namespace {

// A private copy up to this size begins its sync as soon as it is made (a
// larger one is synced right before it is placed: a stop need not wait).
constexpr off_t kCopySyncedAhead = 4 * 1024 * 1024;

wxString TanReason(int nextStep) {
  return FilestoreMessages::Text(nextStep == SignResultDescriptor::NEXT_STEP_TAN_REJECTED
                                     ? FilestoreMessages::WAITING_TAN_REJECTED
                                     : FilestoreMessages::WAITING_FOR_TAN);
}

}  // namespace

int FilestoreEngine::SignDocument(wxString document, wxString batch, int batchSize, int batchIndex,
                                  int& signingResult, bool& reviewed) {
  TOL_TRACE_ENTER(logger, "FilestoreEngine::SignDocument");
  signingResult = SignResultDescriptor::SIGRESULT_FAILED;
  if (GetStatus() != STATUS_RUNNING || IsStopRequested() || m_properties == nullptr)
    return DOCUMENT_NOT_RUNNING;
  reviewed = false;
  // A work folder replaced at its path takes no document: each stays for
  // a later pass.
  if (!WorkFolderInPlace()) return DOCUMENT_NOT_RUNNING;

  // Gone, replaced, a link, still being written, or not ours to write:
  // left for a later pass. One of the service's own files is never
  // opened: told once (by what it is), kept out while it stays.
  Tollomar::OpenedFile opened;
  const Tollomar::OpenedFile::OpenResult open = OpenDocument(document, &opened);
  if (open == Tollomar::OpenedFile::OpenResult::Own) {
    signingResult = SignResultDescriptor::SIGRESULT_NOT_PROCESSED;
    const FileIdentity file = FileIdentity::Of(document);
    bool first;
    {
      std::lock_guard<std::recursive_mutex> lock(m_sharedMutex);
      first = m_ownTold.FirstTime(document, file, [](const FileIdentity& told, const FileIdentity& now) {
        return told.SameFile(now);
      });
    }
    if (first) Event(EVENT_ERROR, MODULE_SIGNATURE, document, EngineMessages::Text(EngineMessages::OWN_FILE));
    KeepOut(document);
    return DOCUMENT_HANDLED;
  }
  if (open != Tollomar::OpenedFile::OpenResult::Opened) {
    signingResult = SignResultDescriptor::SIGRESULT_NOT_PROCESSED;
    Event(EVENT_INFO, MODULE_SIGNATURE, document, CMsg(10166));
    return DOCUMENT_HANDLED;
  }
  // A file told as one of the service's own stays out while it stays at
  // this name, though its own name went meanwhile (a rolled log removed
  // while a link to it lies here).
  {
    std::lock_guard<std::recursive_mutex> lock(m_sharedMutex);
    if (m_ownTold.Told(document, opened.identity(), [](const FileIdentity& told, const FileIdentity& now) {
          return told.SameFile(now);
        })) {
      signingResult = SignResultDescriptor::SIGRESULT_NOT_PROCESSED;
      KeepOut(document);
      return DOCUMENT_HANDLED;
    }
  }

  if (m_properties->IsReviewEnabled() && !ReviewDocument(document, batch, batchSize, batchIndex, reviewed)) {
    // A stop while the review waited is no refusal by the operator.
    const bool stopping = IsStopRequested() || GetStatus() != STATUS_RUNNING ||
                          (GetCore() != nullptr && GetCore()->GetStatus() == TollomarCore::STATUS_STOPPED);
    if (stopping) return DOCUMENT_NOT_RUNNING;
    AbortSession();
    return DOCUMENT_REFUSED_BY_OPERATOR;
  }

  return TakeDocument(document, opened, signingResult, nullptr);
}

int FilestoreEngine::TakeDocument(const wxString& document, Tollomar::OpenedFile& opened, int& signingResult,
                                  const PendingDocument* waiting) {
  std::unique_ptr<CTaskDescriptor> task(PrepareTaskDescriptor());
  task->processFile(document);
  TaskDocumentDescriptor* record = task->getDocumentDescriptor();
  if (m_properties->IsUseMetafile() &&
      m_properties->GetMetaFileExt().CmpNoCase(record->getExtension()) == 0) {
    signingResult = SignResultDescriptor::SIGRESULT_NOT_PROCESSED;
    return DOCUMENT_HANDLED;
  }
  if (record->isPathRefused()) {
    // Nowhere to put it; not tried again while it stays as it is.
    Event(EVENT_ERROR, MODULE_SIGNATURE, document, FilestoreMessages::Text(FilestoreMessages::NAME_REFUSED));
    KeepOut(document);
    return DOCUMENT_FAILED;
  }
  record->setEnvelopedSigfileExt(m_properties->GetPKCS7EmbeddedExt());
  record->setDetachedSigfileExt(m_properties->GetPKCS7DetachedExt());
  // Every reader of the document reads the file opened here, held by the
  // task (never its name again), or a private copy made from it when no
  // lease keeps a writer's mapping from changing its bytes unseen. Such a
  // copy is also what is placed, synced first (PlaceDocumentIn): a signed
  // PDF's copy is only read.
  const bool ownCopy = !opened.leased();
  Tollomar::HeldFile content;
  const wxString copy =
      ownCopy ? MakePrivateCopy(opened.fd(), record->getFilename(), &content, /*synced=*/false) : wxString();
  if (!ownCopy) content = Tollomar::HeldFile::Of(opened.fd());
  if (!content.ok() && (RoadStop().stopped() || !WorkFolderInPlace())) return Interrupted(document);
  if (!content.ok()) {
    signingResult = SignResultDescriptor::SIGRESULT_NOT_PROCESSED;
    Event(EVENT_INFO, MODULE_SIGNATURE, document, CMsg(10166));
    return DOCUMENT_HANDLED;
  }
  record->setContent(content);
  // The copy is placed only once on disk. One placed as it is (beside its
  // detached signature) goes there while it is signed; others (a PDF's
  // copy is only read) are synced only if they are placed after all.
  Tollomar::FileSync copySync(ownCopy ? content.fd() : -1);
  struct stat made {};
  if (ownCopy && record->getFiletype() == TaskDocumentDescriptor::FILETYPE_OTHER &&
      fstat(content.fd(), &made) == 0 && made.st_size <= kCopySyncedAhead)
    copySync.Start();

  // Inside a batch the markers stand from its first document to its end.
  {
    std::lock_guard<std::recursive_mutex> lock(m_sharedMutex);
    if (!m_markersUp) CreateRunning();
    m_markersUp = m_batchOpen;
  }
  const int result = SignDocumentTask(task.get(), opened, ownCopy ? copy : wxString(),
                                      ownCopy ? &copySync : nullptr, signingResult, waiting);
  {
    std::lock_guard<std::recursive_mutex> lock(m_sharedMutex);
    if (!m_markersUp) DeleteRunning();
  }
  // Unless it was placed (looked at first: a removal locks the work
  // folder that the other workers create their files in).
  if (!copy.empty() && FileIdentity::At(AT_FDCWD, PathBytes(copy).c_str()).exists)
    Work().Remove(copy);
  return result;
}

Tollomar::OpenedFile::OpenResult FilestoreEngine::OpenDocument(const wxString& document,
                                                               Tollomar::OpenedFile* opened) {
  using OpenResult = Tollomar::OpenedFile::OpenResult;
  std::string relative;
  if (!Tollomar::RelativeBelow(m_inputRootBytes, PathBytes(document), &relative)) return OpenResult::Gone;
  const std::string::size_type slash = relative.rfind('/');
  const std::string folder = slash == std::string::npos ? std::string() : relative.substr(0, slash);
  const std::string name = slash == std::string::npos ? relative : relative.substr(slash + 1);
  auto listed = m_listed.find(document);
  const FileIdentity expected = listed != m_listed.end() ? listed->second : FileIdentity();
  const OpenResult result = opened->Open(InputRootFd(), folder, name, expected, true, *OwnFiles());
  if (result != OpenResult::Opened) return result;
  // As before: a file the service may not read and write counts as locked.
  return faccessat(opened->folderFd(), name.c_str(), R_OK | W_OK, AT_EACCESS) == 0 ? OpenResult::Opened
                                                                                   : OpenResult::Failed;
}

bool FilestoreEngine::OpenInput(const wxString& path, Tollomar::OpenedFile* opened) const {
  std::string relative;
  if (!Tollomar::RelativeBelow(m_inputRootBytes, PathBytes(path), &relative)) return false;
  const std::string::size_type slash = relative.rfind('/');
  const std::string folder = slash == std::string::npos ? std::string() : relative.substr(0, slash);
  const std::string name = slash == std::string::npos ? relative : relative.substr(slash + 1);
  return opened->Open(InputRootFd(), folder, name, FileIdentity(), false, *OwnFiles()) ==
         Tollomar::OpenedFile::OpenResult::Opened;
}

bool FilestoreEngine::PlacedSignedOutput(CTaskDescriptor* task, Tollomar::TreeFolder* folder) const {
  const TaskDocumentDescriptor* record = task->getDocumentDescriptor();
  wxArrayString destinations;
  destinations.Add(record->getDestfile());
  // An image may become "<name>.pdf" on the road.
  if (record->getFiletype() == TaskDocumentDescriptor::FILETYPE_IMAGE) destinations.Add(record->getDestfile() + ".pdf");
  const wxString extensions[] = {record->getDetachedSigfileExt(), record->getEnvelopedSigfileExt(),
                                 record->getTimestampExt(), record->getDigestSigfileExt()};
  for (const wxString& destination : destinations) {
    if (destination.empty()) continue;
    if (m_ledger.PlacedByAttempt(destination, folder)) return true;
    for (const wxString& extension : extensions)
      if (!extension.empty() && m_ledger.PlacedByAttempt(destination + "." + extension, folder)) return true;
  }
  return false;
}

int FilestoreEngine::SignDocumentTask(CTaskDescriptor* task, Tollomar::OpenedFile& document,
                                      const wxString& ownCopy, Tollomar::FileSync* copySync,
                                      int& signingResult, const PendingDocument* waiting) {
  TaskDocumentDescriptor* record = task->getDocumentDescriptor();
  const wxString source = record->getSourcefile();
  // A document that could be placed nowhere before is tried again
  // silently: its failure was told once.
  const bool repeat = IsStuck(source, document.identity());
  if (repeat) MuteEventsOfThisThread(true);
  const bool levels = CheckPath(m_outputDir, record->getPathoffset());
  if (!levels) {
    // Its output folder cannot be had (a link in its place, say): it stays
    // where it is, told once until it changes.
    Event(EVENT_ERROR, MODULE_SIGNATURE, source, CMsg(10361));
    std::lock_guard<std::recursive_mutex> lock(m_sharedMutex);
    m_stuck.Note(source, document.identity());
  }
  if (repeat) MuteEventsOfThisThread(false);
  if (!levels) return DOCUMENT_HANDLED;
  m_ledger.BeginAttempt(source);
  // The folder syncs of what this document places: its success is told,
  // and its source removed, only once they succeeded.
  const Tollomar::DeferredFolderSyncs::Watch placements;

  const int stored = FindStoredResult(task);
  // The look for a stored result was cut short: nothing of it is known.
  if (stored == 0 && RoadStop().stopped()) return Interrupted(source);
  if (stored != 0) {
    // The previous run placed the result and stopped before it removed
    // the source: finish that instead of signing a second time.
    Event(EVENT_INFO, MODULE_POSTPROCESSING, source,
          FilestoreMessages::Text(FilestoreMessages::ALREADY_STORED));
    SyncStoredResult(task);
    const Outcome removed = RemoveDocument(document, source);
    if (removed == Outcome::Stuck) ReportKept(source);
    if (removed == Outcome::Stored || removed == Outcome::Stuck) FinishInput(task, false);
    if (waiting != nullptr) ForgetWaiting(source);
    signingResult = stored;
    return DOCUMENT_HANDLED;
  }

  if (repeat) MuteEventsOfThisThread(true);
  Attempt attempt;
  attempt.engine = this;
  attempt.current = &document;
  attempt.task = task;
  attempt.ownCopy = ownCopy;
  attempt.copySync = copySync;
  Attempt* outer = AttemptOfThisThread();
  AttemptOfThisThread() = &attempt;
  const int result = RunAttempt(task, document, signingResult, waiting);
  // Whatever became of it: the earlier files are dropped behind its new
  // result or back.
  SettleEarlier();
  AttemptOfThisThread() = outer;
  if (repeat) MuteEventsOfThisThread(false);
  if (attempt.signedPending)
    TellSigned(attempt.signedFile, attempt.signedMessage, placements.outcome(), attempt.sourceMoved);
  return result;
}

int FilestoreEngine::RunAttempt(CTaskDescriptor* task, Tollomar::OpenedFile& document, int& signingResult,
                                const PendingDocument* waiting) {
  TaskDocumentDescriptor* record = task->getDocumentDescriptor();
  const wxString source = record->getSourcefile();
  // A converted image's place in the error tree, before the road renames
  // the task after its PDF.
  const wxString imageErrorFile = record->getErrorfile();
  if (m_properties->IsUseMetafile()) ProcessMetaData(task);
  if (!SetAsideEarlier(task, document)) {
    // Its place cannot be cleared safely: it stays, told once.
    Event(EVENT_ERROR, MODULE_POSTPROCESSING, source,
          FilestoreMessages::Text(FilestoreMessages::EARLIER_NOT_SET_ASIDE));
    std::lock_guard<std::recursive_mutex> lock(m_sharedMutex);
    m_stuck.Note(source, document.identity());
    signingResult = SignResultDescriptor::SIGRESULT_FAILED;
    return DOCUMENT_FAILED;
  }
  // Every step that may place the result backs the document up: a step
  // that ends waiting puts an earlier backup back.
  Backup(task, document);

  CRemoteSignTaskDescriptor remoteTask;
  if (waiting != nullptr) ResumeRemoteTask(*waiting, &remoteTask);
  SignResultDescriptor result;
  const bool remote = waiting != nullptr || (GetCore() != nullptr && GetCore()->IsUseRemoteSign());
  const int value = remote ? SignRemote(task, &remoteTask, &result) : Sign(task, &result);
  signingResult = result.GetSigResult();

  // A refusal after a reported success: the document goes to the error
  // tree with what the road left of its remote signature.
  const auto refuse = [&](const wxString& why, bool remoteWork) {
    if (remoteWork) DiscardRemoteWork(task);
    if (!why.empty()) Event(EVENT_ERROR, MODULE_SIGNATURE, source, why);
    if (Attempt* attempt = CurrentAttempt()) attempt->signedPending = false;
    return Reject(task, document, imageErrorFile);
  };
  Outcome outcome;
  // Where the result was found placed: the document joins it there.
  Tollomar::TreeFolder placedIn;
  const int next = result.GetNextStep();
  if (value == Tollomar::EngineResult::kDone && next == SignResultDescriptor::NEXT_STEP_WAITING_SIGN) {
    // The trust service has not finished: the document waits as it is.
    if (!document.Unchanged()) {
      outcome = Outcome::Changed;
    } else if (waiting == nullptr ? StartWaiting(task, document, remoteTask, result) : !Overdue(*waiting)) {
      signingResult = SignResultDescriptor::SIGRESULT_NOT_PROCESSED;
      return DOCUMENT_WAITING;
    } else if (waiting == nullptr) {
      outcome = refuse(FilestoreMessages::Text(FilestoreMessages::WAITING_NOT_RECORDED), true);
    } else {
      outcome = refuse(wxString::Format(FilestoreMessages::Text(FilestoreMessages::WAITING_OVERDUE),
                                        kWaitingDeadlineSeconds / 60),
                       true);
    }
  } else if (value == Tollomar::EngineResult::kDone && next != SignResultDescriptor::NEXT_STEP_NONE) {
    // A TAN: the hot folder has no way to ask for one.
    outcome = refuse(wxString::Format(FilestoreMessages::Text(FilestoreMessages::REMOTE_WAITING), TanReason(next)),
                     true);
  } else if (value == Tollomar::EngineResult::kDone &&
             signingResult != SignResultDescriptor::SIGRESULT_NOT_SIGNED &&
             signingResult != SignResultDescriptor::SIGRESULT_NOT_PROCESSED &&
             !PlacedSignedOutput(task, &placedIn)) {
    // An older file of the destination's name is no result; nor is one
    // in a folder that is no longer the one checked (that event names it).
    Tollomar::TreeFolder folder;
    std::string name;
    const Tollomar::TreeFolder::Status status = Trees().OpenFolderOf(record->getDestfile(), &folder, &name);
    if (status != Tollomar::TreeFolder::Status::Opened) ReportFolderNotPlaced(record->getDestfile(), status);
    outcome = refuse(status == Tollomar::TreeFolder::Status::Opened
                         ? FilestoreMessages::Text(FilestoreMessages::NO_NEW_OUTPUT)
                         : wxString(),
                     false);
  } else if (value == Tollomar::EngineResult::kDone) {
    // Neither placed nor told as signed when the file is no longer the one
    // that was signed.
    outcome = document.Unchanged() ? Store(task, document, &placedIn) : Outcome::Changed;
  } else if (value == Tollomar::EngineResult::kTransferFailed && !document.Unchanged()) {
    // The road kept its result back: the document changed meanwhile.
    outcome = Outcome::Changed;
  } else if (signingResult == SignResultDescriptor::SIGRESULT_NOT_SIGNED ||
             signingResult == SignResultDescriptor::SIGRESULT_NOT_PROCESSED) {
    // Passed through or left: no signature waits for it any more.
    if (waiting != nullptr) ForgetWaiting(source);
    return DOCUMENT_HANDLED;
  } else if (IsStopRequested() || GetStatus() != STATUS_RUNNING || !WorkFolderInPlace()) {
    // A stop, the session limit or a replaced work folder, not the
    // document, ended the attempt; a waiting signature keeps its record
    // for the next pass or start.
    Discard(task);
    DropBackup();
    return Interrupted(source);
  } else {
    outcome = Reject(task, document, imageErrorFile);
  }
  // Whatever became of it, a waiting document waits no longer.
  if (waiting != nullptr) ForgetWaiting(source);

  std::unique_lock<std::recursive_mutex> lock(m_sharedMutex);
  switch (outcome) {
    case Outcome::Stored:
      m_stuck.Forget(source);
      return DOCUMENT_HANDLED;
    case Outcome::Changed:
      lock.unlock();
      Discard(task);
      if (remote) DiscardRemoteWork(task);
      Event(EVENT_WARNING, MODULE_SIGNATURE, source, FilestoreMessages::Text(FilestoreMessages::SOURCE_CHANGED));
      signingResult = SignResultDescriptor::SIGRESULT_NOT_PROCESSED;
      return DOCUMENT_HANDLED;
    case Outcome::Rejected:
      m_stuck.Forget(source);
      break;
    case Outcome::Stuck:
      m_stuck.Note(source, document.identity());
      break;
    case Outcome::Stopped:
      lock.unlock();
      Discard(task);
      DropBackup();
      signingResult = SignResultDescriptor::SIGRESULT_NOT_PROCESSED;
      return Interrupted(source);
    case Outcome::NotOnDisk:
      // As a placement that failed: its result is taken back, the
      // document stays as it is for the next pass.
      lock.unlock();
      Discard(task);
      Event(EVENT_ERROR, MODULE_SIGNATURE, source,
            FilestoreMessages::Text(FilestoreMessages::RESULT_NOT_ON_DISK));
      signingResult = SignResultDescriptor::SIGRESULT_FAILED;
      return DOCUMENT_FAILED;
  }
  lock.unlock();
  // Whatever the road made, the document is not signed in the output tree.
  if (Attempt* attempt = CurrentAttempt()) attempt->signedPending = false;
  signingResult = SignResultDescriptor::SIGRESULT_FAILED;
  return DOCUMENT_FAILED;
}

void FilestoreEngine::DropBackup() {
  Attempt* attempt = CurrentAttempt();
  if (attempt == nullptr || !attempt->backupMade.exists) return;
  Tollomar::TreeFolder folder;
  std::string name;
  if (Trees().OpenFolderOf(attempt->backupPath, &folder, &name) == Tollomar::TreeFolder::Status::Opened)
    folder.RemoveIfSame(name, attempt->backupMade);
}

int FilestoreEngine::Interrupted(const wxString& document) {
  Event(EVENT_INFO, MODULE_SIGNATURE, document, FilestoreMessages::Text(FilestoreMessages::INTERRUPTED));
  return DOCUMENT_NOT_RUNNING;
}

void FilestoreEngine::TellSigned(const wxString& file, const wxString& message,
                                 const std::shared_ptr<const Tollomar::FolderSyncOutcome>& placed, bool moved) {
  // Inside a pass the placement's folder is synced later: told once it is,
  // since a power cut before would take the result back and the document
  // be signed again; not told when that sync failed (the removal of the
  // source waits for the same syncs, and puts it back; a document moved
  // beside its signature is not moved back, which would undo what the disk
  // may hold already). Decided here, so told whichever thread flushes.
  const wxString notOnDisk = FilestoreMessages::Text(moved ? FilestoreMessages::MOVED_RESULT_NOT_ON_DISK
                                                           : FilestoreMessages::RESULT_NOT_ON_DISK);
  Tollomar::DeferredFolderSyncs* later = Tollomar::DeferredFolderSyncs::Current();
  if (later == nullptr) {
    if (placed != nullptr && placed->Failed())
      Event(EVENT_ERROR, MODULE_SIGNATURE, file, notOnDisk);
    else
      Event(EVENT_SUCCESS, MODULE_SIGNATURE, file, message);
    return;
  }
  TollomarCore* core = GetCore();
  if (core == nullptr) return;
  later->Then([core, file, message, placed, notOnDisk] {
    if (placed != nullptr && !placed->Synced())
      core->LogEvent(EVENT_ERROR, MODULE_SIGNATURE, file, notOnDisk);
    else
      core->LogEvent(EVENT_SUCCESS, MODULE_SIGNATURE, file, message);
  });
}

void FilestoreEngine::SyncStoredResult(CTaskDescriptor* task) {
  // Found in place, but perhaps after its folder's sync failed: synced
  // with the pass's placements, before the source goes.
  Tollomar::TreeFolder folder;
  std::string name;
  if (Trees().OpenFolderOf(task->getDocumentDescriptor()->getDestfile(), &folder, &name) ==
      Tollomar::TreeFolder::Status::Opened)
    folder.SyncSoon();
}

void FilestoreEngine::Discard(CTaskDescriptor* task) {
  AbandonAttemptFiles();
  if (Attempt* attempt = CurrentAttempt()) attempt->signedPending = false;
  // The PDF of a converted image is a work file of the attempt.
  const TaskDocumentDescriptor* record = task->getDocumentDescriptor();
  if (task->isConvertedDocument() && !record->getConvertedFile().empty())
    Work().Remove(record->getConvertedFile());
}

bool FilestoreEngine::IsStuck(const wxString& source, const FileIdentity& file) const {
  std::lock_guard<std::recursive_mutex> lock(m_sharedMutex);
  return m_stuck.Told(source, file);
}

FilestoreEngine::Attempt::Attempt() = default;
FilestoreEngine::Attempt::~Attempt() = default;

FilestoreEngine::Attempt*& FilestoreEngine::AttemptOfThisThread() {
  thread_local Attempt* attempt = nullptr;
  return attempt;
}

FilestoreEngine::Attempt* FilestoreEngine::CurrentAttempt() const {
  Attempt* attempt = AttemptOfThisThread();
  return attempt != nullptr && attempt->engine == this ? attempt : nullptr;
}

void FilestoreEngine::ReportSigned(const wxString& file, const wxString& message) {
  Attempt* attempt = CurrentAttempt();
  if (attempt == nullptr) {
    CBaseEngine::ReportSigned(file, message);
    return;
  }
  attempt->signedPending = true;
  attempt->signedFile = file;
  attempt->signedMessage = message;
}

bool FilestoreEngine::SourceUnchanged(CTaskDescriptor*) {
  Attempt* attempt = CurrentAttempt();
  return attempt == nullptr || attempt->current->Unchanged();
}

bool FilestoreEngine::MoveSource(TaskDocumentDescriptor* document, const wxString& destination) {
  Attempt* attempt = CurrentAttempt();
  if (attempt == nullptr) return CBaseEngine::MoveSource(document, destination);
  const Placement placed = PlaceDocument(*attempt->current, destination, true);
  if (placed == Placement::PlacedSourceKept) ReportKept(document->getSourcefile());
  return placed == Placement::Moved || placed == Placement::PlacedSourceKept;
}

bool FilestoreEngine::ReviewDocument(wxString document, wxString batch, int batchSize, int batchIndex,
                                     bool& reviewed) {
  const long draw = prng_get_long() % 1000;
  if (draw >= static_cast<long>(m_properties->GetProbability()) * 10) return true;
  Event(EVENT_INFO, MODULE_BASIS_APPLICATION, document, CMsg(10256));
  reviewed = true;

  bool mayOpen = false, openNow = false;
  ReviewOpenFlags(m_properties, document, &mayOpen, &openNow);

  // The operator sees what was told before the question.
  DeferredEventWaits::WaitCurrent();
  TollomarCore* core = GetCore();
  const bool answer = core != nullptr && core->ReviewDocument(document, batch, "", batchSize, batchIndex,
                                                              mayOpen, openNow, false);
  if (answer) {
    Event(EVENT_SUCCESS, MODULE_BASIS_APPLICATION, document, CMsg(10118));
  } else if (!IsStopRequested() && (core == nullptr || core->GetStatus() != TollomarCore::STATUS_STOPPED)) {
    Event(EVENT_FATAL, MODULE_BASIS_APPLICATION, document, CMsg(10117));
  }
  return answer;
}

void FilestoreEngine::ReviewOpenFlags(const CFilestoreProperties* properties, const wxString& document,
                                      bool* mayOpen, bool* openNow) {
  const wxString extension = Tollomar::FileNameExtension(document);
  const CDocTypeDscr* type =
      extension.empty() || properties == nullptr ? nullptr : properties->GetDoctype(extension);
  Tollomar::ReviewOpenFlags(type, properties != nullptr && properties->IsOpenDocuments(), document, mayOpen,
                            openNow);
}

CTaskDescriptor* FilestoreEngine::PrepareTaskDescriptor() const {
  CTaskDescriptor* task = new CTaskDescriptor();
  TaskDocumentDescriptor* record = task->getDocumentDescriptor();
  record->setSourcedir(m_inputDir);
  record->setDestdir(m_outputDir);
  record->setBackupdir(m_backupDir);
  record->setErrordir(m_errorDir);
  return task;
}

// --- Batch events -------------------------------------------------------------------------

void FilestoreEngine::StartSigningBatch(wxString batch, int count) {
  {
    std::lock_guard<std::recursive_mutex> lock(m_sharedMutex);
    m_batchOpen = true;
  }
  Event(EVENT_SUCCESS, MODULE_SIGNATURE, "", CFMsg(10340, batch, count));
}

void FilestoreEngine::EndSigningBatch(wxString batch, int signedCount, int embedded, int detached, int failed,
                                      int skipped, int confirmed) {
  {
    std::lock_guard<std::recursive_mutex> lock(m_sharedMutex);
    m_batchOpen = false;
    if (m_markersUp) DeleteRunning();
    m_markersUp = false;
  }
  TellOwnEntriesTrouble(m_ownEntries.get());
  Event(EVENT_SUCCESS, MODULE_SIGNATURE, "", CFMsg(10128, batch, signedCount, failed));
  Event(EVENT_SUCCESS, MODULE_SIGNATURE, "", CFMsg(10130, embedded, detached, skipped));
  Event(EVENT_SUCCESS, MODULE_SIGNATURE, "", CFMsg(10129, confirmed));
}

// --- A result stored before ------------------------------------------------------------

int FilestoreEngine::FindStoredResult(CTaskDescriptor* task) {
  const TaskDocumentDescriptor* record = task->getDocumentDescriptor();
  // Both sides read from what is held: the document's content, and each
  // result opened once as it lies in the output tree (a folder that is a
  // link now holds no result of this tree).
  const Tollomar::HeldFile& source = record->getContent();
  if (!source.ok()) return 0;
  const Tollomar::HeldFile destination = OpenPlacedFile(record->getDestfile());
  if (!destination.ok()) return 0;

  // The document beside its detached signature or time stamp.
  const struct {
    wxString extension;
    int result;
  } separate[] = {{record->getDetachedSigfileExt(), SignResultDescriptor::SIGRESULT_SIGNED_DETACHED},
                  {record->getTimestampExt(), SignResultDescriptor::SIGRESULT_SIGNED}};
  int same = -1;
  for (const auto& kind : separate) {
    const Tollomar::HeldFile signature = OpenPlacedFile(record->getDestfile() + "." + kind.extension);
    if (!signature.ok()) continue;
    if (same < 0) same = SameContent(source.NameText(), destination.NameText(), RoadStop()) ? 1 : 0;
    if (same == 1 && VerifySeparate(destination, signature)) return kind.result;
  }
  // A signed PDF: the document's bytes with the signature appended right
  // at their end. A document that is a prefix of a signed later version
  // (an editor's incremental save appends) is no such result.
  if (record->getFiletype() == TaskDocumentDescriptor::FILETYPE_PDF &&
      StartsWithContent(destination.NameText(), source.NameText(), RoadStop()) &&
      SignedAsItIs(destination, source) && VerifyEmbedded(destination))
    return SignResultDescriptor::SIGRESULT_SIGNED;
  return 0;
}

bool FilestoreEngine::SignedAsItIs(const Tollomar::HeldFile& signedPdf, const Tollomar::HeldFile& source) {
  struct stat document;
  if (fstat(source.fd(), &document) != 0 || !S_ISREG(document.st_mode)) return false;
  try {
    return GetDocumentApi()->IsSignatureOfPrefix(signedPdf, static_cast<long long>(document.st_size),
                                                 RoadStop());
  } catch (...) {
    LOG4CXX_ERROR(logger, "IsSignatureOfPrefix failed with an exception");
  }
  return false;
}

bool FilestoreEngine::VerifySeparate(const Tollomar::HeldFile& document,
                                     const Tollomar::HeldFile& signature) {
  ostrelapi::core::CVerificationDescriptor verification;
  verification.setVerificationModel(1);
  verification.setVerificationObject(1);
  std::unique_ptr<ostrelapi::core::CDetachedVerificationResult> result;
  try {
    result.reset(GetDocumentApi()->CheckDetachedSignature(document, signature, &verification, RoadStop()));
  } catch (...) {
    LOG4CXX_ERROR(logger, "CheckDetachedSignature failed with an exception");
  }
  return result && result->getResult() == 0;
}

bool FilestoreEngine::VerifyEmbedded(const Tollomar::HeldFile& document) {
  ostrelapi::core::CVerificationDescriptor verification;
  verification.setVerificationModel(1);
  verification.setVerificationObject(1);
  std::unique_ptr<ostrelapi::core::CVerificationResult> result;
  try {
    result.reset(GetDocumentApi()->CheckEmbeddedSignatures(document, &verification, RoadStop()));
  } catch (...) {
    LOG4CXX_ERROR(logger, "CheckEmbeddedSignatures failed with an exception");
  }
  return result && result->isValid() && result->getResults() != nullptr && !result->getResults()->IsEmpty();
}
