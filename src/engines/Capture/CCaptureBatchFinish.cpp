// The files of a capture batch: the record of every document's attempt,
// the backup, and the three ends (store, reject, rollback). A source is
// read, moved or removed only through its folder's descriptor while it is
// still the file recorded; what an attempt wrote is told from what stood
// there before by identity. Outputs, backups and the error tree are
// written and removed only through folders opened below the engine's
// trees (Trees(): no link followed).
#include <errno.h>
#include <fcntl.h>

#include <algorithm>

#include "core/CFMsg.h"
#include "core/CMsg.h"
#include "engines/Capture/CCaptureBatchEngine.h"
#include "engines/Capture/CaptureFiles.h"
#include "engines/Capture/CaptureMessages.h"
#include "engines/base/EngineMessages.h"
#include "engines/base/entities/CTaskDescriptor.h"
#include "engines/base/entities/TaskDocumentDescriptor.h"
#include "logging/ILogTarget.h"
#include "logging/LogText.h"
#include "util/AtomicFile.h"
#include "util/EarlierFiles.h"
#include "util/FileSystem.h"
#include "util/Logging.h"
#include "util/ServiceFiles.h"
#include "util/UniqueFd.h"

using CaptureFiles::Placement;
using Tollomar::OpenedFile;

namespace {

const char kJournalName[] = ".tollomar-capture-batch";

// The earlier files recorded for an attempt, each as it was found.
std::vector<FileIdentity> EarlierFilesOf(const CaptureAttempt& attempt) {
  std::vector<FileIdentity> files;
  for (const Tollomar::EarlierFiles::Entry& entry : attempt.earlier) files.push_back(entry.file);
  return files;
}

}  // namespace

CaptureSource& CCaptureBatchEngine::Source() {
  if (!m_source.IsOpen() && !m_docSrcDir.empty() && !m_source.Open(m_docSrcDir, OwnFiles()))
    LOG4CXX_ERROR(m_logger, "The document input folder cannot be opened: " << Tollomar::Logging::EscapedUtf8(m_docSrcDir));
  return m_source;
}

CaptureSource::Place CCaptureBatchEngine::Recorded(const CaptureAttempt& attempt) const {
  CaptureSource::Place place;
  place.folder = attempt.folderBefore;
  // Signed over itself, the source is the result and changed by design.
  // After a restart, a removal the service put back has moved its change
  // time since the record.
  if (!attempt.inPlace) place.document = m_recovering ? attempt.sourceBefore.Renamed() : attempt.sourceBefore;
  return place;
}

FileIdentity CCaptureBatchEngine::EntryAt(const wxString& path) {
  return Source().Holds(path) ? Source().At(path).document : CaptureFiles::EntryOf(Trees(), path);
}

bool CCaptureBatchEngine::PlacementFolder(const wxString& path, Tollomar::TreeFolder* folder, std::string* name) {
  const Tollomar::TreeFolder::Status status = Trees().OpenFolderOf(path, folder, name);
  if (status == Tollomar::TreeFolder::Status::Opened) return true;
  ReportFolderNotPlaced(path, status);
  return false;
}

// --- The record -----------------------------------------------------------------------------------

wxString CCaptureBatchEngine::JournalFile() const {
  const wxString folder = JournalFolder();
  return folder.empty() ? wxString() : folder + "/" + kJournalName;
}

bool CCaptureBatchEngine::IsRecordName(const std::string& name) const {
  return name == kJournalName || name.rfind(std::string(kJournalName) + ".broken-", 0) == 0 ||
         (Tollomar::AtomicFile::IsTemporaryName(wxString(name.c_str(), wxConvFile)) &&
          name.rfind(std::string(".") + kJournalName, 0) == 0);
}

bool CCaptureBatchEngine::IsOwnDocument(const wxString& path) {
  if (Source().IsServiceFile(path)) return true;
  const wxString journalFolder = JournalFolder();
  if (journalFolder.empty() || !IsRecordName(std::string(path.AfterLast('/').fn_str()))) return false;
  Tollomar::TreeFolder records;
  if (Trees().OpenFolder(journalFolder, &records) != Tollomar::TreeFolder::Status::Opened) return false;
  return Source().At(path).folder.SameFile(FileIdentity::OfFd(records.fd()));
}

CaptureAttempt CCaptureBatchEngine::RecordAttempt(const wxString& path, bool inPlace) {
  CaptureAttempt attempt;
  attempt.source = path;
  const CaptureSource::Place place = Source().At(path);
  attempt.sourceBefore = place.document;
  attempt.folderBefore = place.folder;
  CTaskDescriptor task(m_taskTemplate.get());
  task.processFile(path);
  const TaskDocumentDescriptor* record = task.getDocumentDescriptor();
  attempt.refused = !m_taskTemplate || record->isPathRefused() ||
                    !CaptureFiles::LiesBelow(m_docSrcDir, path) || IsOwnDocument(path);
  if (attempt.refused) return attempt;
  attempt.inPlace = inPlace;
  attempt.destination = record->getDestfile();
  attempt.errorFile = record->getErrorfile();
  attempt.backupFile = record->getBackupfile();
  attempt.offset = record->getPathoffset();

  const wxString extensions[] = {record->getDetachedSigfileExt(), record->getEnvelopedSigfileExt(),
                                 record->getTimestampExt(), record->getDigestSigfileExt()};
  auto note = [&](const wxString& file) { attempt.before[file] = EntryAt(file); };
  auto noteOutput = [&](const wxString& output) {
    note(output);
    for (const wxString& extension : extensions) note(output + "." + extension);
  };
  noteOutput(attempt.destination);
  // An image may become "<name>.pdf" beside itself, signed into the
  // output; not when a file is there already (another document), which
  // the conversion would replace: the image is then refused.
  if (record->getFiletype() == TaskDocumentDescriptor::FILETYPE_IMAGE && !EntryAt(path + ".pdf").exists) {
    attempt.convertedSource = path + ".pdf";
    attempt.convertedDestination = attempt.destination + ".pdf";
    note(attempt.convertedSource);
    noteOutput(attempt.convertedDestination);
  }
  note(attempt.backupFile);
  return attempt;
}

bool CCaptureBatchEngine::BeginRecord(ICaptureBatch* batch) {
  m_looseAttempts.clear();
  m_record = CaptureJournal();
  m_record.indexFile = batch->GetIdxFile();
  m_record.batchName = batch->GetBatchName();
  m_record.batchSubdir = batch->GetBatchSubdir();
  m_record.operatorName = batch->GetOperator();
  m_record.batchSize = batch->GetBatchSize();
  m_record.indexRead = batch->GetIndexRead();
  const wxString roots[CaptureRoots::COUNT] = {m_docSrcDir, m_docOutDir, m_docErrDir, m_docBkupDir};
  for (int role = 0; role < CaptureRoots::COUNT; ++role) {
    m_record.roots.path[role] = roots[role];
    m_record.roots.folder[role] = roots[role].empty() ? FileIdentity() : FileIdentity::Of(roots[role] + "/.");
  }
  m_indexKept = false;
  const bool inPlace = IsOutputSource();
  for (int i = 0; i < batch->GetDocumentCount(); ++i) {
    const wxString path = batch->GetCaptureDocument(i)->GetPath();
    m_record.attempts.push_back(RecordAttempt(path, inPlace));
    if (m_record.attempts.back().refused)
      Event(EVENT_ERROR, m_policy.batchModule, path,
            IsOwnDocument(path) ? EngineMessages::Text(EngineMessages::OWN_FILE)
                                : CaptureMessages::Text(CaptureMessages::DOCUMENT_OUTSIDE));
  }
  m_recording = true;
  m_recordBatch = batch;
  MarkStoredBefore(batch);
  for (CaptureAttempt& attempt : m_record.attempts) PlanEarlier(attempt);
  m_levelsBefore.clear();
  for (const wxString& level : BatchLevels(batch))
    if (CaptureFiles::EntryOf(Trees(), level).directory) m_levelsBefore.insert(level);
  // The earlier files' dated names are on record before the first of them
  // is renamed: a kill in between leaves nothing the recovery cannot put
  // back.
  m_journalPath = JournalFile();
  // Not on disk is not written: nothing of the batch is done on it (the
  // record that may stand is a batch without decision, rolled back by a
  // recovery or replaced by the next batch's).
  if (!m_journalPath.empty() && WriteRecord() != Tollomar::RecordWrite::Written) {
    LOG4CXX_ERROR(m_logger, "The batch record cannot be written: " << Tollomar::Logging::EscapedUtf8(m_journalPath));
    m_journalPath.clear();
    m_recording = false;
    m_recordBatch = nullptr;
    return false;
  }
  for (CaptureAttempt& attempt : m_record.attempts) SetAsideEarlier(attempt);
  return true;
}

void CCaptureBatchEngine::PlanEarlier(CaptureAttempt& attempt) {
  attempt.earlier.clear();
  if (attempt.refused || attempt.alreadyStored) return;
  std::vector<wxString> places;
  for (const auto& entry : attempt.before) {
    // In the input folder (signed in place) nothing but the backup is the
    // service's to move aside.
    if (!entry.second.regular || Source().Holds(entry.first) ||
        (attempt.inPlace && entry.first != attempt.backupFile) || entry.second.SameFile(attempt.sourceBefore))
      continue;
    places.push_back(entry.first);
  }
  Tollomar::EarlierFiles earlier;
  if (earlier.Plan(Trees(), places)) {
    attempt.earlier = earlier.entries();
    return;
  }
  // A place whose folder is not the tree's: the document is not touched.
  Event(EVENT_ERROR, m_policy.batchModule, attempt.source,
        CaptureMessages::Text(CaptureMessages::EARLIER_NOT_SET_ASIDE));
  attempt.refused = true;
}

bool CCaptureBatchEngine::SetAsideEarlier(CaptureAttempt& attempt) {
  if (attempt.refused || attempt.earlier.empty()) return true;
  Tollomar::EarlierFiles earlier(attempt.earlier);
  if (!earlier.SetAside(Trees())) {
    // Those set aside are back; the record still names them, which a
    // recovery finds back in place.
    Event(EVENT_ERROR, m_policy.batchModule, attempt.source,
          CaptureMessages::Text(CaptureMessages::EARLIER_NOT_SET_ASIDE));
    attempt.refused = true;
    return false;
  }
  // With the folders they went aside in.
  attempt.earlier = earlier.entries();
  for (const Tollomar::EarlierFiles::Entry& entry : earlier.entries())
    if (entry.moved)
      Event(EVENT_INFO, MODULE_POSTPROCESSING, entry.path,
            wxString::Format(CaptureMessages::Text(CaptureMessages::EARLIER_KEPT), entry.aside));
  return true;
}

void CCaptureBatchEngine::RestoreEarlier(const CaptureAttempt& attempt, bool withBackup) {
  std::vector<Tollomar::EarlierFiles::Entry> back;
  for (const Tollomar::EarlierFiles::Entry& entry : attempt.earlier)
    // A stored or rejected document's backup stays; an earlier one goes
    // back only to a free name.
    if (withBackup || entry.path != attempt.backupFile || !CaptureFiles::EntryOf(Trees(), entry.path).exists)
      back.push_back(entry);
  std::vector<Tollomar::EarlierFiles::Entry> staying;
  Tollomar::EarlierFiles::PutBack(Trees(), back, &staying);
  for (const Tollomar::EarlierFiles::Entry& entry : staying)
    Event(EVENT_ERROR, MODULE_POSTPROCESSING, entry.path,
          wxString::Format(CaptureMessages::Text(CaptureMessages::EARLIER_STAYS_ASIDE), entry.aside));
}

CaptureAttempt& CCaptureBatchEngine::AttemptOf(ICaptureBatch* batch, int index) {
  if (m_recording && batch == m_recordBatch && index >= 0 &&
      static_cast<size_t>(index) < m_record.attempts.size())
    return m_record.attempts[static_cast<size_t>(index)];
  // A step called on its own: nothing was recorded before, so whatever
  // stands at the attempt's places counts as written by it.
  ICaptureDocument* document = batch->GetCaptureDocument(index);
  auto found = m_looseAttempts.find(document);
  if (found != m_looseAttempts.end()) return found->second;
  CaptureAttempt attempt = RecordAttempt(document->GetPath(), IsOutputSource());
  for (auto& entry : attempt.before) entry.second = FileIdentity();
  return m_looseAttempts[document] = attempt;
}

void CCaptureBatchEngine::Outcome(CaptureAttempt& attempt, const CaptureDocumentState& state, int signatureType) {
  attempt.processed = state.processed;
  attempt.result = state.signatureResult;
  attempt.signatureType = signatureType;
  attempt.converted = state.convertedDocument;
  if (state.convertedDocument && !state.convertedPath.empty()) attempt.convertedSource = state.convertedPath;
}

Tollomar::RecordWrite CCaptureBatchEngine::WriteRecord() {
  Tollomar::TreeFolder folder;
  if (Trees().OpenFolder(JournalFolder(), &folder) != Tollomar::TreeFolder::Status::Opened)
    return Tollomar::RecordWrite::NotWritten;
  m_record.AnchorRoots(Trees());
  Tollomar::AtomicFileOptions options;
  options.mode = 0600;
  const Tollomar::RecordWrite written = folder.WriteRecordIn(kJournalName, m_record.Format(), options);
  // What stands now, whether or not it is on disk: the one EndRecord removes.
  if (written != Tollomar::RecordWrite::NotWritten) m_journalFile = folder.Entry(kJournalName);
  return written;
}

Tollomar::RecordWrite CCaptureBatchEngine::WriteDecision(int decision) {
  m_record.decision = decision;
  if (!m_recording || m_journalPath.empty()) return Tollomar::RecordWrite::Written;
  const Tollomar::RecordWrite written = WriteRecord();
  if (written != Tollomar::RecordWrite::Written)
    LOG4CXX_ERROR(m_logger, "The batch decision cannot be written to disk: " << Tollomar::Logging::EscapedUtf8(m_journalPath));
  return written;
}

void CCaptureBatchEngine::EndRecord() {
  if (m_recording && !m_journalPath.empty()) {
    // Only the record written (or read) by this batch.
    Tollomar::TreeFolder folder;
    if (Trees().OpenFolder(JournalFolder(), &folder) != Tollomar::TreeFolder::Status::Opened ||
        !folder.RemoveIfSame(kJournalName, m_journalFile))
      LOG4CXX_ERROR(m_logger, "The batch record cannot be removed: " << Tollomar::Logging::EscapedUtf8(m_journalPath));
  }
  // The batch is settled: a record left later is told anew.
  m_recordLeft = false;
  m_leftTold = false;
  m_leftRetries = 0;
  LeaveRecord();
}

void CCaptureBatchEngine::LeaveRecord() {
  m_journalFile = FileIdentity();
  m_recording = false;
  m_recordBatch = nullptr;
  m_journalPath.clear();
  m_looseAttempts.clear();
  m_source.Close();
}

// --- Backup ---------------------------------------------------------------------------------------

void CCaptureBatchEngine::BackupBatch(ICaptureBatch* batch) {
  Trace("BackupBatch");
  if (!m_recording) m_settings = BatchSettings();
  if (!m_settings.backupEnabled) return;
  // Told only when it holds: a refused document gets no copy.
  bool every = true;
  for (int i = 0; i < batch->GetDocumentCount(); ++i) every = every && !AttemptOf(batch, i).refused;
  if (every)
    Event(EVENT_INFO, m_policy.batchModule, batch->GetIdxFile(),
          CFMsg(m_policy.backupText, batch->GetBatchName(), batch->GetBatchSize()));
  for (int i = 0; i < batch->GetDocumentCount(); ++i) {
    const CaptureAttempt& attempt = AttemptOf(batch, i);
    if (!attempt.refused && !attempt.alreadyStored) BackupDocument(attempt.source, Recorded(attempt));
  }
  if (m_policy.backupIndex) BackupIndex(batch);
}

int CCaptureBatchEngine::BackupDocument(wxString path) { return BackupDocument(path, CaptureSource::Place()); }

int CCaptureBatchEngine::BackupDocument(const wxString& path, const CaptureSource::Place& place) {
  Trace("BackupDocument");
  if (!m_recording) m_settings = BatchSettings();
  if (!m_settings.backupEnabled || !m_taskTemplate) return BACKUP_OFF;
  CTaskDescriptor task(m_taskTemplate.get());
  task.processFile(path);
  const TaskDocumentDescriptor* record = task.getDocumentDescriptor();
  if (record->isPathRefused() || !CheckPath(m_docBkupDir, record->getPathoffset())) {
    Event(EVENT_ERROR, MODULE_PREPROCESSING, path, CMsg(10087));
    return BACKUP_FAILED;
  }
  Tollomar::TreeFolder folder;
  std::string name;
  if (!PlacementFolder(record->getBackupfile(), &folder, &name)) {
    Event(EVENT_ERROR, MODULE_PREPROCESSING, path, CMsg(10163));
    return BACKUP_FAILED;
  }
  // The bytes of the document the batch recorded, read through its
  // folder's descriptor.
  OpenedFile document;
  if (Source().OpenDocument(path, place, &document) == OpenedFile::OpenResult::Opened &&
      document.CopyTo(folder, name, true, RoadStop())) {
    Event(EVENT_SUCCESS, MODULE_PREPROCESSING, path, CMsg(10164));
    return BACKUP_COPIED;
  }
  // A copy the stop cut short left nothing; the batch is rolled back.
  if (RoadStop().stopped()) return BACKUP_FAILED;
  Event(EVENT_ERROR, MODULE_PREPROCESSING, path, CMsg(10163));
  return BACKUP_FAILED;
}

int CCaptureBatchEngine::BackupIndex(ICaptureBatch* batch) {
  Trace("BackupIndex");
  if (!m_recording) m_settings = BatchSettings();
  if (!m_settings.backupEnabled) return BACKUP_OFF;
  int copied = BACKUP_COPIED;
  for (const wxString& file : IndexFiles(batch)) {
    const wxString target = m_docBkupDir + "/" + file.AfterLast('/');
    Tollomar::TreeFolder folder;
    std::string name;
    OpenedFile index;
    const bool ready = PlacementFolder(target, &folder, &name) &&
                       CaptureFiles::OpenInTree(Trees(), file, FileIdentity(), &index) == OpenedFile::OpenResult::Opened;
    // Another batch's index file of the same name is kept. The earlier
    // one is read in the folder opened, without a link and never waiting.
    Tollomar::NamedOpen found;
    const Tollomar::UniqueFd earlier =
        ready ? Tollomar::OpenForReading(folder.fd(), name, *OwnFiles(), &found) : Tollomar::UniqueFd();
    const bool same = earlier.ok() && SameContent(wxString(index.ContentPath().c_str(), wxConvFile),
                                                  wxString::Format("/proc/self/fd/%d", earlier.get()),
                                                  Tollomar::StopToken::Never());
    std::string keptAs;
    if (ready && !same && folder.SetAside(name, &keptAs) && !keptAs.empty())
      Event(EVENT_INFO, MODULE_PREPROCESSING, target,
            wxString::Format(CaptureMessages::Text(CaptureMessages::EARLIER_KEPT), folder.PathOf(keptAs)));
    // Index files are small: copied whole whatever stops.
    if (ready && index.CopyTo(folder, name, true, Tollomar::StopToken::Never())) {
      Event(EVENT_SUCCESS, MODULE_PREPROCESSING, file, CMsg(10164));
    } else {
      Event(EVENT_ERROR, MODULE_PREPROCESSING, file, CMsg(10163));
      copied = BACKUP_FAILED;
    }
  }
  return copied;
}

// --- Store --------------------------------------------------------------------------------------------

void CCaptureBatchEngine::StoreBatch(ICaptureBatch* batch) {
  Trace("StoreBatch");
  const wxString index = batch->GetIdxFile();
  Event(EVENT_SUCCESS, m_policy.batchModule, index, CFMsg(10226, batch->GetBatchName()));
  for (int i = 0; i < batch->GetDocumentCount() && m_cut == Cut::None; ++i) {
    CaptureAttempt& attempt = AttemptOf(batch, i);
    if (!attempt.refused && !attempt.alreadyStored) StoreDocument(attempt, batch->GetCaptureDocument(i)->State());
  }
  if (m_cut != Cut::None) return;
  FinishIndex(batch, BATCH_STORED);
  if (m_cut != Cut::None) return;
  // The index file stays (changed, or not placed): its next pass must
  // know what is stored already.
  if (CaptureFiles::EntryOf(Trees(), IndexPath(batch)).exists) KeepStoredDocuments(batch);
  Event(EVENT_SUCCESS, m_policy.batchModule, index, CFMsg(10227, batch->GetBatchName(), batch->GetBatchSize()));
}

void CCaptureBatchEngine::StoreDocument(CaptureAttempt& attempt, const CaptureDocumentState& state) {
  if (state.signatureResult != DOCUMENT_SIGNED) {
    FailDocument(attempt, 10134);
    return;
  }
  if (!attempt.processed) {
    // Stored without a recorded outcome: the document's flags tell.
    attempt.converted = state.convertedDocument;
    if (state.convertedDocument) attempt.convertedSource = state.convertedPath;
    attempt.signatureType = state.detachedSignature ? CTaskDescriptor::SIGTYPE_DETACHED
                                                    : CTaskDescriptor::SIGTYPE_EMBEDDED;
  }
  // Signed over its own source: the result is where it belongs.
  if (attempt.inPlace) return;

  const bool converted = attempt.converted && !attempt.convertedSource.empty();
  const wxString signedDocument = converted ? attempt.convertedSource : attempt.source;
  const wxString output = converted ? attempt.convertedDestination : attempt.destination;
  const int type = attempt.signatureType;

  if (type == CTaskDescriptor::SIGTYPE_DETACHED || type == CTaskDescriptor::SIGTYPE_TIMESTAMP) {
    // The signature file holds no document: the document goes beside it.
    if (converted) {
      OpenedFile pdf;
      if (Source().OpenDocument(signedDocument, CaptureSource::Place{attempt.folderBefore, FileIdentity()}, &pdf) ==
          OpenedFile::OpenResult::Opened) {
        Tollomar::TreeFolder::Status status = Tollomar::TreeFolder::Status::Opened;
        const Placement placed = CaptureFiles::PlaceOpened(Trees(), pdf, output, false, RoadStop(), &status);
        if (status != Tollomar::TreeFolder::Status::Opened) ReportFolderNotPlaced(output, status);
        if (placed == Placement::NotPlaced && CutShort()) return;
        if (placed == Placement::NotPlaced) {
          Event(EVENT_ERROR, MODULE_POSTPROCESSING, attempt.source, CMsg(10137));
          FailDocument(attempt, 10134);
          return;
        }
      }
      // The image a placed PDF was made from.
      RemoveSource(attempt);
      return;
    }
    OpenedFile source;
    const OpenedFile::OpenResult open = Source().OpenDocument(attempt.source, Recorded(attempt), &source);
    // Moved beside its signature before the run that was cut short.
    if (open == OpenedFile::OpenResult::Gone && m_recovering && CaptureFiles::EntryOf(Trees(), output).exists) return;
    FileIdentity placed;
    bool kept = false;
    Tollomar::TreeFolder folder;
    std::string name;
    OpenedFile::Outcome moved = open == OpenedFile::OpenResult::Failed ? OpenedFile::Outcome::Failed
                                                                       : OpenedFile::Outcome::Changed;
    if (open == OpenedFile::OpenResult::Opened) {
      moved = OpenedFile::Outcome::Failed;
      // Into the very folder its signature went into, not one made anew
      // at its path.
      if (PlacementFolder(output, &folder, &name) && attempt.placed.AllIn(folder))
        moved = source.MoveTo(folder, name, true, RoadStop(), &placed, &kept);
      else if (folder.ok())
        ReportFolderNotPlaced(output, Tollomar::TreeFolder::Status::Replaced);
    }
    if (moved == OpenedFile::Outcome::Changed) {
      // A signature over what is no longer there is no result: the
      // document stays where it is, unsigned, and the earlier result is
      // back.
      RemoveWritten(attempt);
      RestoreEarlier(attempt, false);
      Event(EVENT_WARNING, MODULE_POSTPROCESSING, attempt.source,
            CaptureMessages::Text(CaptureMessages::SOURCE_CHANGED));
      return;
    }
    if (moved == OpenedFile::Outcome::Failed && CutShort()) return;
    if (moved == OpenedFile::Outcome::Failed) {
      Event(EVENT_ERROR, MODULE_POSTPROCESSING, attempt.source, CMsg(10137));
      // A signature without its document is no result.
      FailDocument(attempt, 10134, source.displaced() ? &source : nullptr);
      return;
    }
    if (kept)
      LOG4CXX_WARN(m_logger, "Placed, but the source could not be removed: " << Tollomar::Logging::EscapedUtf8(attempt.source));
    return;
  }

  // Embedded, TIFF-embedded or enveloping: the road put the result in place.
  wxString result = output;
  if (type == CTaskDescriptor::SIGTYPE_ENVELOPED) {
    CTaskDescriptor task(m_taskTemplate.get());
    result += "." + task.getDocumentDescriptor()->getEnvelopedSigfileExt();
  }
  const FileIdentity now = CaptureFiles::EntryOf(Trees(), result);
  auto recorded = attempt.before.find(result);
  if (!now.regular || (recorded != attempt.before.end() && now.Same(recorded->second))) {
    if (!Source().At(attempt.source).document.exists) return;  // stored before
    Event(EVENT_ERROR, MODULE_POSTPROCESSING, attempt.source, CMsg(10137));
    FailDocument(attempt, 10134);
    return;
  }
  RemoveSource(attempt);
  if (converted) {
    auto before = attempt.before.find(attempt.convertedSource);
    RemoveIfNew(attempt, attempt.convertedSource, before != attempt.before.end() ? before->second : FileIdentity());
  }
}

void CCaptureBatchEngine::RemoveSource(const CaptureAttempt& attempt) {
  OpenedFile source;
  OpenedFile::OpenResult open = Source().OpenDocument(attempt.source, Recorded(attempt), &source);
  if (open == OpenedFile::OpenResult::Gone && m_recovering) {
    // Cut short in the middle of its removal, or removed before.
    Source().RestoreRemovals(attempt.source, Recorded(attempt));
    open = Source().OpenDocument(attempt.source, Recorded(attempt), &source);
    if (open == OpenedFile::OpenResult::Gone) return;
  }
  OpenedFile::Outcome removed = OpenedFile::Outcome::Changed;
  if (open == OpenedFile::OpenResult::Opened) removed = source.Remove();
  if (open == OpenedFile::OpenResult::Failed) removed = OpenedFile::Outcome::Failed;
  if (removed == OpenedFile::Outcome::Done) return;
  if (removed == OpenedFile::Outcome::Failed) {
    LOG4CXX_ERROR(m_logger, "A stored document's source cannot be removed: " << Tollomar::Logging::EscapedUtf8(attempt.source));
    return;
  }
  // Moved away or replaced while the batch ran: the signed result is in
  // place, and what stands at the document's place stays too.
  Event(EVENT_WARNING, MODULE_POSTPROCESSING, attempt.source,
        CaptureMessages::Text(CaptureMessages::SOURCE_CHANGED_STORED));
}

// --- Failed documents and reject ------------------------------------------------------------------

bool CCaptureBatchEngine::FailDocument(CaptureAttempt& attempt, int failureText, OpenedFile* displaced) {
  if (attempt.refused || attempt.alreadyStored) return false;
  RemoveWritten(attempt);
  // The earlier result comes back with its backup: the failed document's
  // own backup makes room for it under a dated name.
  const bool earlierBackup = std::any_of(attempt.earlier.begin(), attempt.earlier.end(), [&](const auto& entry) {
    return entry.path == attempt.backupFile && CaptureFiles::EntryOf(Trees(), entry.aside).SameFile(entry.file);
  });
  if (earlierBackup) {
    const FileIdentity own = CaptureFiles::EntryOf(Trees(), attempt.backupFile);
    const std::vector<FileIdentity> earlier = EarlierFilesOf(attempt);
    const bool isEarlier = std::any_of(earlier.begin(), earlier.end(), [&](const FileIdentity& file) {
      return own.SameFile(file);
    });
    if (own.regular && !isEarlier) Tollomar::SetAside(Trees(), attempt.backupFile);
  }
  RestoreEarlier(attempt, earlierBackup);
  if (displaced != nullptr) {
    Event(EVENT_ERROR, MODULE_POSTPROCESSING, attempt.source, CaptureMessages::Text(CaptureMessages::DISPLACED));
    return ToErrorTree(attempt, *displaced, failureText);
  }
  OpenedFile source;
  const OpenedFile::OpenResult open = Source().OpenDocument(attempt.source, Recorded(attempt), &source);
  if (open == OpenedFile::OpenResult::Opened) return ToErrorTree(attempt, source, failureText);
  if (!Source().At(attempt.source).document.exists) {
    // The road moved the original into the output: it is the document
    // (the move moved its change time on).
    OpenedFile moved;
    return CaptureFiles::OpenInTree(Trees(), attempt.destination, FileIdentity(), &moved) ==
               OpenedFile::OpenResult::Opened &&
           moved.identity().SameAfterRename(attempt.sourceBefore) && ToErrorTree(attempt, moved, failureText);
  }
  Event(EVENT_WARNING, MODULE_POSTPROCESSING, attempt.source, CaptureMessages::Text(CaptureMessages::SOURCE_CHANGED));
  return false;
}

bool CCaptureBatchEngine::ToErrorTree(const CaptureAttempt& attempt, OpenedFile& document, int failureText) {
  if (!CheckPath(m_docErrDir, attempt.offset)) {
    Event(EVENT_ERROR, MODULE_POSTPROCESSING, attempt.source, CMsg(10139));
    return false;
  }
  // An earlier failed document of the same name is kept.
  Tollomar::TreeFolder::Status status = Tollomar::TreeFolder::Status::Opened;
  const Placement placed =
      CaptureFiles::PlaceOpened(Trees(), document, attempt.errorFile, true, RoadStop(), &status);
  if (status != Tollomar::TreeFolder::Status::Opened) ReportFolderNotPlaced(attempt.errorFile, status);
  if (placed == Placement::NotPlaced && CutShort()) return false;
  if (placed == Placement::Changed) {
    Event(EVENT_WARNING, MODULE_POSTPROCESSING, attempt.source,
          CaptureMessages::Text(CaptureMessages::SOURCE_CHANGED));
    return false;
  }
  if (placed == Placement::NotPlaced) {
    Event(EVENT_ERROR, MODULE_POSTPROCESSING, attempt.source, CMsg(failureText));
    return false;
  }
  return true;
}

void CCaptureBatchEngine::RemoveWritten(const CaptureAttempt& attempt) {
  // From the folders they went into, wherever those are now; then what is
  // new at the attempt's paths (all there is after a restart).
  attempt.placed.TakeBack();
  for (const auto& entry : attempt.before) {
    // Backups stay after a store or a reject; a rollback takes them apart.
    if (entry.first != attempt.backupFile) RemoveIfNew(attempt, entry.first, entry.second);
  }
}

void CCaptureBatchEngine::RemoveIfNew(const CaptureAttempt& attempt, const wxString& path, const FileIdentity& before) {
  // Never the document itself (signed in place, or the original the road
  // moved into the output), nor an earlier file put back (or not yet set
  // aside).
  const FileIdentity source = Source().At(attempt.source).document;
  const FileIdentity now = EntryAt(path);
  if (path == attempt.source || now.SameFile(source) || now.SameAfterRename(attempt.sourceBefore)) return;
  const std::vector<FileIdentity> earlier = EarlierFilesOf(attempt);
  // Beside the document (signed in place): through its folder.
  if (Source().Holds(path))
    Source().RemoveIfNew(path, Recorded(attempt), before, earlier);
  else
    CaptureFiles::RemoveIfNew(Trees(), path, before, earlier);
}

void CCaptureBatchEngine::RejectBatch(ICaptureBatch* batch) {
  Trace("RejectBatch");
  const wxString index = batch->GetIdxFile();
  Event(EVENT_INFO, m_policy.batchModule, index, CFMsg(10222, batch->GetBatchName()));
  int processed = 0;
  int moved = 0;
  for (int i = 0; i < batch->GetDocumentCount() && m_cut == Cut::None; ++i) {
    if (batch->GetCaptureDocument(i)->State().processed) ++processed;
    if (FailDocument(AttemptOf(batch, i), 10134)) ++moved;
  }
  if (m_cut != Cut::None) return;
  FinishIndex(batch, BATCH_REJECTED);
  if (m_cut != Cut::None) return;
  // The documents that reached the error tree, not those the batch names.
  Event(EVENT_INFO, m_policy.batchModule, index, CFMsg(10223, batch->GetBatchName(), moved, processed));
}

// --- Rollback -------------------------------------------------------------------------------------

void CCaptureBatchEngine::RollbackBatch(ICaptureBatch* batch) {
  Trace("RollbackBatch");
  const wxString index = batch->GetIdxFile();
  Event(EVENT_INFO, m_policy.batchModule, index, CFMsg(10224, batch->GetBatchName()));
  int processed = 0;
  for (int i = 0; i < batch->GetDocumentCount() && m_cut == Cut::None; ++i) {
    if (batch->GetCaptureDocument(i)->State().processed) ++processed;
    CaptureAttempt& attempt = AttemptOf(batch, i);
    if (!attempt.refused) UndoDocument(attempt);
  }
  if (m_cut != Cut::None) return;
  Event(EVENT_INFO, m_policy.batchModule, index,
        CFMsg(10225, batch->GetBatchName(), batch->GetBatchSize(), processed));
}

void CCaptureBatchEngine::UndoDocument(CaptureAttempt& attempt) {
  if (attempt.alreadyStored) return;
  const FileIdentity source = Source().At(attempt.source).document;
  if (!source.exists) {
    // The original the road moved into the output goes back (into the
    // folder the batch found, never through a link put in its place).
    OpenedFile moved;
    if (CaptureFiles::OpenInTree(Trees(), attempt.destination, FileIdentity(), &moved) ==
            OpenedFile::OpenResult::Opened &&
        moved.identity().SameAfterRename(attempt.sourceBefore) &&
        Source().PlaceAt(moved, attempt.source, Recorded(attempt), RoadStop(), false) ==
            Placement::NotPlaced &&
        CutShort())
      return;
  } else if (attempt.inPlace && !source.Same(attempt.sourceBefore)) {
    // Signed over itself: the backup is the only original left. Without
    // one the signed document stays (and is signed once more next time).
    auto backup = attempt.before.find(attempt.backupFile);
    OpenedFile copy;
    const bool restored =
        backup != attempt.before.end() &&
        CaptureFiles::OpenInTree(Trees(), attempt.backupFile, FileIdentity(), &copy) ==
            OpenedFile::OpenResult::Opened &&
        !copy.identity().Same(backup->second) && !copy.identity().SameFile(backup->second) &&
        Source().PlaceAt(copy, attempt.source, Recorded(attempt), RoadStop(), true) != Placement::NotPlaced;
    if (!restored && CutShort()) return;
    if (restored)
      LOG4CXX_INFO(m_logger, "Restored from its backup: " << Tollomar::Logging::EscapedUtf8(attempt.source));
    else
      LOG4CXX_WARN(m_logger, "No backup to restore the document signed in place: "
                               << Tollomar::Logging::EscapedUtf8(attempt.source));
  }
  RemoveWritten(attempt);
  auto backup = attempt.before.find(attempt.backupFile);
  if (backup != attempt.before.end())
    CaptureFiles::RemoveIfNew(Trees(), attempt.backupFile, backup->second, EarlierFilesOf(attempt));
  RestoreEarlier(attempt, true);
}
