// The index file of a capture batch: it leaves its folder only while it is
// the file that was read; the documents a pass stored while its index file
// changed are known to the next pass; a batch that could not be placed
// waits for its situation to change; index files that cannot be taken are
// told once.
#include <fcntl.h>
#include <unistd.h>

#include "engines/Capture/CCaptureBatchEngine.h"
#include "engines/Capture/CaptureMessages.h"
#include "engines/base/common/FileSearch.h"
#include "logging/ILogTarget.h"
#include "util/Logging.h"
#include "util/OpenedFile.h"

using CaptureFiles::Placement;
using Tollomar::OpenedFile;

void CCaptureBatchEngine::IndexNotTaken(IndexNotices& notices, const wxString& path, const FileIdentity& file,
                                        const wxString& reason) {
  if (notices.FirstTime(path, file))
    Event(EVENT_WARNING, m_policy.batchModule, path, CaptureMessages::IndexNotTaken(reason));
}

namespace {

// What the listing of an index folder leaves out for the system's sake,
// told once until it changes.
class ListingNotices : public FileSearch::Observer {
 public:
  using Warn = std::function<void(const wxString& path, const wxString& message)>;
  ListingNotices(IndexNotices& notices, Warn warn) : notices_(notices), warn_(std::move(warn)) {}

  // Index folders are not walked.
  void TooDeep(const wxString&, const FileIdentity&) override {}
  void NotEntered(const wxString& folder, const FileIdentity& identity, int error) override {
    if (notices_.FirstTime(folder, Key(identity))) warn_(folder, FileSearch::NotEnteredText(error));
  }
  void TooLong(const wxString& path, const FileIdentity& identity, bool folder) override {
    if (notices_.FirstTime(path, Key(identity))) warn_(path, FileSearch::TooLongText(path, folder));
  }
  // Listed again: a later failure to list it is told anew.
  void Entered(const wxString& folder) override { notices_.Forget(folder); }

 private:
  // What counts as a change: device and inode only (files arriving change
  // a folder's times, and a path is too long whatever the file holds); an
  // entry that cannot be examined is the same as the last that could not.
  static FileIdentity Key(const FileIdentity& identity) {
    FileIdentity key;
    key.exists = true;
    key.device = identity.exists ? identity.device : 0;
    key.inode = identity.exists ? identity.inode : 0;
    return key;
  }

  IndexNotices& notices_;
  Warn warn_;
};

}  // namespace

void CCaptureBatchEngine::NoticeNotRegularIndexFiles(IndexNotices& notices, const wxString& folder,
                                                     const wxString& suffix) {
  // The claimed folder is listed from its descriptor when it is this one.
  const int claimed = InputFd();
  const bool fromClaim = claimed >= 0 && FileIdentity::OfFd(claimed).SameFile(FileIdentity::Of(folder + "/."));
  for (const auto& entry : CaptureFiles::ListNotRegular(folder, suffix, fromClaim ? claimed : -1))
    IndexNotTaken(notices, entry.first, entry.second,
                  CaptureMessages::Text(CaptureMessages::REASON_NOT_REGULAR));
}

std::vector<wxString> CCaptureBatchEngine::ListIndexFiles(IndexNotices& notices, const wxString& folder,
                                                          const wxString& suffix) {
  // Listed and read only through the claim's descriptor, never by path.
  if (InputFd() < 0) {
    if (!m_unclaimedTold.exchange(true))
      Event(EVENT_ERROR, m_policy.batchModule, folder,
            CaptureMessages::Text(CaptureMessages::INDEX_FOLDER_NOT_HELD));
    return {};
  }
  m_unclaimedTold = false;
  NoticeNotRegularIndexFiles(notices, folder, suffix);
  ListingNotices observer(notices, [this](const wxString& path, const wxString& message) {
    Event(EVENT_WARNING, m_policy.batchModule, path, message);
  });
  return CaptureFiles::ListFiles(folder, suffix, InputFd(), &observer);
}

// --- The index file leaves its folder ------------------------------------------------------------

bool CCaptureBatchEngine::IndexChanged(ICaptureBatch* batch) const {
  const FileIdentity& read = batch->GetIndexRead();
  return read.exists && !FileIdentity::Of(IndexPath(batch)).Same(read);
}

Placement CCaptureBatchEngine::MoveIndexFile(ICaptureBatch* batch, const wxString& source, const wxString& target,
                                             bool errorTree) {
  // Recovering, a placement taken back (its sync failed) or cut short by a
  // kill has moved its change time on.
  const FileIdentity read = m_recovering ? batch->GetIndexRead().Renamed() : batch->GetIndexRead();
  const bool indexFile = source == IndexPath(batch) && read.exists;
  // Opened (as the file read) in its folder below its tree, and moved or
  // removed only while its entry still names it unchanged.
  OpenedFile index;
  const OpenedFile::OpenResult open =
      CaptureFiles::OpenInTree(Trees(), source, indexFile ? read : FileIdentity(), &index);
  Placement placed = Placement::NotPlaced;
  if (open == OpenedFile::OpenResult::Opened) {
    if (target.empty()) {
      const OpenedFile::Outcome removed = index.Remove();
      placed = removed == OpenedFile::Outcome::Done      ? Placement::Moved
               : removed == OpenedFile::Outcome::Changed ? Placement::Changed
                                                         : Placement::NotPlaced;
    } else {
      Tollomar::TreeFolder::Status status = Tollomar::TreeFolder::Status::Opened;
      // Index files are small: placed whole whatever stops.
      placed =
          CaptureFiles::PlaceOpened(Trees(), index, target, errorTree, Tollomar::StopToken::Never(), &status);
      if (status != Tollomar::TreeFolder::Status::Opened) ReportFolderNotPlaced(target, status);
    }
  } else if (indexFile &&
             (open == OpenedFile::OpenResult::Changed || open == OpenedFile::OpenResult::NotRegular ||
              open == OpenedFile::OpenResult::Own)) {
    placed = Placement::Changed;
  } else if (indexFile && open == OpenedFile::OpenResult::Gone) {
    // Placed before a run that was cut short.
    return Placement::Moved;
  }
  // At a batch's end, not on disk (taken back) or a stop: it stays for the
  // recovery, which that end tells.
  if (placed == Placement::NotPlaced && m_recording && CutShort()) return Placement::Changed;
  if (placed != Placement::Changed) return placed;
  if (!indexFile) return Placement::NotPlaced;
  Event(EVENT_INFO, m_policy.batchModule, batch->GetIdxFile(),
        CaptureMessages::Text(CaptureMessages::INDEX_CHANGED_KEPT));
  m_indexKept = true;
  return Placement::Changed;
}

void CCaptureBatchEngine::KeepStoredDocuments(ICaptureBatch* batch) {
  std::vector<StoredDocument>& kept = m_storedBefore[IndexPath(batch)];
  for (int i = 0; i < batch->GetDocumentCount(); ++i) {
    const CaptureAttempt& attempt = AttemptOf(batch, i);
    if (attempt.refused || attempt.alreadyStored ||
        batch->GetCaptureDocument(i)->State().signatureResult != DOCUMENT_SIGNED ||
        Source().At(attempt.source).document.exists)
      continue;
    StoredDocument stored;
    stored.source = attempt.source;
    for (const auto& entry : attempt.before) {
      if (entry.first == attempt.backupFile) continue;
      const FileIdentity now = CaptureFiles::EntryOf(Trees(), entry.first);
      if (now.regular) stored.outputs[entry.first] = now;
    }
    if (!stored.outputs.empty()) kept.push_back(stored);
  }
}

void CCaptureBatchEngine::MarkStoredBefore(ICaptureBatch* batch) {
  auto found = m_storedBefore.find(IndexPath(batch));
  if (found == m_storedBefore.end()) return;
  for (CaptureAttempt& attempt : m_record.attempts) {
    if (attempt.refused || attempt.sourceBefore.exists) continue;
    for (const StoredDocument& stored : found->second) {
      if (stored.source != attempt.source) continue;
      bool standing = true;
      for (const auto& output : stored.outputs)
        standing = standing && CaptureFiles::EntryOf(Trees(), output.first).Same(output.second);
      attempt.alreadyStored = standing;
    }
  }
}

// --- Batches that cannot be placed ---------------------------------------------------------------

UnplacedBatches::Situation CCaptureBatchEngine::SituationOf(ICaptureBatch* batch) {
  UnplacedBatches::Situation situation;
  situation.files.push_back(FileIdentity::Of(IndexPath(batch)));
  for (int i = 0; i < batch->GetDocumentCount(); ++i)
    situation.files.push_back(Source().At(batch->GetCaptureDocument(i)->GetPath()).document);
  wxArrayString folders = IndexTargetFolders();
  folders.Add(m_docOutDir);
  folders.Add(m_docErrDir);
  for (const wxString& folder : folders) {
    situation.folders.push_back(FileIdentity::Of(folder + "/."));
    situation.writable.push_back(faccessat(AT_FDCWD, PathBytes(folder).c_str(), W_OK | X_OK, AT_EACCESS) == 0);
  }
  // The batch's own levels below them are its alone.
  for (const wxString& level : BatchLevels(batch)) situation.files.push_back(FileIdentity::Of(level));
  return situation;
}

bool CCaptureBatchEngine::StillUnplaced(ICaptureBatch* batch) {
  const wxString index = IndexPath(batch);
  if (!m_unplaced.Known(index)) return false;
  const bool same = m_unplaced.StillAsLeft(index, SituationOf(batch));
  m_source.Close();
  return same;
}

void CCaptureBatchEngine::NoteUnplaced(ICaptureBatch* batch) {
  const wxString index = IndexPath(batch);
  const FileIdentity now = FileIdentity::Of(index);
  const FileIdentity& read = batch->GetIndexRead();
  // Still there as it was read (kept because it changed is no failure).
  const bool stayed = !m_indexKept && now.regular && (!read.exists || now.Same(read));
  // Placed: what an earlier pass of it stored is no longer needed.
  if (!now.exists) m_storedBefore.erase(index);
  if (!stayed) {
    m_unplaced.Forget(index);
    return;
  }
  m_unplaced.Note(index, SituationOf(batch));
  m_source.Close();
  Event(EVENT_WARNING, m_policy.batchModule, batch->GetIdxFile(),
        CaptureMessages::Text(CaptureMessages::BATCH_NOT_PLACED));
}
