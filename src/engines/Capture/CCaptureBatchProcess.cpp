// One capture batch from its start to its end, the review sampling, the
// operator review and the signing of one document.
#include <fcntl.h>
#include <unistd.h>

#include <memory>

#include "config/entities/CConfiguration.h"
#include "config/entities/CDocTypeDscr.h"
#include "config/entities/CSignatureModeDescriptor.h"
#include "config/entities/SignatureMode.h"
#include "core/CFMsg.h"
#include "core/CMsg.h"
#include "core/TollomarCore.h"
#include "engines/Capture/CCaptureBatchEngine.h"
#include "engines/Capture/CaptureMessages.h"
#include "engines/base/EngineMessages.h"
#include "engines/base/common/ReviewOpenFlags.h"
#include "engines/base/entities/CTaskDescriptor.h"
#include "engines/base/entities/SignResultDescriptor.h"
#include "engines/base/entities/TaskDocumentDescriptor.h"
#include "logging/ILogTarget.h"
#include "util/DeferredFolderSyncs.h"
#include "util/FileSystem.h"
#include "util/FileUtility.h"
#include "util/Limits.h"
#include "util/Logging.h"
#include "util/Prng.h"

namespace {

bool IsPdf(const wxString& path) {
  const wxString name = path.AfterLast('/');
  const int dot = name.Find('.', true);
  return dot != wxNOT_FOUND && name.Mid(static_cast<size_t>(dot) + 1).CmpNoCase("pdf") == 0;
}

bool Drawn(long draw, int probability) {
  return static_cast<long long>(draw % 10000) <= static_cast<long long>(probability) * 100;
}

}  // namespace

// --- The batch ----------------------------------------------------------------------------------

int CCaptureBatchEngine::ProcessBatch(ICaptureBatch* batch) {
  Trace("ProcessBatch");
  if (batch == nullptr) return BATCH_ROLLED_BACK;
  // A batch whose end is not on disk yet is completed first, and no other
  // batch begins before (its record would take the left one's place); the
  // batch handed in is read again at the next pass.
  if (m_recordLeft) {
    RetryLeftRecord();
    return BATCH_ROLLED_BACK;
  }
  // Told when its record was kept; never signed again over its results.
  if (HeldByKeptRecord(batch)) return BATCH_ROLLED_BACK;
  m_settings = BatchSettings();
  const wxString name = batch->GetBatchName();
  const wxString index = batch->GetIdxFile();
  const int size = batch->GetBatchSize();

  m_indexKept = false;
  m_cut = Cut::None;
  // Told once already; nothing changed that would let it be placed now.
  if (StillUnplaced(batch)) return BATCH_ROLLED_BACK;
  StartSigningBatch(index, name, size);
  if (m_policy.locationTest && !CheckBatchLocation(batch)) {
    NoteUnplaced(batch);
    return BATCH_REJECTED;
  }
  if (!BeginRecord(batch)) {
    // Without its record a kill could leave the batch half stored: it is
    // left whole for a later pass.
    Event(EVENT_ERROR, m_policy.batchModule, index, CaptureMessages::Text(CaptureMessages::JOURNAL_NOT_WRITTEN));
    return BATCH_ROLLED_BACK;
  }
  PrepareReviewSchedule(batch);
  BackupBatch(batch);

  const bool beforeSign = m_policy.reviewBeforeSign && m_settings.reviewBeforeSign;
  if (beforeSign) {
    const int reviewed = ReviewBeforeSign(batch);
    if (reviewed == kStopped) return EndRolledBack(batch, 0);
    if (reviewed != DOCUMENT_SIGNED && m_settings.errorStrategy == 0) return EndRejected(batch, true);
  }

  const int count = batch->GetDocumentCount();
  for (int i = 0; i < count; ++i) {
    WaitWhilePaused();
    if (IsStopping()) return EndRolledBack(batch, i);
    ICaptureDocument* document = batch->GetCaptureDocument(i);
    if (beforeSign && !document->State().authentic) continue;
    // A refused document (told with its reason when the batch began) is no
    // document taken for signing.
    if (!AttemptOf(batch, i).refused)
      Event(EVENT_SUCCESS, m_policy.batchModule, document->GetPath(), CFMsg(m_policy.documentText, name, i + 1, size));
    const int result = SignDocument(batch, document, i);
    // A stop (or the session's end) cut the document short: not its fault.
    if (result == kStopped || (result != DOCUMENT_SIGNED && result != DOCUMENT_REFUSED && IsStopping()))
      return EndRolledBack(batch, i);
    if (result != DOCUMENT_SIGNED && m_settings.errorStrategy == 0) {
      Event(EVENT_ERROR, m_policy.batchModule, document->GetPath(), CMsg(10247));
      return EndRejected(batch, false);
    }
  }
  return EndStored(batch);
}

int CCaptureBatchEngine::EndRolledBack(ICaptureBatch* batch, int passed) {
  // The folder syncs of the end: one that fails cuts it short (CutShort).
  const Tollomar::DeferredFolderSyncs::Watch ending;
  Event(EVENT_INFO, m_policy.batchModule, batch->GetIdxFile(),
        CFMsg(10296, batch->GetBatchName(), passed, batch->GetBatchSize()));
  RollbackBatch(batch);
  // A copy the stop cut short, or a placement not on disk: the record
  // stays, and the recovery ends the batch from what it finds.
  if (m_cut != Cut::None) return LeftForRecovery();
  RemoveBatchFolders(batch);
  RemoveMadeLevels(batch);
  EndRecord();
  StopAfterIndex();
  return BATCH_ROLLED_BACK;
}

int CCaptureBatchEngine::EndRejected(ICaptureBatch* batch, bool applyStopAfterIndex) {
  const Tollomar::DeferredFolderSyncs::Watch ending;
  if (IndexChanged(batch)) {
    Event(EVENT_INFO, m_policy.batchModule, batch->GetIdxFile(),
          CaptureMessages::Text(CaptureMessages::INDEX_CHANGED_UNDONE));
    return EndRolledBack(batch, batch->GetDocumentCount());
  }
  const int undecided = Decide(batch, CaptureJournal::DECISION_REJECT);
  if (undecided != kDecided) return undecided;
  RejectBatch(batch);
  if (m_cut != Cut::None) return LeftForRecovery();
  RemoveBatchFolders(batch);
  RemoveMadeLevels(batch);
  EndRecord();
  NoteUnplaced(batch);
  if (applyStopAfterIndex) StopAfterIndex();
  return BATCH_REJECTED;
}

int CCaptureBatchEngine::EndStored(ICaptureBatch* batch) {
  const Tollomar::DeferredFolderSyncs::Watch ending;
  if (IndexChanged(batch)) {
    Event(EVENT_INFO, m_policy.batchModule, batch->GetIdxFile(),
          CaptureMessages::Text(CaptureMessages::INDEX_CHANGED_UNDONE));
    return EndRolledBack(batch, batch->GetDocumentCount());
  }
  const int undecided = Decide(batch, CaptureJournal::DECISION_STORE);
  if (undecided != kDecided) return undecided;
  StoreBatch(batch);
  if (m_cut != Cut::None) return LeftForRecovery();
  RemoveBatchFolders(batch);
  RemoveMadeLevels(batch);
  EndRecord();
  NoteUnplaced(batch);
  StopAfterIndex();
  return BATCH_STORED;
}

int CCaptureBatchEngine::Decide(ICaptureBatch* batch, int decision) {
  // No source moves without its decision on disk.
  switch (WriteDecision(decision)) {
    case Tollomar::RecordWrite::Written:
      return kDecided;
    case Tollomar::RecordWrite::NotWritten:
      // The record without a decision stands: the batch is undone.
      Event(EVENT_ERROR, m_policy.batchModule, batch->GetIdxFile(),
            CaptureMessages::Text(CaptureMessages::JOURNAL_NOT_WRITTEN));
      return EndRolledBack(batch, batch->GetDocumentCount());
    case Tollomar::RecordWrite::Unsure:
      break;
  }
  // The disk may hold the decision already: nothing is undone, and the
  // recovery carries it out once its record is on disk.
  m_cut = Cut::NotOnDisk;
  return LeftForRecovery();
}

int CCaptureBatchEngine::LeftForRecovery() {
  if (m_recording && !m_journalPath.empty()) m_recordLeft = true;
  if (m_cut == Cut::NotOnDisk)
    TellLeftNotOnDisk();
  else
    Event(EVENT_INFO, m_policy.batchModule, "", CaptureMessages::Text(CaptureMessages::BATCH_LEFT_BY_STOP));
  LeaveRecord();
  return BATCH_ROLLED_BACK;
}

void CCaptureBatchEngine::TellLeftNotOnDisk() {
  if (m_leftTold) return;
  m_leftTold = true;
  Event(EVENT_ERROR, m_policy.batchModule, m_record.indexFile,
        wxString::Format(CaptureMessages::Text(CaptureMessages::BATCH_LEFT_NOT_ON_DISK), m_record.batchName));
}

void CCaptureBatchEngine::RetryLeftRecord() {
  // Told once: a retry after one that was left again is quiet, and tells
  // only the batch's end once it is complete.
  const bool quiet = m_leftRetries > 0;
  if (quiet) MuteEventsOfThisThread(true);
  RecoverUnfinishedBatch();
  if (quiet) MuteEventsOfThisThread(false);
  if (m_recordLeft) {
    ++m_leftRetries;
    return;
  }
  // Settled (or its record gone): a record left later is told anew.
  m_leftTold = false;
  m_leftRetries = 0;
  // Its end, as far as the record tells it.
  if (quiet && m_record.decision == CaptureJournal::DECISION_STORE)
    Event(EVENT_SUCCESS, m_policy.batchModule, m_record.indexFile,
          CFMsg(10227, m_record.batchName, m_record.batchSize));
  else if (quiet)
    Event(EVENT_INFO, m_policy.batchModule, m_record.indexFile,
          wxString::Format(CaptureMessages::Text(CaptureMessages::BATCH_RECOVERED), m_record.batchName));
}

void CCaptureBatchEngine::StopAfterIndex() {
  if (!m_policy.stopAfterIndex || !m_settings.stopAfterIndex) return;
  Event(EVENT_INFO, MODULE_SIGNATURE_SESSION, "", CMsg(10105));
  AbortSession();
}

void CCaptureBatchEngine::WaitWhilePaused() {
  // A stop ends the wait at once; a resume within a second.
  while (GetStatus() == STATUS_PAUSED && !IsStopRequested())
    SleepSeconds(Tollomar::Limits::kPauseLookSeconds);
}

void CCaptureBatchEngine::StartSigningBatch(wxString indexFile, wxString batchName, int batchSize) {
  Trace("StartSigningBatch");
  Event(EVENT_SUCCESS, MODULE_SIGNATURE, indexFile, CFMsg(10340, batchName, batchSize));
}

void CCaptureBatchEngine::ReportBatchExtracted(wxString batchName, wxString batchClass, int count, wxString file) {
  Event(EVENT_SUCCESS, m_policy.batchModule, file, CFMsg(m_policy.extractedText, batchName, batchClass, count));
}

void CCaptureBatchEngine::EndSigningBatch(wxString batchName, wxString file, int signedCount, int, int embedded,
                                          int detached, int failed, int skipped, int confirmed) {
  Event(EVENT_SUCCESS, MODULE_SIGNATURE, file, CFMsg(10128, batchName, signedCount, failed));
  Event(EVENT_SUCCESS, MODULE_SIGNATURE, file, CFMsg(10130, embedded, detached, skipped));
  Event(EVENT_SUCCESS, MODULE_SIGNATURE, file, CFMsg(10129, confirmed));
  TellOwnEntriesTrouble(m_ownEntries.get());
}

// --- Sampling ---------------------------------------------------------------------------------------

void CCaptureBatchEngine::PrepareReviewSchedule(ICaptureBatch* batch) {
  Trace("PrepareReviewSchedule");
  if (!m_recording) m_settings = BatchSettings();
  if (!m_settings.reviewEnabled) return;
  std::vector<ICaptureDocument*> documents;
  for (int i = 0; i < batch->GetDocumentCount(); ++i) documents.push_back(batch->GetCaptureDocument(i));
  switch (m_policy.sampling) {
    case CapturePolicy::SAMPLE_CAPTURE_XML:
      SampleCaptureXml(batch, documents);
      break;
    case CapturePolicy::SAMPLE_KODAK:
      SampleKodak(batch, documents);
      break;
    case CapturePolicy::SAMPLE_KOFAX:
      SampleKofax(batch, documents);
      break;
  }
}

namespace {

// Selects a document once; true when it was not selected before.
bool Select(ICaptureDocument* document) {
  bool& selected = document->State().selectedForReview;
  if (selected) return false;
  selected = true;
  return true;
}

}  // namespace

void CCaptureBatchEngine::SampleCaptureXml(ICaptureBatch* batch, const std::vector<ICaptureDocument*>& documents) {
  const int size = batch->GetBatchSize();
  const int n = static_cast<int>(documents.size());
  if (size <= 0 || n == 0) return;
  const int p = m_settings.probability;
  int count = 0;
  if (p > 99) {
    for (ICaptureDocument* document : documents) count += Select(document) ? 1 : 0;
  } else if (p < 1) {
    if (m_settings.reviewFirst) count += Select(documents.front()) ? 1 : 0;
    if (m_settings.reviewLast) count += Select(documents.back()) ? 1 : 0;
  } else {
    for (int k = 1; k <= n; ++k) {
      const long draw = prng_get_long();
      if (Drawn(draw, p) || (k == 1 && m_settings.reviewFirst) || (k == n && m_settings.reviewLast))
        count += Select(documents[static_cast<size_t>(k - 1)]) ? 1 : 0;
    }
  }
  if (count == 0 && m_settings.checkEveryBatch) {
    long j = prng_get_long() % size;
    if (j >= n) j = 0;
    count += Select(documents[static_cast<size_t>(j)]) ? 1 : 0;
  }
  ReportSample(batch, count, size);
}

void CCaptureBatchEngine::SampleKodak(ICaptureBatch* batch, const std::vector<ICaptureDocument*>& documents) {
  int pdfs = 0, count = 0;
  ICaptureDocument* first = nullptr;
  ICaptureDocument* last = nullptr;
  for (ICaptureDocument* document : documents) {
    const long draw = prng_get_long();
    if (!IsPdf(document->GetPath())) continue;
    ++pdfs;
    if (first == nullptr) first = document;
    last = document;
    if (Drawn(draw, m_settings.probability)) count += Select(document) ? 1 : 0;
  }
  if (m_settings.checkEveryBatch && first != nullptr) {
    count += Select(first) ? 1 : 0;
    count += Select(last) ? 1 : 0;
  }
  ReportSample(batch, count, pdfs);
}

void CCaptureBatchEngine::SampleKofax(ICaptureBatch* batch, const std::vector<ICaptureDocument*>& documents) {
  const int size = batch->GetBatchSize();
  const int n = static_cast<int>(documents.size());
  int count = 0;
  for (ICaptureDocument* document : documents)
    if (Drawn(prng_get_long(), m_settings.probability)) count += Select(document) ? 1 : 0;
  // A batch size of 0 gives no fallback draw.
  if (count == 0 && m_settings.checkEveryBatch && size > 0) {
    const long j = prng_get_long() % size;
    if (j < n) count += Select(documents[static_cast<size_t>(j)]) ? 1 : 0;
  }
  ReportSample(batch, count, size);
}

void CCaptureBatchEngine::ReportSample(ICaptureBatch* batch, int count, int base) {
  const wxString index = batch->GetIdxFile();
  const wxString name = batch->GetBatchName();
  Event(EVENT_SUCCESS, m_policy.batchModule, index, CFMsg(10119, count, batch->GetBatchSize(), name));
  // Single precision, as the percentage always was; nothing to divide by
  // gives 0.
  const float percent = base > 0 ? static_cast<float>(count) / static_cast<float>(base) * 100.0f : 0.0f;
  Event(EVENT_SUCCESS, m_policy.batchModule, index, CFMsg(10120, name, static_cast<double>(percent)));
}

// --- Review -------------------------------------------------------------------------------------------

int CCaptureBatchEngine::ReviewBeforeSign(ICaptureBatch* batch) {
  Trace("ReviewBeforeSign");
  if (!m_recording) m_settings = BatchSettings();
  if (!m_settings.reviewEnabled) return DOCUMENT_SIGNED;
  for (int i = 0; i < batch->GetDocumentCount(); ++i) {
    ICaptureDocument* document = batch->GetCaptureDocument(i);
    if (!document->State().selectedForReview || AttemptOf(batch, i).refused) continue;
    const ReviewAnswer answer = AskOperator(batch, document, i);
    if (answer == ReviewAnswer::Stopped) return kStopped;
    if (answer == ReviewAnswer::Refused) {
      Event(EVENT_ERROR, m_policy.batchModule, document->GetPath(), CMsg(10247));
      return DOCUMENT_REFUSED;
    }
  }
  return DOCUMENT_SIGNED;
}

bool CCaptureBatchEngine::ReviewDocument(ICaptureBatch* batch, ICaptureDocument* document, int index) {
  return AskOperator(batch, document, index) == ReviewAnswer::Confirmed;
}

CCaptureBatchEngine::ReviewAnswer CCaptureBatchEngine::AskOperator(ICaptureBatch* batch, ICaptureDocument* document,
                                                                   int index) {
  Trace("ReviewDocument");
  const wxString path = document->GetPath();
  Event(EVENT_INFO, MODULE_BASIS_APPLICATION, path, CMsg(10256));
  const wxString extension = Tollomar::FileNameExtension(path);
  const CDocTypeDscr* type = m_settings.doctype && !extension.empty() ? m_settings.doctype(extension) : nullptr;
  bool mayOpen = false, openNow = false;
  Tollomar::ReviewOpenFlags(type, m_settings.openDocuments, path, &mayOpen, &openNow);
  const bool internalViewer = m_policy.internalViewer && m_settings.internalViewer && IsPdf(path);

  TollomarCore* core = GetCore();
  const bool answer = core != nullptr && core->ReviewDocument(path, batch->GetBatchName(), batch->GetOperator(),
                                                              batch->GetBatchSize(), index, mayOpen, openNow,
                                                              internalViewer);
  // A stop ends a waiting review: that is no answer of the operator.
  if (!answer && IsStopping()) return ReviewAnswer::Stopped;
  if (answer)
    Event(EVENT_SUCCESS, MODULE_BASIS_APPLICATION, path, CMsg(10118));
  else
    Event(EVENT_FATAL, MODULE_BASIS_APPLICATION, path, CMsg(10117));
  if (m_policy.recordReview) {
    document->State().reviewed = true;
    document->State().authentic = answer;
  }
  return answer ? ReviewAnswer::Confirmed : ReviewAnswer::Refused;
}

// --- One document -------------------------------------------------------------------------------------

bool CCaptureBatchEngine::WouldConvertOntoAFile(const wxString& path) const {
  CTaskDescriptor task(m_taskTemplate.get());
  task.processFile(path);
  if (task.getDocumentDescriptor()->getFiletype() != TaskDocumentDescriptor::FILETYPE_IMAGE) return false;
  const Tollomar::Configuration::CConfiguration* config = GetConfiguration();
  const CSignatureModeDescriptor* modes = config != nullptr ? config->GetSignatureMode() : nullptr;
  return modes != nullptr && modes->GetImageMode() == Tollomar::Configuration::SignatureMode::kConvertImage &&
         FileIdentity::Of(path + ".pdf").exists;
}

int CCaptureBatchEngine::SignDocument(ICaptureBatch* batch, ICaptureDocument* document, int index) {
  Trace("SignDocument");
  if (!m_recording) m_settings = BatchSettings();
  CaptureDocumentState& state = document->State();
  const wxString path = document->GetPath();
  CaptureAttempt& attempt = AttemptOf(batch, index);
  // Reported when the batch began; it is never touched.
  if (attempt.refused || !m_taskTemplate) return DOCUMENT_FAILED;

  if (attempt.alreadyStored) {
    Event(EVENT_INFO, MODULE_SIGNATURE, path, CaptureMessages::Text(CaptureMessages::ALREADY_STORED));
    state.signatureResult = DOCUMENT_SIGNED;
    state.extendedResult = DOCUMENT_SIGNED;
    return DOCUMENT_SIGNED;
  }

  // Read through its folder's descriptor, only while folder and document
  // are what the batch found.
  Tollomar::OpenedFile opened;
  const Tollomar::OpenedFile::OpenResult open = Source().OpenDocument(path, Recorded(attempt), &opened);
  if (open == Tollomar::OpenedFile::OpenResult::Changed ||
      open == Tollomar::OpenedFile::OpenResult::NotRegular || open == Tollomar::OpenedFile::OpenResult::Own) {
    Event(EVENT_ERROR, MODULE_SIGNATURE, path,
          open == Tollomar::OpenedFile::OpenResult::Own
              ? EngineMessages::Text(EngineMessages::OWN_FILE)
              : CaptureMessages::Text(CaptureMessages::DOCUMENT_REPLACED));
    state.processed = false;
    state.signatureResult = DOCUMENT_FAILED;
    state.extendedResult = SignResultDescriptor::SIGRESULT_NOT_PROCESSED;
    return DOCUMENT_FAILED;
  }
  // As before: a file the service may not read and write counts as locked;
  // one that is not there is not available.
  const std::string name = opened.name();
  if (open != Tollomar::OpenedFile::OpenResult::Opened ||
      faccessat(opened.folderFd(), name.c_str(), R_OK | W_OK, AT_EACCESS) != 0) {
    Event(EVENT_ERROR, MODULE_SIGNATURE, path,
          CMsg(open == Tollomar::OpenedFile::OpenResult::Gone ? 10165 : m_policy.lockedText));
    state.processed = false;
    state.signatureResult = DOCUMENT_LOCKED;
    state.extendedResult = SignResultDescriptor::SIGRESULT_NOT_PROCESSED;
    return DOCUMENT_LOCKED;
  }

  std::unique_ptr<CTaskDescriptor> task(new CTaskDescriptor(m_taskTemplate.get()));
  task->setSignatureType(CTaskDescriptor::SIGTYPE_UNDECIDED);
  task->processFile(path);
  TaskDocumentDescriptor* record = task->getDocumentDescriptor();
  // Every reader of the document reads the file opened here, held by the
  // task: never its name again.
  const Tollomar::HeldFile content = Tollomar::HeldFile::Of(opened.fd());
  if (!content.ok()) {
    Event(EVENT_ERROR, MODULE_SIGNATURE, path, CMsg(m_policy.lockedText));
    state.processed = false;
    state.signatureResult = DOCUMENT_LOCKED;
    state.extendedResult = SignResultDescriptor::SIGRESULT_NOT_PROCESSED;
    return DOCUMENT_LOCKED;
  }
  record->setContent(content);

  const bool beforeSign = m_policy.reviewBeforeSign && m_settings.reviewBeforeSign;
  if (m_settings.reviewEnabled && !beforeSign && state.selectedForReview) {
    const ReviewAnswer answer = AskOperator(batch, document, index);
    if (answer == ReviewAnswer::Stopped) return kStopped;
    if (answer == ReviewAnswer::Refused) {
      if (m_policy.abortOnRefusal) AbortSession();
      return DOCUMENT_REFUSED;
    }
  }

  if (!CheckPath(m_docOutDir, attempt.offset)) {
    Event(EVENT_ERROR, MODULE_SIGNATURE, path, CMsg(10361));
    return m_policy.levelsFailedResult;
  }
  if (WouldConvertOntoAFile(path)) {
    Event(EVENT_ERROR, MODULE_SIGNATURE, path, CaptureMessages::Text(CaptureMessages::CONVERSION_TARGET_EXISTS));
    return DOCUMENT_FAILED;
  }

  SignResultDescriptor result;
  m_current = &opened;
  m_currentInPlace = attempt.inPlace;
  m_currentAttempt = &attempt;
  const int value = Sign(task.get(), &result);
  m_current = nullptr;
  m_currentInPlace = false;
  m_currentAttempt = nullptr;
  state.processed = true;
  state.signatureResult = value;
  state.extendedResult = value;
  if (!m_policy.recordReview) state.reviewed = false;
  if (task->isConvertedDocument()) {
    state.convertedDocument = true;
    state.convertedPath = task->getDocumentDescriptor()->getSourcefile();
  }
  if (task->isDetachedSignature()) state.detachedSignature = true;
  Outcome(attempt, state, task->getSignatureType());
  return value;
}

bool CCaptureBatchEngine::SourceUnchanged(CTaskDescriptor* task) {
  if (m_current == nullptr) return true;
  if (!m_current->Unchanged()) return false;
  if (!m_currentInPlace || task == nullptr) return true;
  // Signed over itself, the result takes the document's place: only while
  // the output's folder, reached from its root without a link, is the
  // folder the document was opened from.
  Tollomar::TreeFolder folder;
  std::string name;
  return Trees().OpenFolderOf(task->getDocumentDescriptor()->getDestfile(), &folder, &name) ==
             Tollomar::TreeFolder::Status::Opened &&
         folder.identity().SameFile(FileIdentity::OfFd(m_current->folderFd()));
}

void CCaptureBatchEngine::NotePlaced(const wxString& destination, const Tollomar::TreeFolder& folder,
                                     const std::string& name, const FileIdentity& placed) {
  CBaseEngine::NotePlaced(destination, folder, name, placed);
  // Signed over itself, the result is the document.
  if (m_currentAttempt != nullptr && !m_currentAttempt->inPlace) m_currentAttempt->placed.Add(folder, name, placed);
}

bool CCaptureBatchEngine::MoveSource(TaskDocumentDescriptor* document, const wxString& destination) {
  if (m_current == nullptr) return CBaseEngine::MoveSource(document, destination);
  Tollomar::TreeFolder folder;
  std::string name;
  if (!PlacementFolder(destination, &folder, &name)) return false;
  FileIdentity placed;
  bool kept = false;
  return m_current->MoveTo(folder, name, true, RoadStop(), &placed, &kept) ==
         Tollomar::OpenedFile::Outcome::Done;
}
