// The NETWORK engine: life cycle, folders, confinement of outside names,
// backup and the signing of one named document.
#include "engines/NetworkConn/NetworkConnectorEngine.h"

#include <errno.h>
#include <fcntl.h>
#include <unistd.h>
#include <wx/filename.h>

#include <memory>
#include <string>

#include "config/entities/CConfiguration.h"
#include "config/entities/NetworkConnectorEngineProperties.h"
#include "config/entities/OperationMode.h"
#include "core/CMsg.h"
#include "engines/base/CEngineFactory.h"
#include "engines/base/EngineMessages.h"
#include "engines/base/EngineResult.h"
#include "engines/base/common/FolderCheck.h"
#include "engines/base/entities/CTaskDescriptor.h"
#include "engines/base/entities/SignResultDescriptor.h"
#include "engines/base/entities/TaskDocumentDescriptor.h"
#include "logging/ILogTarget.h"
#include "util/FileIdentity.h"
#include "util/Logging.h"
#include "util/TreeFolder.h"

log4cxx::LoggerPtr NetworkConnectorEngine::logger = Tollomar::GetClassLogger("NetworkConnectorEngine");

namespace {

// A static object, constructed without a call from this code. The lambda returns a new engine on
// each call.
CEngineFactory::Registration networkRegistration(Tollomar::Configuration::OperationMode::kNetwork,
                                                 [] { return new NetworkConnectorEngine(); });

// One reply covers a missing, a locked and a service-owned document as well as a failed Attach.
// The client cannot tell these apart; the events do where their texts differ.
const char kFileMissing[] = "FILE DOES NOT EXIST";
const char kFileChanged[] = "FILE CHANGED WHILE SIGNING";

bool HasForbiddenPart(const wxString& name) {
  // Refuses the control ranges 0x00 to 0x1f, 0x7f and 0x80 to 0x9f, so a line feed (0x0a) anywhere
  // in the name is enough to reject it. An empty name passes here; OpenDocument tests for that
  // itself.
  for (wxString::const_iterator it = name.begin(); it != name.end(); ++it) {
    const unsigned long c = (*it).GetValue();
    if (c < 0x20 || c == 0x7f || (c >= 0x80 && c <= 0x9f)) return true;
  }
  wxString rest = name;
  while (!rest.empty()) {
    const wxString part = rest.BeforeFirst('/', &rest);
    if (part == "..") return true;
  }
  return false;
}

}  // namespace

NetworkConnectorEngine::NetworkConnectorEngine() { TOL_TRACE_ENTER(logger, "NetworkConnectorEngine::ctor"); }

NetworkConnectorEngine::~NetworkConnectorEngine() { TOL_TRACE_ENTER(logger, "NetworkConnectorEngine::dtor"); }

// --- Life cycle --------------------------------------------------------------------------

int NetworkConnectorEngine::Initialize(TollomarCore* core) {
  TOL_TRACE_ENTER(logger, "NetworkConnectorEngine::Initialize");
  // The base's result is held back and returned only when the folder check passes. Missing
  // settings and missing folders replace it with their own codes.
  const int result = CBaseEngine::Initialize(core);
  const Tollomar::Configuration::CConfiguration* config = GetConfiguration();
  m_properties = config != nullptr ? config->GetNetworkConnectorEngineProperties() : nullptr;
  if (m_properties == nullptr) return Tollomar::EngineResult::kUnavailable;
  // Results go beside the documents (or over them); backups below the
  // backup folder.
  Trees().Clear();
  Trees().Add(m_properties->GetInputdir());
  // Backup opens its target through Trees(), so the backup folder has to be added here whenever
  // backups are on.
  if (m_properties->IsBackupDocuments()) Trees().Add(m_properties->GetBackupdir());
  // CheckPaths has already raised an event for each folder that is missing; 10094 follows as the
  // closing one.
  if (CheckPaths()) return result;
  Event(EVENT_ERROR, MODULE_CONFIGURATION, "", CMsg(10094));
  return Tollomar::EngineResult::kNotReady;
}

int NetworkConnectorEngine::Cleanup() {
  TOL_TRACE_ENTER(logger, "NetworkConnectorEngine::Cleanup");
  return CBaseEngine::Cleanup();
}

// This overload and the next pass straight to the base; the copying of the folders is written in
// the overload that takes the PIN.
int NetworkConnectorEngine::Start() { return CBaseEngine::Start(); }

int NetworkConnectorEngine::Start(bool pinGiven) { return CBaseEngine::Start(pinGiven); }

int NetworkConnectorEngine::Start(bool pinGiven, wxString pin) {
  TOL_TRACE_ENTER(logger, "NetworkConnectorEngine::Start");
  // Any result but kDone is passed on unchanged, and the folder copies then keep their earlier
  // values.
  const int result = CBaseEngine::Start(pinGiven, pin);
  if (result != Tollomar::EngineResult::kDone) return result;
  return StartEngine();
}

int NetworkConnectorEngine::StartEngine() {
  TOL_TRACE_ENTER(logger, "NetworkConnectorEngine::StartEngine");
  // Without settings the start still counts as done. Folder copies that were never filled stay
  // empty, and OpenDocument answers Gone for an empty folder.
  if (m_properties == nullptr) return Tollomar::EngineResult::kDone;
  // Sign may read these strings on a command connection's thread while they are assigned here.
  std::lock_guard<std::mutex> lock(m_folderMutex);
  m_inputDir = m_properties->GetInputdir();
  m_backupDir = m_properties->GetBackupdir();
  return Tollomar::EngineResult::kDone;
}

int NetworkConnectorEngine::Pause() {
  TOL_TRACE_ENTER(logger, "NetworkConnectorEngine::Pause");
  return CBaseEngine::Pause();
}

int NetworkConnectorEngine::Resume() {
  TOL_TRACE_ENTER(logger, "NetworkConnectorEngine::Resume");
  return CBaseEngine::Resume();
}

int NetworkConnectorEngine::Stop() {
  TOL_TRACE_ENTER(logger, "NetworkConnectorEngine::Stop");
  return CBaseEngine::Stop();
}

wxString NetworkConnectorEngine::GetName() { return CMsg(10220); }

// --- Folders ----------------------------------------------------------------------------------

bool NetworkConnectorEngine::ExistsDir(wxString path) { return wxFileName::DirExists(path); }

bool NetworkConnectorEngine::CheckPaths() {
  TOL_TRACE_ENTER(logger, "NetworkConnectorEngine::CheckPaths");
  if (m_properties == nullptr) return false;
  // The result is kept rather than returned at once, so one call reports both folders: with both
  // missing, 10173 and 10168 are raised and the result is false.
  const bool ok = ExistsDir(m_properties->GetInputdir());
  if (!ok) Event(EVENT_ERROR, MODULE_CONFIGURATION, "", CMsg(10173));
  if (!m_properties->IsBackupDocuments()) return ok;
  if (ExistsDir(m_properties->GetBackupdir())) return ok;
  Event(EVENT_ERROR, MODULE_CONFIGURATION, "", CMsg(10168));
  return false;
}

bool NetworkConnectorEngine::CheckPath(wxString base, wxString relative) {
  TOL_TRACE_ENTER(logger, "NetworkConnectorEngine::CheckPath");
  // Whatever MakeOffsetLevels reports on the way comes back through the callback and is raised as
  // an event of this engine.
  return Tollomar::MakeOffsetLevels(Tollomar::PlacementRoot::Of(base), relative, [this](int severity, const wxString& file, const wxString& message) {
    Event(severity, MODULE_BASIS_APPLICATION, file, message);
  });
}

OpenedDocument::Result NetworkConnectorEngine::OpenDocument(const wxString& folder, const wxString& name,
                                                            OpenedDocument* document,
                                                            const Tollomar::ServiceFiles& own) {
  // These tests come before anything is opened. The leading slash is refused because the name has
  // to be relative to the folder.
  if (folder.empty() || name.empty() || name.StartsWith("/") || HasForbiddenPart(name))
    return OpenedDocument::Result::Gone;
  return document->Open(folder, name, own);
}

CTaskDescriptor* NetworkConnectorEngine::PrepareTaskDescriptor() const {
  CTaskDescriptor* task = new CTaskDescriptor();
  TaskDocumentDescriptor* document = task->getDocumentDescriptor();
  // Both folders are copied under one lock, so a task never mixes the input folder of one start
  // with the backup folder of another.
  std::lock_guard<std::mutex> lock(m_folderMutex);
  // Source, destination and error folder are the same, which keeps the work on a document in the
  // input folder.
  document->setSourcedir(m_inputDir);
  document->setDestdir(m_inputDir);
  document->setErrordir(m_inputDir);
  document->setBackupdir(m_backupDir);
  return task;
}

void NetworkConnectorEngine::Backup(CTaskDescriptor* task, OpenedDocument& opened) {
  TOL_TRACE_ENTER(logger, "NetworkConnectorEngine::Backup");
  // Each way out of this method returns nothing to Sign, so signing goes on even when no backup
  // was made.
  if (m_properties == nullptr || !m_properties->IsBackupDocuments()) return;
  const TaskDocumentDescriptor* document = task->getDocumentDescriptor();
  const wxString source = document->getSourcefile();
  wxString backupDir;
  {
    // Held only for the copy of the string; the slow file work below runs without it.
    std::lock_guard<std::mutex> lock(m_folderMutex);
    backupDir = m_backupDir;
  }
  // A refused path is tested first, so no folder levels are made for it. CheckPath has to come
  // before OpenFolderOf because it creates the levels that are opened there.
  if (document->isPathRefused() || !CheckPath(backupDir, document->getPathoffset())) {
    Event(EVENT_ERROR, MODULE_PREPROCESSING, source, CMsg(10087));
    return;
  }
  const wxString backup = document->getBackupfile();
  Tollomar::TreeFolder folder;
  std::string name;
  const Tollomar::TreeFolder::Status status = Trees().OpenFolderOf(backup, &folder, &name);
  if (status != Tollomar::TreeFolder::Status::Opened) {
    ReportFolderNotPlaced(backup, status);
    Event(EVENT_ERROR, MODULE_PREPROCESSING, source, CMsg(10163));
    return;
  }
  // The bytes that are signed, not whatever the name holds by now.
  if (folder.PlaceCopy(opened.file().fd(), name, RoadStop())) {
    Event(EVENT_SUCCESS, MODULE_PREPROCESSING, source, CMsg(10164));
    return;
  }
  // A copy the stop cut short left nothing; the road that follows ends at once.
  if (RoadStop().stopped()) return;
  // ESTALE is reported as a replaced folder, which explains the general event 10163 that follows.
  if (folder.error() == ESTALE) ReportFolderNotPlaced(backup, Tollomar::TreeFolder::Status::Replaced);
  Event(EVENT_ERROR, MODULE_PREPROCESSING, source, CMsg(10163));
}

// --- Signing -------------------------------------------------------------------------------------

int NetworkConnectorEngine::Sign(wxString name, SignResultDescriptor* result) {
  TOL_TRACE_ENTER(logger, "NetworkConnectorEngine::Sign");
  // Fills all three result fields, so each early exit leaves a complete record for the caller, and
  // passes the return code through.
  auto refuse = [result](const char* message, int rc) {
    result->SetSigResult(SignResultDescriptor::SIGRESULT_NOT_PROCESSED);
    result->SetOstrelApiResult(-1);
    result->SetOstrelApiMessage(message);
    return rc;
  };
  if (GetStatus() != STATUS_RUNNING) return refuse("CRYPTO SESSION INVALID", 5);
  wxString input;
  {
    // The copy fixes the input folder for this call, even if a start changes it meanwhile.
    std::lock_guard<std::mutex> lock(m_folderMutex);
    input = m_inputDir;
  }
  const wxString path = input + "/" + name;
  // The document is read only through the descriptor opened here: a link
  // put in its place afterwards is never followed.
  OpenedDocument document;
  // The folder and the name are passed separately; the joined path serves the events and the task
  // record.
  const OpenedDocument::Result open = OpenDocument(input, name, &document, *OwnFiles());
  const bool opened = open == OpenedDocument::Result::Opened;
  // A file of the service gets its own event, while the client receives the same answer as for a
  // missing document.
  if (open == OpenedDocument::Result::Own) {
    Event(EVENT_ERROR, MODULE_SIGNATURE, path, EngineMessages::Text(EngineMessages::OWN_FILE));
    return refuse(kFileMissing, 4);
  }
  // As before: a file the service may not read and write counts as locked.
  const bool locked = opened && faccessat(document.file().folderFd(), document.file().name().c_str(),
                                          R_OK | W_OK, AT_EACCESS) != 0;
  // locked can be true only for an opened document, so 10166 means present but not accessible and
  // 10165 means not opened.
  if (!opened || locked) {
    Event(EVENT_ERROR, MODULE_SIGNATURE, path, CMsg(locked ? 10166 : 10165));
    return refuse(kFileMissing, 4);
  }
  // The unique_ptr frees the task on every return below.
  std::unique_ptr<CTaskDescriptor> task(PrepareTaskDescriptor());
  task->processFile(path);
  TaskDocumentDescriptor* record = task->getDocumentDescriptor();
  // Without settings the extension falls back to p7s. It is set for both the detached and the
  // enveloped signature file.
  const wxString extension = m_properties != nullptr ? m_properties->GetPKCS7Ext() : wxString("p7s");
  record->setDetachedSigfileExt(extension);
  record->setEnvelopedSigfileExt(extension);
  if (!document.Attach(record)) {
    Event(EVENT_ERROR, MODULE_SIGNATURE, path, CMsg(10165));
    return refuse(kFileMissing, 4);
  }
  // Must precede the signing: the result may take the document's place, and the backup has to hold
  // the bytes as they were before.
  Backup(task.get(), document);
  // Ties the open document to the task while the base signs. Declared after both, it is destroyed
  // before them, so the registration never outlives what it points to.
  OpenedDocuments::Scope registered(Documents(), task.get(), &document);
  const int rc = CBaseEngine::Sign(task.get(), result);
  // Only a failed transfer with a changed source gets the more precise text. The return code stays
  // the road's own.
  if (rc == Tollomar::EngineResult::kTransferFailed && document.WasChanged()) {
    Event(EVENT_ERROR, MODULE_SIGNATURE, path, EngineMessages::Text(EngineMessages::SOURCE_CHANGED));
    result->SetOstrelApiResult(-1);
    result->SetOstrelApiMessage(kFileChanged);
  }
  return rc;
}
