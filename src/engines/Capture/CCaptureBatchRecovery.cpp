// The end of a batch that the previous run of the service did not finish
// (killed, crashed, the machine went down): its record tells the
// documents, what stood at their places before, and, once decided, how the
// batch ends. Without a decision the batch is rolled back and signed anew
// from its index; with one the store or reject is completed. Every step
// looks at what is there now, so an interrupted recovery can run again.
// A record whose folders moved is carried over to where they are
// configured now; a damaged one is kept and holds its batch
// (KeptRecordHolds).

#include <fcntl.h>
#include <sys/stat.h>

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "core/CFMsg.h"
#include "engines/Capture/CCaptureBatchEngine.h"
#include "engines/Capture/CaptureFiles.h"
#include "engines/Capture/CaptureMessages.h"
#include "engines/base/entities/CTaskDescriptor.h"
#include "logging/ILogTarget.h"
#include "util/AtomicFile.h"
#include "util/DeferredFolderSyncs.h"
#include "util/Limits.h"
#include "util/Logging.h"
#include "util/SmallFile.h"

namespace {

// The path without the "/" at its end ("/" stays).
wxString TrimmedFolder(wxString path) {
  while (path.length() > 1 && path.EndsWith("/")) path.RemoveLast();
  return path;
}

// A document of the record.
class RecordedDocument : public ICaptureDocument {
 public:
  explicit RecordedDocument(const CaptureAttempt& attempt) : m_path(attempt.source) {
    m_state.processed = attempt.processed;
    m_state.signatureResult = attempt.result;
    m_state.extendedResult = attempt.result;
    m_state.detachedSignature = attempt.signatureType == CTaskDescriptor::SIGTYPE_DETACHED;
    m_state.convertedDocument = attempt.converted;
    if (attempt.converted) m_state.convertedPath = attempt.convertedSource;
  }
  wxString GetPath() const override { return m_path; }
  CaptureDocumentState& State() override { return m_state; }

 private:
  wxString m_path;
  CaptureDocumentState m_state;
};

// The batch of the record, for the steps and the engine's hooks.
class RecordedBatch : public ICaptureBatch {
 public:
  explicit RecordedBatch(const CaptureJournal& journal) : m_journal(journal) {
    for (const CaptureAttempt& attempt : journal.attempts)
      m_documents.push_back(std::unique_ptr<RecordedDocument>(new RecordedDocument(attempt)));
    SetIndexRead(journal.indexRead);
  }
  wxString GetBatchName() const override { return m_journal.batchName; }
  wxString GetIdxFile() const override { return m_journal.indexFile; }
  int GetBatchSize() const override { return m_journal.batchSize; }
  wxString GetOperator() const override { return m_journal.operatorName; }
  wxString GetBatchSubdir() const override { return m_journal.batchSubdir; }
  int GetDocumentCount() const override { return static_cast<int>(m_documents.size()); }
  ICaptureDocument* GetCaptureDocument(int index) override {
    return m_documents.at(static_cast<size_t>(index)).get();
  }

 private:
  const CaptureJournal& m_journal;
  std::vector<std::unique_ptr<RecordedDocument>> m_documents;
};

}  // namespace

void CCaptureBatchEngine::RecoverUnfinishedBatch() {
  Trace("RecoverUnfinishedBatch");
  m_holds.Clear();
  m_recordLeft = false;
  const wxString path = JournalFile();
  Tollomar::TreeFolder folder;
  if (path.empty() || Trees().OpenFolder(JournalFolder(), &folder) != Tollomar::TreeFolder::Status::Opened) return;
  const std::string name(path.AfterLast('/').utf8_str());
  m_holds.HoldKept(folder, name);
  const FileIdentity record = folder.Entry(name);
  if (!record.exists) {
    // A record whose write was cut short is no record.
    CaptureFiles::SweepTemporaries(Trees(), JournalFolder(), "." + name);
    return;
  }
  CaptureFiles::SweepTemporaries(Trees(), JournalFolder());
  std::string text;
  const Tollomar::SmallFileResult read =
      Tollomar::ReadSmallFileAt(folder.fd(), name, Tollomar::Limits::kMaxCaptureJournalBytes,
                                Tollomar::SmallFileOwner::Service, &text);
  CaptureJournal journal;
  if (read != Tollomar::SmallFileResult::Read || !journal.Parse(text)) {
    struct stat st;
    const bool own = fstatat(folder.fd(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode) &&
                     Tollomar::IsOwnFile(st);
    m_holds.KeepDamaged(folder, name, text, own);
    return;
  }
  m_journalFile = record;
  journal.FindDevices();
  CarryOver(journal);
  // Its file systems at the paths its folders moved to.
  journal.FindDevices(&Trees());
  if (journal.decision != CaptureJournal::DECISION_NONE) {
    // Carried out only once its record is surely on disk: the write that
    // made it may have failed its sync (and a kill may have come before).
    m_record = journal;
    m_recording = true;
    m_journalPath = path;
    const Tollomar::RecordWrite written = WriteRecord();
    m_recording = false;
    m_journalPath.clear();
    if (written != Tollomar::RecordWrite::Written) {
      m_recordLeft = true;
      TellLeftNotOnDisk();
      return;
    }
  }
  RecoverBatch(journal);
}

void CCaptureBatchEngine::CarryOver(CaptureJournal& journal) {
  const wxString now[CaptureRoots::COUNT] = {m_docSrcDir, m_docOutDir, m_docErrDir, m_docBkupDir};
  wxString to[CaptureRoots::COUNT];
  bool any = false;
  for (int role = 0; role < CaptureRoots::COUNT; ++role) {
    const wxString& was = journal.roots.path[role];
    if (was.empty() || now[role].empty() || TrimmedFolder(was) == TrimmedFolder(now[role])) continue;
    // Gone from where the record saw it, another folder there now, or the
    // very folder configured now (renamed): the folder moved. The same
    // folder still there is another configuration's, whose files the
    // record's paths name.
    const FileIdentity there = FileIdentity::Of(was + "/.");
    const FileIdentity& recorded = journal.roots.folder[role];
    const bool moved = !there.directory || (recorded.exists && (!there.SameFile(recorded) ||
                                                                FileIdentity::Of(now[role] + "/.").SameFile(recorded)));
    if (!moved) continue;
    to[role] = now[role];
    any = true;
    LOG4CXX_INFO(m_logger, "The batch record's folder " << Tollomar::Logging::EscapedUtf8(was) << " is now "
                                                        << Tollomar::Logging::EscapedUtf8(now[role]));
  }
  if (any) journal.MoveRoots(to);
}

bool CCaptureBatchEngine::HeldByKeptRecord(ICaptureBatch* batch) {
  if (m_holds.Empty()) return false;
  Tollomar::TreeFolder folder;
  const bool opened = Trees().OpenFolder(JournalFolder(), &folder) == Tollomar::TreeFolder::Status::Opened;
  return m_holds.Holds(opened ? &folder : nullptr, batch->GetIdxFile());
}

void CCaptureBatchEngine::RecoverBatch(CaptureJournal& journal) {
  Event(EVENT_INFO, m_policy.batchModule, journal.indexFile,
        wxString::Format(CaptureMessages::Text(CaptureMessages::BATCH_RECOVERED), journal.batchName));
  m_settings = BatchSettings();
  // Copies the atomic writer left half done where the batch wrote.
  std::set<wxString> folders;
  for (const CaptureAttempt& attempt : journal.attempts) {
    if (attempt.refused) continue;
    for (const auto& entry : attempt.before) folders.insert(CaptureFiles::FolderOf(entry.first));
    folders.insert(CaptureFiles::FolderOf(attempt.errorFile));
  }
  // Never below the input folder, whose files are the depositors'; the
  // others below their trees, never through a link.
  for (const wxString& folder : folders)
    if (!Source().Holds(folder)) CaptureFiles::SweepTemporaries(Trees(), folder);

  m_record = journal;
  RecordedBatch batch(m_record);
  m_recording = true;
  m_recovering = true;
  m_indexKept = false;
  m_cut = Cut::None;
  m_levelsBefore.clear();
  m_recordBatch = &batch;
  m_journalPath = JournalFile();
  // The folder syncs of the end: one that fails cuts it short (CutShort).
  const Tollomar::DeferredFolderSyncs::Watch ending;
  switch (m_record.decision) {
    case CaptureJournal::DECISION_STORE:
      StoreBatch(&batch);
      break;
    case CaptureJournal::DECISION_REJECT:
      RejectBatch(&batch);
      break;
    default:
      RollbackBatch(&batch);
      break;
  }
  // Cut short by a stop, or not on disk: the record stays for the next
  // start or pass.
  if (m_cut == Cut::None) {
    RemoveBatchFolders(&batch);
    RemoveMadeLevels(&batch);
    EndRecord();
  } else {
    m_recordLeft = true;
    if (m_cut == Cut::NotOnDisk) TellLeftNotOnDisk();
    LeaveRecord();
  }
  m_recovering = false;
}
