// The end of a batch that the previous run of the service did not finish
// (killed, crashed, the machine went down): its record tells the
// documents, what stood at their places before, and, once decided, how the
// batch ends. Without a decision the batch is rolled back and signed anew
// from its index; with one the store or reject is completed. Every step
// looks at what is there now, so an interrupted recovery can run again.

#include <memory>
#include <set>
#include <vector>

#include "core/CFMsg.h"
#include "engines/Capture/CCaptureBatchEngine.h"
#include "engines/Capture/CaptureFiles.h"
#include "engines/Capture/CaptureMessages.h"
#include "engines/base/entities/CTaskDescriptor.h"
#include "logging/ILogTarget.h"
#include "util/BrokenName.h"
#include "util/Logging.h"

namespace {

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
  const wxString path = JournalFile();
  Tollomar::TreeFolder folder;
  if (path.empty() || Trees().OpenFolder(JournalFolder(), &folder) != Tollomar::TreeFolder::Status::Opened) return;
  const std::string name(path.AfterLast('/').utf8_str());
  const FileIdentity record = folder.Entry(name);
  if (!record.exists) {
    // A record whose write was cut short is no record.
    CaptureFiles::SweepTemporaries(Trees(), JournalFolder(), "." + name);
    return;
  }
  CaptureFiles::SweepTemporaries(Trees(), JournalFolder());
  CaptureJournal journal;
  if (!record.regular || !journal.Read(wxString::Format("/proc/self/fd/%d/", folder.fd()) + path.AfterLast('/'))) {
    // Kept for whoever looks into it; the batch's files are as they are.
    const std::string aside = Tollomar::BrokenName(name);
    folder.Rename(name, aside, false);
    Event(EVENT_ERROR, m_policy.batchModule, "",
          wxString::Format(CaptureMessages::Text(CaptureMessages::JOURNAL_BROKEN), folder.PathOf(aside)));
    return;
  }
  m_journalFile = record;
  RecoverBatch(journal);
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
  m_cutShort = false;
  m_levelsBefore.clear();
  m_recordBatch = &batch;
  m_journalPath = JournalFile();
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
  // Cut short by a stop: the record stays for the next start.
  if (!m_cutShort) {
    RemoveBatchFolders(&batch);
    RemoveMadeLevels(&batch);
    EndRecord();
  } else {
    LeaveRecord();
  }
  m_recovering = false;
}
