/*
 * Moves complete batches out of text index files into spool files of their own, and leaves
 * incomplete ones in the index until their remaining records arrive. A pass first finishes a split
 * left pending, then takes each settled index file through decoding, tokenizing and sorting into
 * batches. The resulting changes (spool files, backup, rewritten index, invalid entries) are
 * collected in one KofaxIndexSplit and carried out by Prepare and Commit. The engine is told of
 * new spool files after that, from the split's own data, so a split finished later is reported the
 * same way.
 */
#include "engines/Kofax/CKofaxIndexProcessorThread.h"

#include <sys/stat.h>
#include <wx/datetime.h>

#include <memory>
#include <vector>

#include "config/entities/CKofaxEngineDescriptor.h"
#include "core/CMsg.h"
#include "engines/Capture/CaptureFiles.h"
#include "engines/Capture/CaptureMessages.h"
#include "engines/Kofax/CKofaxBatch.h"
#include "engines/Kofax/CKofaxBatchDocument.h"
#include "engines/Kofax/CKofaxIndexEntry.h"
#include "engines/Kofax/KofaxEngine.h"
#include "engines/Kofax/KofaxMessages.h"
#include "engines/Kofax/TextIndexBatches.h"
#include "engines/Kofax/TextIndexFormat.h"
#include "logging/ILogTarget.h"
#include "logging/LogText.h"
#include "util/Limits.h"
#include "util/Logging.h"

namespace {

// Deletes the batches of a list.
class BatchList {
 public:
  // The list holds untyped pointers and does not delete what they point to, so each batch is cast
  // back and deleted here. This covers the early returns of ProcessIndex too.
  ~BatchList() {
    for (wxList::compatibility_iterator node = list.GetFirst(); node; node = node->GetNext())
      delete static_cast<CKofaxBatch*>(node->GetData());
  }
  wxList list;
};

}  // namespace

// Follows links, as stat does; a folder of that name gives false.
bool fexists(wxString path) {
  struct stat st;
  return stat(PathBytes(path).c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Without a descriptor the interval is 15 and the folder paths stay empty.
CKofaxIndexProcessorThread::CKofaxIndexProcessorThread(CKofaxEngine* engine,
                                                       const CKofaxEngineDescriptor* descriptor)
    : WorkerThread(Tollomar::GetClassLogger("CKofaxIndexProcessorThread"), "CKofaxIndexProcessorThread",
                   STATE_STOPPED, descriptor != nullptr ? descriptor->GetIdxPriority() : 15),
      m_engine(engine),
      m_descriptor(descriptor) {
  Trace("ctor");
  if (descriptor == nullptr) return;
  m_indexDir = descriptor->GetIdxSrcDir();
  m_spoolDir = descriptor->GetIdxSpoolDir();
  m_backupDir = descriptor->GetIdxBkupDir();
  m_outDir = descriptor->GetIdxOutDir();
  m_errorDir = descriptor->GetIdxErrDir();
}

// Ends the thread while the members and overrides it uses still exist; the base destructor would
// be too late.
CKofaxIndexProcessorThread::~CKofaxIndexProcessorThread() {
  Trace("dtor");
  EndThread();
}

KofaxIndexSplit::Folders CKofaxIndexProcessorThread::Folders() const {
  // Without an engine no file is known as the service's.
  return {m_indexDir, m_spoolDir, m_backupDir, m_errorDir,
          m_engine != nullptr ? m_engine->OwnFiles() : std::make_shared<const Tollomar::ServiceFiles>()};
}

// Without an engine the event is dropped.
void CKofaxIndexProcessorThread::Event(int severity, const wxString& file, const wxString& message) {
  if (m_engine != nullptr) m_engine->DoLogEvent(severity, MODULE_KOFAX, file, message);
}

// --- The loop -------------------------------------------------------------------------------------

void CKofaxIndexProcessorThread::BeforeFirstPass() {
  if (m_engine != nullptr) m_engine->RecoverOnce();
  // Temporaries of a pending split are its data: swept only once it is
  // complete.
  if (FinishPendingSplit()) KofaxIndexSplit::SweepTemporaries(Folders());
}

void CKofaxIndexProcessorThread::RunPass() {
  // While a split is pending no index is read: the index it has yet to rewrite could still hold
  // batches already handed on, and they would be extracted twice.
  if (!FinishPendingSplit()) return;
  m_arrivals.BeginPass();
  m_notices.BeginPass();
  // Listed and read only through the engine's claim on the folder.
  const std::vector<wxString> names =
      m_engine != nullptr ? m_engine->ListIndexFiles(m_notices, m_indexDir, ".txt") : std::vector<wxString>();
  for (const wxString& name : names) {
    // Each split is whole: a stop between two index files loses nothing.
    if (IsStopped()) break;
    ProcessIndex(name);
  }
}

bool CKofaxIndexProcessorThread::FinishPendingSplit() {
  KofaxIndexSplit split(Folders());
  wxString keptAs;
  switch (split.LoadPending(&keptAs)) {
    case KofaxIndexSplit::Pending::None:
      return true;
    case KofaxIndexSplit::Pending::Broken:
      // A broken record does not block the loop: it is reported with the name it was kept under,
      // and the pass goes on as if none were pending.
      Event(EVENT_ERROR, "", wxString::Format(KofaxMessages::Text(KofaxMessages::SPLIT_RECORD_BROKEN), keptAs));
      return true;
    case KofaxIndexSplit::Pending::Loaded:
      break;
  }
  const wxString indexName = split.IndexPath().AfterLast('/');
  if (!split.Complete()) {
    // The flag limits the error to one for a pending split, however many passes fail to complete
    // it. ProcessIndex sets it as well when its own commit ends pending, and completion clears it
    // for the next split.
    if (!m_pendingReported)
      Event(EVENT_ERROR, indexName, wxString::Format(KofaxMessages::Text(KofaxMessages::SPLIT_PENDING), indexName));
    m_pendingReported = true;
    return false;
  }
  m_pendingReported = false;
  Event(EVENT_INFO, indexName, KofaxMessages::Text(KofaxMessages::SPLIT_COMPLETED));
  ReportSplit(split);
  return true;
}

// Serves a fresh commit and a split completed in a later pass. It therefore reads names, sizes and
// the invalid count from the split, as the batch objects may be long gone.
void CKofaxIndexProcessorThread::ReportSplit(const KofaxIndexSplit& split) {
  const wxString indexName = split.IndexPath().AfterLast('/');
  if (m_engine != nullptr) m_engine->SpoolFilesReady();
  for (const KofaxIndexSplit::Batch& batch : split.Batches())
    if (m_engine != nullptr) m_engine->ReportBatchExtracted(batch.batchName, batch.batchClass, batch.size, indexName);
  if (split.InvalidCount() > 0) Event(EVENT_ERROR, indexName, CMsg(10413));
}

// --- One index file -------------------------------------------------------------------------------

void CKofaxIndexProcessorThread::ProcessIndex(wxString name) {
  Trace("ProcessIndex");
  // The name is joined to the index, backup and error folders below, so it must not carry a path
  // of its own.
  if (!IsPlainFileName(name)) return;
  const wxString path = m_indexDir + "/" + name;
  const std::string entry = PathBytes(name);
  // Looked at and read in the claimed folder (its descriptor), never by
  // its path (ListIndexFiles told why there is none).
  const int folder = m_engine != nullptr ? m_engine->InputFd() : -1;
  if (folder < 0) return;
  // Still being written: taken once it has stood still for a pass.
  const FileIdentity seen = FileIdentity::At(folder, entry.c_str());
  if (!seen.regular || !m_arrivals.IsComplete(path, seen, GetPriority(), FileArrivalTracker::Now())) return;

  std::string bytes;
  // The identity belonging to the bytes read; the split and the notices get this one, not the
  // earlier look in `seen`.
  FileIdentity read;
  const std::shared_ptr<const Tollomar::ServiceFiles> own = Folders().own;
  switch (TextIndexFormat::ReadFileAt(folder, entry, *own, &bytes, &read)) {
    // Nothing is reported or moved, so a later pass can try the file again.
    case TextIndexFormat::ReadResult::NotRead:
      return;
    case TextIndexFormat::ReadResult::TooLarge:
      RefuseIndex(name, "it is larger than 64 MiB");
      return;
    case TextIndexFormat::ReadResult::Read:
      break;
  }
  std::vector<wxString> lines;
  if (!TextIndexFormat::SplitLines(TextIndexFormat::Decode(bytes), &lines)) {
    RefuseIndex(name, "a line is longer than 1 MiB");
    return;
  }
  // The entries of all lines are gathered before sorting, so the documents of one batch may stand
  // on different lines.
  wxArrayString entries;
  for (const wxString& line : lines) TokenizeEntryLines(line, &entries);
  BatchList batches;
  wxArrayString invalid;
  SortEntries(&entries, &batches.list, &invalid);

  std::vector<CKofaxBatch*> complete;
  std::vector<CKofaxBatch*> incomplete;
  wxString impossible;
  // Completeness compares the announced size with the documents found: size 3 with 3 documents is
  // complete, with 2 it waits in the index. With 4 it counts as incomplete too, but also as
  // impossible.
  for (wxList::compatibility_iterator node = batches.list.GetFirst(); node; node = node->GetNext()) {
    CKofaxBatch* batch = static_cast<CKofaxBatch*>(node->GetData());
    (batch->GetBatchSize() == batch->GetDocumentCount() ? complete : incomplete).push_back(batch);
    // More records can only raise the document count, so a batch above its size, or with a size
    // below 1, gets no nearer to completion. The first such batch supplies the reason for the
    // whole file.
    if (impossible.empty() && (batch->GetBatchSize() < 1 || batch->GetDocumentCount() > batch->GetBatchSize()))
      impossible = wxString::Format(CaptureMessages::Text(CaptureMessages::REASON_BATCH_SIZE), batch->GetBatchName(),
                                    batch->GetBatchSize(), batch->GetDocumentCount());
  }
  // Waits, as it is, for its batches to complete; told once when that can
  // never happen.
  if (batches.list.IsEmpty() && invalid.empty() && m_engine != nullptr)
    m_engine->IndexNotTaken(m_notices, path, read, CaptureMessages::Text(CaptureMessages::REASON_NO_RECORD));
  else if (!impossible.empty() && m_engine != nullptr)
    m_engine->IndexNotTaken(m_notices, path, read, impossible);
  else
    m_notices.Forget(path);
  // Nothing to hand on: the file stays as it is, and is read again.
  if (complete.empty() && invalid.empty()) return;

  const bool backupIndex = m_descriptor != nullptr && m_descriptor->IsBackupIndex();
  KofaxIndexSplit split(Folders());
  split.SetIndex(path, read, bytes);
  // One stamp serves all batches of this index file; the shared counter tells their names apart,
  // even when two classes give the same name part.
  const wxString stamp = wxDateTime::Now().Format("%Y%m%d%H%M%S");
  int counter = 0;
  std::set<wxString> taken;
  for (CKofaxBatch* batch : complete) {
    const wxString target = SpoolName(batch->GetBatchClass(), stamp, &counter, taken);
    taken.insert(target);
    // Noted for ReportSplit, which announces the batches from the split.
    split.AddBatch({batch->GetBatchClass(), batch->GetBatchName(), batch->GetBatchSize()});
    // Only batches leaving the index are backed up. An incomplete one is rewritten instead and
    // gets its backup in the pass that finds it complete, so its records are not backed up again
    // at each rewrite.
    if (backupIndex) BackupIndex(batch, name, &split);
    SerializeBatch(batch, target, &split);
  }
  // All incomplete batches go into the one rewritten index file.
  for (CKofaxBatch* batch : incomplete) SerializeBatch(batch, path, &split);
  if (!invalid.empty()) {
    std::string kept;
    for (const wxString& entry : invalid) {
      // The named buffer keeps the UTF-8 bytes alive while they are appended; the explicit length
      // also carries over any null character inside the entry.
      const wxScopedCharBuffer utf8 = entry.utf8_str();
      kept.append(utf8.data(), utf8.length());
      kept += '\n';
    }
    // Appending keeps entries set aside earlier from an index file of the same name. As part of
    // the split, this write goes along with the rewrite that drops the entries from the index.
    split.Append(m_errorDir + "/" + name + ".invalid", kept);
    split.SetInvalidCount(static_cast<int>(invalid.size()));
    LOG4CXX_WARN(m_logger, invalid.size() << " entries of " << Tollomar::Logging::EscapedUtf8(name) << " are no valid records; kept in "
                                          << Tollomar::Logging::EscapedUtf8(m_errorDir + "/" + name + ".invalid"));
  }

  // Starts as Abandoned so that a failed Prepare, after which Commit is not called, is reported
  // like an abandoned commit.
  KofaxIndexSplit::Result result = KofaxIndexSplit::Result::Abandoned;
  if (split.Prepare()) result = split.Commit();
  switch (result) {
    case KofaxIndexSplit::Result::Committed:
      ReportSplit(split);
      break;
    case KofaxIndexSplit::Result::Abandoned:
      Event(EVENT_ERROR, name, KofaxMessages::Text(KofaxMessages::SPLIT_ABANDONED));
      break;
    case KofaxIndexSplit::Result::Pending:
      // The next pass completes it first.
      m_pendingReported = true;
      Event(EVENT_ERROR, name, wxString::Format(KofaxMessages::Text(KofaxMessages::SPLIT_PENDING), name));
      break;
  }
}

// Needs an engine, which it uses without a check: ProcessIndex gets this far only with a folder
// descriptor, and that comes from the engine.
void CKofaxIndexProcessorThread::RefuseIndex(const wxString& name, const char* why) {
  LOG4CXX_WARN(m_logger, "The index file " << Tollomar::Logging::EscapedUtf8(name) << " is not read: " << why);
  Event(EVENT_ERROR, name, CMsg(10413));
  // A failed move leaves it for the next pass, which reports it again.
  CaptureFiles::PlaceFile(KofaxIndexSplit::TreesOf(Folders()), m_indexDir + "/" + name,
                          m_errorDir + "/" + name, true, m_engine->RoadStop());
}

// Makes a batch class usable inside a file name: anything but ASCII letters, digits, "-" and "_"
// becomes "_", and the length is capped. "Post/In 1" gives "Post_In_1", so no slash can lead out
// of the spool folder. Different classes may end up alike.
wxString CKofaxIndexProcessorThread::SpoolNameClass(const wxString& batchClass) {
  wxString out;
  for (wxString::const_iterator it = batchClass.begin();
       it != batchClass.end() && out.length() < Tollomar::Limits::kMaxBatchClassInName; ++it) {
    const wxUniChar c = *it;
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                       c == '_';
    out += plain ? c : wxUniChar('_');
  }
  return out;
}

// Tries numbers until a name is free: class Mail with the counter at 0 gives "Mail", the stamp and
// "_0.txt", and if that exists, the same with "_1.txt". The counter also moves past the returned
// number, so the caller's next batch starts behind it. `taken` covers names chosen for this split
// that may not be on disk yet.
wxString CKofaxIndexProcessorThread::SpoolName(const wxString& batchClass, const wxString& stamp, int* counter,
                                               const std::set<wxString>& taken) const {
  const wxString prefix = SpoolNameClass(batchClass) + stamp + "_";
  for (;;) {
    const wxString name = prefix + wxString::Format("%d", (*counter)++) + ".txt";
    const wxString target = m_spoolDir + "/" + name;
    // A spool file moved on already keeps its name in the index output or
    // error folder: a second file of that name would replace it there.
    if (!fexists(target) && !fexists(m_outDir + "/" + name) && !fexists(m_errorDir + "/" + name) &&
        taken.count(target) == 0)
      return target;
  }
}

// --- The text-index operations ------------------------------------------------------------------

void CKofaxIndexProcessorThread::TokenizeEntryLines(wxString line, wxArrayString* entries) {
  Trace("TokenizeEntryLines");
  TextIndexFormat::TokenizeLine(line, entries);
}

// The batches put in the list are the caller's to delete; ProcessIndex leaves that to BatchList.
void CKofaxIndexProcessorThread::SortEntries(wxArrayString* entries, wxList* batches, wxArrayString* invalid) {
  Trace("SortEntries");
  TextIndexBatches::Sort<CKofaxBatch>(m_parser, *entries, batches, m_logger, invalid);
}

// Spool files, backups and the rewritten index share this one form. It has to stay readable for
// m_parser, since a later pass reads the rewritten index again.
std::string CKofaxIndexProcessorThread::Records(const CKofaxBatch* batch) {
  return TextIndexBatches::Records<CKofaxBatchDocument>(batch);
}

// Hands the records to the split instead of writing a file itself, so that they take effect
// together with its other changes at Commit. A null batch adds nothing.
void CKofaxIndexProcessorThread::SerializeBatch(CKofaxBatch* batch, wxString target, KofaxIndexSplit* split) {
  Trace("SerializeBatch");
  if (batch != nullptr) split->Write(target, Records(batch));
}

// Appends where SerializeBatch writes: batches that leave an index file of this name, in one pass
// or several, share one backup file, and a plain write would lose the earlier ones.
void CKofaxIndexProcessorThread::BackupIndex(CKofaxBatch* batch, wxString name, KofaxIndexSplit* split) {
  LOG4CXX_DEBUG(m_logger, "entering BackupIndex");
  if (batch != nullptr) split->Append(m_backupDir + "/" + name, Records(batch));
}
