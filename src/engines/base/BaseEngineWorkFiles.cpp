// The work files of the signing roads, as the engine uses them: the
// forwarding to its WorkFolder (WorkFolder.h: the work directories, the
// work files in them, their sweeps) and the transfer of a work file to its
// destination.
#include <errno.h>
#include <string.h>

#include "core/CFMsg.h"
#include "core/CMsg.h"
#include "core/TollomarCore.h"
#include "engines/base/CBaseEngine.h"
#include "engines/base/EngineMessages.h"
#include "engines/base/WorkFolder.h"
#include "engines/base/entities/CTaskDescriptor.h"
#include "engines/base/entities/SignResultDescriptor.h"
#include "engines/base/entities/TaskDocumentDescriptor.h"
#include "logging/ILogTarget.h"
#include "logging/LogTargetWriter.h"
#include "ostrelapi/core/ErrorCodes.h"
#include "ostrelapi/hash/CFileHash.h"
#include "util/FileIdentity.h"
#include "util/Limits.h"
#include "util/Logging.h"
#include "util/PlacementLedger.h"
#include "util/TreeFolder.h"

namespace ErrorCode = ostrelapi::core::ErrorCode;

namespace {

wxString FolderNotPlacedText(Tollomar::TreeFolder::Status status) {
  using Status = Tollomar::TreeFolder::Status;
  EngineMessages::Id text = EngineMessages::FOLDER_REPLACED;
  if (status == Status::Outside) text = EngineMessages::FOLDER_OUTSIDE;
  if (status == Status::Own) text = EngineMessages::FOLDER_OWN;
  if (status == Status::Missing || status == Status::Failed) text = EngineMessages::FOLDER_UNUSABLE;
  return EngineMessages::Text(text);
}

}  // namespace

void CBaseEngine::SetTempRootForTest(const wxString& folder) { WorkFolder::SetTempRootForTest(folder); }

wxString CBaseEngine::GetWorkDirectory(bool remote) { return m_work->Directory(remote); }

bool CBaseEngine::PrepareWorkDirectories(wxString* why) {
  if (!m_work->Prepare(IsUseRemoteSign(), why)) return false;
  if (m_ownFiles) {
    m_ownFiles->AddFolder(m_work->Directory(false));
    const wxString remote = m_work->Directory(true);
    if (!remote.empty()) m_ownFiles->AddFolder(remote);
  }
  return true;
}

wxString CBaseEngine::MakePrivateCopy(int fd, const wxString& name, Tollomar::HeldFile* held, bool synced) {
  return m_work->PrivateCopy(fd, name, held, synced, RoadStop());
}

bool CBaseEngine::WorkFolderInPlace() { return m_work->InPlace(); }

wxString CBaseEngine::RemoteTag(CTaskDescriptor* task, const wxString& source) {
  // Every step of one remote signature computes the same name again.
  const wxString key = source + "\n" + task->getTaskToken() + "\n" + task->getRemoteFilename();
  const wxScopedCharBuffer bytes = key.utf8_str();
  int length = 0;
  unsigned char* digest = ostrelapi::hash::CFileHash::getRawHashBuffer(
      reinterpret_cast<const unsigned char*>(bytes.data()), bytes.length(),
      ostrelapi::hash::CFileHash::HASH_SHA256, length);
  const wxString hex = ostrelapi::hash::CFileHash::bin2Hex(digest, length >= 8 ? 8 : length);
  delete[] digest;
  return hex;
}

int CBaseEngine::CleanupTemp(wxString directory, int minutes) { return m_work->Sweep(directory, minutes); }

CBaseEngine::Transfer CBaseEngine::TransferFile(CTaskDescriptor* task, const wxString& workFile,
                                                const wxString& destination, SignResultDescriptor* result) {
  // What was told of the document is written while the folder is opened,
  // and waited for before its result is in place.
  DeferredEventWaits::HurryCurrent();
  // The work file in the work folder held since the start.
  const WorkFolder::Entry work = m_work->Find(workFile);
  const std::string& from = work.name().str();
  // Into the folder as opened from its configured root: a folder swapped
  // for a link is never written through.
  Tollomar::TreeFolder folder;
  std::string name;
  OpenedDocument* document = nullptr;
  const Tollomar::TreeFolder::Status status = OpenPlacementFolder(task, destination, &folder, &name, &document);
  // A folder missing or not opened now may be there at the next attempt;
  // one outside the trees or replaced is never written.
  if (status == Tollomar::TreeFolder::Status::Missing || status == Tollomar::TreeFolder::Status::Failed) {
    SetCause(result, ErrorCode::TARGET_NOT_WRITABLE, FolderNotPlacedText(status));
    return Transfer::Failed;
  }
  if (status != Tollomar::TreeFolder::Status::Opened) {
    RefuseFolder(destination, status, result);
    return Transfer::Refused;
  }
  // The document signed in place is replaced here; any other result is
  // placed by Place, which refuses a name of the service's itself.
  const bool inPlace = document != nullptr && name == document->file().name();
  if (inPlace && folder.IsServiceFile(name)) {
    RefuseFolder(destination, Tollomar::TreeFolder::Status::Own, result);
    return Transfer::Refused;
  }
  FileIdentity placed;
  // What stood in the way: a folder at the name, a full disk, ...
  const auto failed = [this, result](int error) {
    // A copy across file systems that the stop cut short left nothing.
    if (RoadStop().stopped()) {
      SetCause(result, ErrorCode::STOPPED, ostrelapi::core::DefaultErrorText(ErrorCode::STOPPED));
      return Transfer::Stopped;
    }
    SetCause(result, ErrorCode::TARGET_NOT_WRITABLE,
             wxString::Format(EngineMessages::Text(EngineMessages::NOT_PLACED), wxString(strerror(error), wxConvLibc)));
    return Transfer::Failed;
  };
  DeferredEventWaits::WaitCurrent();
  if (inPlace) {
    // The document signed in place: it goes only while it is itself.
    switch (document->ReplaceWith(folder, work.folder(), from, RoadStop(), &placed)) {
      case Tollomar::OpenedFile::Outcome::Done:
        break;
      case Tollomar::OpenedFile::Outcome::Changed:
        SetCause(result, ErrorCode::GENERAL, EngineMessages::Text(EngineMessages::SOURCE_CHANGED));
        return Transfer::Changed;
      case Tollomar::OpenedFile::Outcome::Failed:
        if (document->file().error() != ESTALE) return failed(document->file().error());
        RefuseFolder(destination, Tollomar::TreeFolder::Status::Replaced, result);
        return Transfer::Refused;
    }
  } else if (!folder.Place(work.folder(), from, name, RoadStop(), &placed)) {
    if (folder.error() == EPERM && folder.IsServiceFile(name)) {
      RefuseFolder(destination, Tollomar::TreeFolder::Status::Own, result);
      return Transfer::Refused;
    }
    if (folder.error() != ESTALE) return failed(folder.error());
    RefuseFolder(destination, Tollomar::TreeFolder::Status::Replaced, result);
    return Transfer::Refused;
  }
  NotePlaced(destination, folder, name, placed);
  return Transfer::Placed;
}

Tollomar::TreeFolder::Status CBaseEngine::OpenPlacementFolder(CTaskDescriptor* task,
                                                              const wxString& destination,
                                                              Tollomar::TreeFolder* folder, std::string* name,
                                                              OpenedDocument** document) {
  *document = m_documents.Find(task);
  if (*document == nullptr) return m_trees.OpenFolderOf(destination, folder, name);
  wxString unused;
  if (!Tollomar::SplitFolderPath(destination, &unused, name)) return Tollomar::TreeFolder::Status::Outside;
  return (*document)->OpenFolder(m_trees, folder);
}

void CBaseEngine::RefuseFolder(const wxString& destination, Tollomar::TreeFolder::Status status,
                               SignResultDescriptor* result) {
  ReportFolderNotPlaced(destination, status);
  SetCause(result, ErrorCode::TARGET_NOT_WRITABLE, FolderNotPlacedText(status));
}

void CBaseEngine::ReportFolderNotPlaced(const wxString& destination, Tollomar::TreeFolder::Status status) {
  Event(EVENT_ERROR, MODULE_SIGNATURE, destination, FolderNotPlacedText(status));
}

bool CBaseEngine::DestinationTaken(const wxString& destination, wxString* why) {
  wxString text;
  if (m_ledger != nullptr && m_ledger->TakenByOther(destination))
    text = EngineMessages::Text(EngineMessages::NAME_TAKEN);
  else if (ResultOfAnotherDocument(destination))
    text = EngineMessages::Text(EngineMessages::EARLIER_RESULT_OF_ANOTHER);
  else
    return false;
  Event(EVENT_ERROR, MODULE_SIGNATURE, destination, text);
  if (why != nullptr) *why = text;
  return true;
}

bool CBaseEngine::ResultOfAnotherDocument(const wxString&) { return false; }

bool CBaseEngine::TransferWithRetries(CTaskDescriptor* task, const wxString& source, const wxString& workFile,
                                      const wxString& destination, SignResultDescriptor* result) {
  wxString taken;
  if (DestinationTaken(destination, &taken)) {
    SetCause(result, ErrorCode::TARGET_NOT_WRITABLE, taken);
    result->SetSigResult(SignResultDescriptor::SIGRESULT_FAILED);
    ReportNotPlaced(source, *result);
    return false;
  }
  for (int attempt = 1; attempt <= Tollomar::Limits::kTransferAttempts; ++attempt) {
    Event(EVENT_INFO, MODULE_SIGNATURE, destination,
          CFMsg(10398, attempt, Tollomar::Limits::kTransferAttempts));
    const int severity = attempt == Tollomar::Limits::kTransferAttempts ? EVENT_ERROR : EVENT_WARNING;
    const Transfer transfer = TransferFile(task, workFile, destination, result);
    if (transfer == Transfer::Placed) return true;
    result->SetSigResult(SignResultDescriptor::SIGRESULT_FAILED);
    // A document that changed is the engine's to report; a stop ends the
    // road without a verdict.
    if (transfer == Transfer::Changed || transfer == Transfer::Stopped) return false;
    if (transfer == Transfer::Refused) break;
    Event(severity, MODULE_SIGNATURE, destination, CMsg(10365));
    if (attempt < Tollomar::Limits::kTransferAttempts) SleepSeconds(attempt);
  }
  ReportNotPlaced(source, *result);
  return false;
}

void CBaseEngine::ReportNotPlaced(const wxString& source, const SignResultDescriptor& result) {
  Event(EVENT_ERROR, MODULE_SIGNATURE, source,
        CFMsg(10138, result.GetOstrelApiMessage(), result.GetOstrelApiResult()));
}
