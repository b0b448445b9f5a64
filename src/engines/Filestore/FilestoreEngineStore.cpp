// Backing up, storing and rejecting hot-folder documents. A source leaves
// the input tree only once its result is in place, and only while it is
// still the file that was signed; a failed attempt takes away only what it
// made itself.
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "config/entities/CFilestoreProperties.h"
#include "core/CMsg.h"
#include "engines/Filestore/FilestoreEngine.h"
#include "engines/Filestore/FilestoreMessages.h"
#include "engines/base/common/TreeFiles.h"
#include "engines/base/entities/CTaskDescriptor.h"
#include "engines/base/entities/TaskDocumentDescriptor.h"
#include "logging/ILogTarget.h"
#include "logging/LogTargetWriter.h"
#include "util/AtomicFile.h"
#include "util/FileSystem.h"
#include "util/Logging.h"
#include "util/OpenedFile.h"
#include "util/ServiceFiles.h"
#include "util/TreeFolder.h"
#include "util/UniqueFd.h"

// --- Placing files ----------------------------------------------------------------------------

bool FilestoreEngine::OpenPlace(const wxString& path, Tollomar::TreeFolder* folder, std::string* name) {
  const Tollomar::TreeFolder::Status status = Trees().OpenFolderOf(path, folder, name);
  if (status == Tollomar::TreeFolder::Status::Opened) return true;
  ReportFolderNotPlaced(path, status);
  return false;
}

FilestoreEngine::Placement FilestoreEngine::PlaceDocument(Tollomar::OpenedFile& file, const wxString& to,
                                                          bool replace) {
  Tollomar::TreeFolder folder;
  std::string name;
  if (!OpenPlace(to, &folder, &name)) return Placement::NotPlaced;
  return PlaceDocumentIn(file, folder, name, to, replace);
}

FilestoreEngine::Placement FilestoreEngine::PlaceDocumentIn(Tollomar::OpenedFile& file, Tollomar::TreeFolder& folder,
                                                            const std::string& name, const wxString& to, bool replace,
                                                            bool stored) {
  // What was told of the document is written before it leaves.
  DeferredEventWaits::WaitCurrent();
  FileIdentity placed;
  Attempt* attempt = CurrentAttempt();
  if (attempt != nullptr && attempt->current == &file && !attempt->ownCopy.empty()) {
    // The bytes that were signed, from the service's own copy, on disk
    // before it is placed; the depositor's file only leaves its folder.
    if (!file.Unchanged()) return Placement::Changed;
    // Decided once: a failed sync is never followed by a placement.
    if (attempt->copySync == nullptr || !attempt->copySync->Wait()) {
      LOG4CXX_ERROR(logger, "The copy cannot be synced: " << Tollomar::ToLog(attempt->ownCopy));
      return Placement::NotPlaced;
    }
    const WorkFolder::Entry copy = Work().Find(attempt->ownCopy);
    if (!folder.MoveIn(copy.folder(), copy.name().str(), name, replace, RoadStop(), &placed)) {
      LOG4CXX_DEBUG(logger, "The copy cannot be placed (" << folder.error() << "): " << Tollomar::ToLog(to));
      return Placement::NotPlaced;
    }
    m_ledger.Placed(to, folder, name, placed);
    const wxString source = attempt->task->getDocumentDescriptor()->getSourcefile();
    const Outcome removed = RemoveDocument(file, stored ? source : wxString());
    if (removed == Outcome::Stored) return Placement::Moved;
    if (removed == Outcome::NotOnDisk) {
      // The copy may be lost: taken back, the document stays.
      folder.RemoveIfSame(name, placed);
      return Placement::NotPlaced;
    }
    if (removed != Outcome::Changed) return Placement::PlacedSourceKept;
    folder.RemoveIfSame(name, placed);
    return Placement::Changed;
  }
  bool sourceKept = false;
  const bool displaced = file.displaced();
  const Tollomar::OpenedFile::Outcome moved =
      file.MoveTo(folder, name, replace, RoadStop(), &placed, &sourceKept);
  if (file.displaced() && !displaced) {
    // Its way back was taken: it waits under a removal name for the error
    // tree, never to come back over the newer document.
    const wxString source =
        attempt != nullptr && attempt->current == &file ? attempt->task->getDocumentDescriptor()->getSourcefile() : to;
    Event(EVENT_ERROR, MODULE_POSTPROCESSING, source, FilestoreMessages::Text(FilestoreMessages::DISPLACED));
  }
  switch (moved) {
    case Tollomar::OpenedFile::Outcome::Done:
      m_ledger.Placed(to, folder, name, placed);
      // Renamed, not copied (a copy's source goes by a removal that waits
      // for the syncs and comes back when one fails).
      if (attempt != nullptr && attempt->current == &file && placed.SameFile(file.identity()))
        attempt->sourceMoved = true;
      return sourceKept ? Placement::PlacedSourceKept : Placement::Moved;
    case Tollomar::OpenedFile::Outcome::Changed:
      return Placement::Changed;
    case Tollomar::OpenedFile::Outcome::Failed:
      break;
  }
  LOG4CXX_DEBUG(logger, "The document cannot be placed (" << file.error() << "): " << Tollomar::ToLog(to));
  return Placement::NotPlaced;
}

FilestoreEngine::Placement FilestoreEngine::PlaceDocumentInErrorTree(Tollomar::OpenedFile& file,
                                                                     const wxString& to) {
  Tollomar::TreeFolder folder;
  std::string name;
  if (!OpenPlace(to, &folder, &name) || !folder.SetAside(name)) return Placement::NotPlaced;
  return PlaceDocumentIn(file, folder, name, to, false);
}

void FilestoreEngine::PlaceWorkFileInErrorTree(const wxString& from, const wxString& to) {
  // A work file of the private work directory.
  const WorkFolder::Entry source = Work().Find(from);
  Tollomar::TreeFolder folder;
  std::string name;
  if (OpenPlace(to, &folder, &name) && folder.SetAside(name)) {
    FileIdentity placed;
    if (folder.MoveIn(source.folder(), source.name().str(), name, false, RoadStop(), &placed))
      m_ledger.Placed(to, folder, name, placed);
  }
  source.Unlink();
}

void FilestoreEngine::PlaceDisplaced(const wxString& hidden) {
  const std::string original = Tollomar::OpenedFile::OriginalName(PathBytes(hidden.AfterLast('/')));
  Tollomar::OpenedFile opened;
  if (original.empty() || !OpenInput(hidden, &opened)) return;
  const wxString document = hidden.BeforeLast('/') + "/" + PathText(original);
  m_ledger.BeginAttempt(document);
  std::unique_ptr<CTaskDescriptor> task(PrepareTaskDescriptor());
  task->processFile(document);
  TaskDocumentDescriptor* record = task->getDocumentDescriptor();
  // Finished when a kill left it hidden (its removal waited for its pass's
  // end): its result made of exactly these bytes is in place, so it only
  // goes, as when it comes back under its name.
  const Tollomar::HeldFile content = Tollomar::HeldFile::Of(opened.fd());
  if (!record->isPathRefused() && content.ok()) {
    record->setEnvelopedSigfileExt(m_properties->GetPKCS7EmbeddedExt());
    record->setDetachedSigfileExt(m_properties->GetPKCS7DetachedExt());
    record->setContent(content);
    if (FindStoredResult(task.get()) != 0) {
      Event(EVENT_INFO, MODULE_POSTPROCESSING, document,
            FilestoreMessages::Text(FilestoreMessages::ALREADY_STORED));
      const Tollomar::DeferredFolderSyncs::Watch placements;
      SyncStoredResult(task.get());
      const Outcome removed = RemoveDocument(opened);
      // (A metafile at its name is the newer document's.)
      if (removed == Outcome::Stuck) ReportKept(hidden);
      std::lock_guard<std::recursive_mutex> lock(m_sharedMutex);
      m_stuck.Forget(document);
      return;
    }
  }
  // A stop ends the look: it waits hidden for the next pass or start.
  if (RoadStop().stopped()) return;
  const bool repeat = IsStuck(document, opened.identity());
  if (repeat) MuteEventsOfThisThread(true);
  Event(EVENT_ERROR, MODULE_POSTPROCESSING, document, FilestoreMessages::Text(FilestoreMessages::DISPLACED));
  Placement placed = Placement::NotPlaced;
  if (!record->isPathRefused() && CheckPath(m_errorDir, record->getPathoffset()))
    placed = PlaceDocumentInErrorTree(opened, record->getErrorfile());
  const bool stopped = placed == Placement::NotPlaced && RoadStop().stopped();
  if (placed == Placement::NotPlaced && !stopped)
    Event(EVENT_ERROR, MODULE_POSTPROCESSING, document, CMsg(10134));
  if (repeat) MuteEventsOfThisThread(false);
  std::lock_guard<std::recursive_mutex> lock(m_sharedMutex);
  if (placed == Placement::NotPlaced && !stopped)
    m_stuck.Note(document, opened.identity());
  else
    m_stuck.Forget(document);
}

Tollomar::HeldFile FilestoreEngine::OpenPlacedFile(const wxString& path) const {
  // Most places are free: a name that no way of looking up finds holds
  // nothing to open, so its folder is not opened and checked for it.
  struct stat entry {};
  if (lstat(PathBytes(path).c_str(), &entry) != 0 && errno == ENOENT) return {};
  Tollomar::TreeFolder folder;
  std::string name;
  if (Trees().OpenFolderOf(path, &folder, &name) != Tollomar::TreeFolder::Status::Opened) return {};
  Tollomar::NamedOpen result;
  return Tollomar::HeldFile(Tollomar::OpenForReading(folder.fd(), name, *OwnFiles(), &result));
}

bool FilestoreEngine::ResultOfAnotherDocument(const wxString& destination) {
  const Attempt* attempt = CurrentAttempt();
  if (attempt == nullptr || attempt->task == nullptr) return false;
  const Tollomar::HeldFile placed = OpenPlacedFile(destination);
  if (!placed.ok()) return false;
  const TaskDocumentDescriptor* record = attempt->task->getDocumentDescriptor();
  const wxString separate[] = {record->getDetachedSigfileExt(), record->getTimestampExt()};
  const bool ownPlace = destination == record->getDestfile();
  for (const wxString& extension : separate) {
    if (extension.empty()) continue;
    const wxString suffix = "." + extension;
    if (ownPlace) {
      // "b.txt.p7s" as a document, where the signature of b.txt lies.
      if (!destination.EndsWith(suffix)) continue;
      const wxString document = destination.Left(destination.length() - suffix.length());
      const Tollomar::HeldFile other = OpenPlacedFile(document);
      if (other.ok() && VerifySeparate(other, placed)) return true;
    } else {
      // The signature of b.txt, where the document "b.txt.p7s" lies.
      const Tollomar::HeldFile other = OpenPlacedFile(destination + suffix);
      if (other.ok() && VerifySeparate(placed, other)) return true;
    }
  }
  return false;
}

FilestoreEngine::Outcome FilestoreEngine::RemoveDocument(Tollomar::OpenedFile& document, const wxString& keptReport) {
  DeferredEventWaits::WaitCurrent();
  std::function<void()> ifKeptLater;
  if (!keptReport.empty()) ifKeptLater = [this, keptReport] { ReportKept(keptReport); };
  switch (document.Remove(ifKeptLater)) {
    case Tollomar::OpenedFile::Outcome::Done:
      return Outcome::Stored;
    case Tollomar::OpenedFile::Outcome::Changed:
      return Outcome::Changed;
    case Tollomar::OpenedFile::Outcome::Failed:
      break;
  }
  // Put back because a placement it follows may not be on disk: no fault
  // of the document's, so not kept out.
  const std::shared_ptr<const Tollomar::FolderSyncOutcome> placed = Tollomar::DeferredFolderSyncs::Watched();
  if (document.error() == EIO && placed != nullptr && placed->Failed()) return Outcome::NotOnDisk;
  return Outcome::Stuck;
}

bool FilestoreEngine::StoredResultKnown(const CTaskDescriptor* task) {
  if (task->isConvertedDocument()) return false;
  if (task->isTimestamp() || task->isDetachedSignature()) return true;
  return task->getSignatureType() != CTaskDescriptor::SIGTYPE_ENVELOPED &&
         task->getDocumentDescriptor()->getFiletype() == TaskDocumentDescriptor::FILETYPE_PDF;
}

void FilestoreEngine::ReportKept(const wxString& source) {
  // The record of the service's names may be why.
  TellOwnEntriesTrouble(m_ownEntries.get());
  Event(EVENT_ERROR, MODULE_POSTPROCESSING, source,
        FilestoreMessages::Text(FilestoreMessages::SOURCE_NOT_REMOVED));
  KeepOut(source);
  // Kept for the record (it failed since the last source kept, or cannot
  // be used now): taken up again once it can be used (BeginScanPass).
  if (!m_ownEntries) return;
  std::lock_guard<std::recursive_mutex> lock(m_sharedMutex);
  const uint64_t setbacks = m_ownEntries->Setbacks();
  if (setbacks != m_keptSetbacks || !m_ownEntries->Usable()) m_keptForRecord.insert(source);
  m_keptSetbacks = setbacks;
}

void FilestoreEngine::KeepOut(const wxString& path) {
  const FileIdentity file = FileIdentity::Of(path);
  std::lock_guard<std::recursive_mutex> lock(m_sharedMutex);
  if (file.exists) m_keptOut[path] = file;
}

// --- Metafiles --------------------------------------------------------------------------------

bool FilestoreEngine::MetafileOf(CTaskDescriptor* task, wxString* metafile, wxString* targetName) {
  const TaskDocumentDescriptor* record = task->getDocumentDescriptor();
  const wxString extension = m_properties->GetMetaFileExt();
  // A converted image's metafile was found under the image's name.
  const wxString document = task->isConvertedDocument() && !record->getOriginfile().empty()
                                ? record->getOriginfile()
                                : record->getSourcefile();
  *metafile = document + "." + extension;
  *targetName = record->getFilename() + "." + extension;
  if (!IsPlainFileName(*targetName) || !IsPlainFileName(metafile->AfterLast('/'))) return false;
  return FileIdentity::Of(*metafile).regular;
}

void FilestoreEngine::MoveMetafile(Tollomar::OpenedFile& metafile, const wxString& folder,
                                   const wxString& targetName, bool announce) {
  const wxString path = folder + "/" + targetName;
  if (announce) Event(EVENT_SUCCESS, MODULE_SIGNATURE, path, CMsg(10404));
  // Metafiles of documents of the same name in different folders meet in
  // one folder: the first of a pass keeps its place.
  if (!m_ledger.TakenByOther(path)) {
    const Placement placed = PlaceDocument(metafile, path, true);
    if (placed != Placement::NotPlaced) return;
  }
  Event(EVENT_ERROR, MODULE_POSTPROCESSING, path, CMsg(10136));
  PlaceDocumentInErrorTree(metafile, m_properties->GetErrordir() + "/" + targetName);
}

void FilestoreEngine::FinishInput(CTaskDescriptor* task, bool toErrorTree) {
  wxString metafile, targetName;
  if (!m_properties->IsUseMetafile() || !MetafileOf(task, &metafile, &targetName)) return;
  Tollomar::OpenedFile opened;
  if (!OpenInput(metafile, &opened)) return;
  if (toErrorTree) {
    Event(EVENT_SUCCESS, MODULE_SIGNATURE, metafile, CMsg(10379));
    PlaceDocumentInErrorTree(opened, m_properties->GetErrordir() + "/" + targetName);
    return;
  }
  const wxString folder = m_properties->GetMetaFileOutdir().empty() ? m_properties->GetOutputdir()
                                                                    : m_properties->GetMetaFileOutdir();
  MoveMetafile(opened, folder, targetName, true);
}

// --- Backup, store, reject ------------------------------------------------------------------

void FilestoreEngine::Backup(CTaskDescriptor* task, Tollomar::OpenedFile& document) {
  if (m_properties == nullptr || !m_properties->IsBackupDocuments()) return;
  const TaskDocumentDescriptor* record = task->getDocumentDescriptor();
  const wxString source = record->getSourcefile();
  if (!CheckPath(m_backupDir, record->getPathoffset())) {
    Event(EVENT_ERROR, MODULE_PREPROCESSING, source, CMsg(10087));
    return;
  }
  const wxString backup = record->getBackupfile();
  Tollomar::TreeFolder folder;
  std::string name;
  FileIdentity made;
  bool copied = false;
  if (OpenPlace(backup, &folder, &name)) {
    // The very bytes that are signed: the service's own copy where there
    // is one.
    Attempt* attempt = CurrentAttempt();
    if (attempt != nullptr && attempt->backupKept.exists && folder.Entry(name).SameFile(attempt->backupKept)) {
      copied = true;
      made = attempt->backupKept;
    } else if (attempt != nullptr && !attempt->ownCopy.empty()) {
      Tollomar::UniqueFd copy(Tollomar::CurrentFileSystem()->OpenForReading(PathBytes(attempt->ownCopy).c_str(),
                                                                            Tollomar::ReadOpen::FileNoFollow));
      copied = copy.ok() && folder.CopyIn(copy.get(), name, true, RoadStop(), &made);
    } else {
      copied = document.CopyTo(folder, name, true, RoadStop());
      if (copied) made = folder.Entry(name);
    }
    if (copied && attempt != nullptr) attempt->backupMade = made;
  }
  if (copied)
    Event(EVENT_SUCCESS, MODULE_PREPROCESSING, source, CMsg(10164));
  else if (!RoadStop().stopped())  // a copy the stop cut short left nothing; the road ends next
    Event(EVENT_ERROR, MODULE_PREPROCESSING, source, CMsg(10163));
}

bool FilestoreEngine::BackupHolds(const wxString& backup, Tollomar::OpenedFile& document, FileIdentity* found) {
  Tollomar::TreeFolder folder;
  std::string name;
  if (Trees().OpenFolderOf(backup, &folder, &name) != Tollomar::TreeFolder::Status::Opened) return false;
  const Tollomar::UniqueFd held(Tollomar::CurrentFileSystem()->OpenForReadingAt(
      folder.fd(), Tollomar::EntryName::Of(name), Tollomar::ReadOpen::NoFollow | Tollomar::ReadOpen::NoWait));
  if (!held.ok()) return false;
  Attempt* attempt = CurrentAttempt();
  Tollomar::UniqueFd copy;
  if (attempt != nullptr && !attempt->ownCopy.empty())
    copy.Reset(Tollomar::CurrentFileSystem()->OpenForReading(PathBytes(attempt->ownCopy).c_str(),
                                                             Tollomar::ReadOpen::FileNoFollow));
  const int bytes = copy.ok() ? copy.get() : document.fd();
  struct stat kept, source;
  if (fstat(held.get(), &kept) != 0 || !S_ISREG(kept.st_mode) || fstat(bytes, &source) != 0 ||
      kept.st_size != source.st_size)
    return false;
  std::vector<char> a(64 * 1024), b(64 * 1024);
  for (off_t at = 0; at < source.st_size;) {
    if (RoadStop().stopped()) return false;
    const ssize_t got = pread(bytes, a.data(), a.size(), at);
    if (got <= 0 || pread(held.get(), b.data(), static_cast<size_t>(got), at) != got ||
        std::memcmp(a.data(), b.data(), static_cast<size_t>(got)) != 0)
      return false;
    at += got;
  }
  *found = FileIdentity::FromStat(kept);
  return true;
}

FilestoreEngine::Outcome FilestoreEngine::Store(CTaskDescriptor* task, Tollomar::OpenedFile& document,
                                               Tollomar::TreeFolder* placedIn) {
  TOL_TRACE_ENTER(logger, "FilestoreEngine::Store");
  const TaskDocumentDescriptor* record = task->getDocumentDescriptor();
  const wxString source = record->getSourcefile();
  const wxString destination = record->getDestfile();
  // The folder the result was just found in, when `path` lies in it.
  const auto inPlacedFolder = [placedIn](const wxString& path, std::string* name) {
    wxString folder;
    return placedIn != nullptr && placedIn->ok() && Tollomar::SplitFolderPath(path, &folder, name) &&
           folder == placedIn->path();
  };

  if (task->isTimestamp() || task->isDetachedSignature()) {
    // The document goes beside its signature file in one move: into the
    // very folder the signature went into, not one made anew at its path.
    Placement placed = Placement::NotPlaced;
    Tollomar::TreeFolder folder;
    std::string name;
    bool opened = false;
    if (!DestinationTaken(destination)) {
      opened = inPlacedFolder(destination, &name);
      if (opened)
        folder = std::move(*placedIn);
      else
        opened = OpenPlace(destination, &folder, &name);
    }
    if (opened) {
      if (m_ledger.AttemptPlacedOnlyIn(folder))
        placed = PlaceDocumentIn(document, folder, name, destination, true, StoredResultKnown(task));
      else
        ReportFolderNotPlaced(destination, Tollomar::TreeFolder::Status::Replaced);
    }
    if (placed == Placement::Changed) return Outcome::Changed;
    // A copy the stop cut short left nothing; the attempt is taken back.
    if (placed == Placement::NotPlaced && RoadStop().stopped()) return Outcome::Stopped;
    bool inErrorTree = false;
    if (placed == Placement::NotPlaced) {
      Event(EVENT_ERROR, MODULE_POSTPROCESSING, source, CMsg(10137));
      // A signature without its document is no result: the earlier pair
      // comes back whole.
      AbandonAttemptFiles();
      if (CheckPath(m_errorDir, record->getPathoffset()))
        placed = PlaceDocumentInErrorTree(document, record->getErrorfile());
      if (placed == Placement::Changed) return Outcome::Changed;
      if (placed == Placement::NotPlaced && RoadStop().stopped()) return Outcome::Stopped;
      if (placed == Placement::NotPlaced) {
        Event(EVENT_ERROR, MODULE_POSTPROCESSING, source, CMsg(10134));
        return Outcome::Stuck;
      }
      inErrorTree = true;
    }
    if (placed == Placement::PlacedSourceKept) ReportKept(source);
    FinishInput(task, inErrorTree);
    return inErrorTree ? Outcome::Rejected : Outcome::Stored;
  }

  // The road has put the signed document (or the enveloping signature) in
  // place; the source goes only when that is so.
  wxString result = destination;
  if (task->getSignatureType() == CTaskDescriptor::SIGTYPE_ENVELOPED)
    result = destination + "." + record->getEnvelopedSigfileExt();
  std::string resultName;
  const bool placed = inPlacedFolder(result, &resultName) ? placedIn->Entry(resultName).regular
                                                          : m_ledger.At(result).regular;
  if (!placed) {
    Event(EVENT_ERROR, MODULE_POSTPROCESSING, source, CMsg(10137));
    // Its folder went meanwhile: nothing of it stays wherever that is.
    AbandonAttemptFiles();
    return Outcome::Stuck;
  }
  // A converted image leaves as the image it is.
  const wxString input = task->isConvertedDocument() ? record->getOriginfile() : source;
  const Outcome removed = RemoveDocument(document, StoredResultKnown(task) ? input : wxString());
  if (removed == Outcome::Changed || removed == Outcome::NotOnDisk) return removed;
  if (removed == Outcome::Stuck) ReportKept(input);
  FinishInput(task, false);
  return Outcome::Stored;
}

FilestoreEngine::Outcome FilestoreEngine::Reject(CTaskDescriptor* task, Tollomar::OpenedFile& document,
                                                 const wxString& imageErrorFile) {
  TOL_TRACE_ENTER(logger, "FilestoreEngine::Reject");
  const TaskDocumentDescriptor* record = task->getDocumentDescriptor();
  const wxString source = record->getSourcefile();
  AbandonAttemptFiles();
  if (!CheckPath(m_errorDir, record->getPathoffset())) {
    Event(EVENT_ERROR, MODULE_POSTPROCESSING, source, CMsg(10139));
    return Outcome::Stuck;
  }
  // A converted image goes as itself, with the PDF made of it beside it.
  const bool converted = task->isConvertedDocument() && !record->getConvertedFile().empty();
  const Placement placed = PlaceDocumentInErrorTree(document, converted ? imageErrorFile : record->getErrorfile());
  if (placed == Placement::Changed) return Outcome::Changed;
  if (placed == Placement::NotPlaced && RoadStop().stopped()) return Outcome::Stopped;
  if (placed == Placement::NotPlaced) {
    Event(EVENT_ERROR, MODULE_POSTPROCESSING, source, CMsg(10134));
    return Outcome::Stuck;
  }
  if (placed == Placement::PlacedSourceKept) ReportKept(converted ? record->getOriginfile() : source);
  if (converted) PlaceWorkFileInErrorTree(record->getConvertedFile(), record->getErrorfile());
  FinishInput(task, true);
  return Outcome::Rejected;
}

// --- Kept-out sources -------------------------------------------------------------------------

bool FilestoreEngine::IsKeptOut(const wxString& path, const FileIdentity& file) {
  std::lock_guard<std::recursive_mutex> lock(m_sharedMutex);
  auto it = m_keptOut.find(path);
  if (it == m_keptOut.end()) return false;
  if (it->second.Same(file)) return true;
  m_keptOut.erase(it);
  return false;
}
