// Documents whose remote signature waits for the trust service: their
// records, taken up at Start and asked after on every pass.
#include <dirent.h>
#include <sys/stat.h>

#include <ctime>
#include <vector>

#include "config/entities/CConfiguration.h"
#include "config/entities/CRemoteSignDescriptor.h"
#include "core/CMsg.h"
#include "core/TollomarCore.h"
#include "engines/Filestore/FilestoreEngine.h"
#include "engines/Filestore/FilestoreMessages.h"
#include "engines/base/RemoteSigning.h"
#include "engines/base/entities/CRemoteSignTaskDescriptor.h"
#include "engines/base/entities/CTaskDescriptor.h"
#include "engines/base/entities/SignResultDescriptor.h"
#include "engines/base/entities/TaskDocumentDescriptor.h"
#include "logging/ILogTarget.h"
#include "remotesign/IRemoteSignConnector.h"
#include "remotesign/RemoteSignCertInfo.h"
#include "remotesign/SignParams.h"
#include "util/BeneathPath.h"
#include "util/Logging.h"

namespace {

// The signature type of the remote settings that asks for a qualified one.
const int kQualifiedSignatureType = 3;

// A record speaks for one state of one file, not for its path: a document replaced under the same
// name no longer matches, and neither does a link or folder now standing there. What counts as the
// same state is decided by FileIdentity::Same.
bool SameAsRecorded(const FileIdentity& file, const PendingDocument& waiting) {
  return file.regular && file.Same(waiting.SourceIdentity());
}

// The prepared document of a waiting signature with the two records its
// completion reads, each a regular file of the held work folder.
bool PreparedWorkKept(const WorkFolder& folder, const wxString& work) {
  // The three names are built from the work path alone: for a work file "w" they are "w",
  // "w.sigprep" and "w" plus the file extension of CSignParams. One missing piece is enough to
  // fail the check, since the completion needs them together.
  for (const wxString& path : {work, work + ".sigprep", work + CSignParams::getFileExtension()}) {
    // The name is looked up relative to the folder descriptor that the entry holds, so the file
    // checked is the one in the held work folder even if the path to that folder changes
    // meanwhile.
    const WorkFolder::Entry at = folder.Find(path);
    if (!at.ok() || !FileIdentity::At(at.fd(), at.name().c_str()).regular) return false;
  }
  return true;
}

}  // namespace

// The start time is wall clock time because it has to outlive the process in the record. A clock
// set back makes the difference smaller, even negative, and so only lengthens the wait.
bool FilestoreEngine::Overdue(const PendingDocument& waiting) {
  // Whole seconds at both ends: only a difference past the deadline's
  // count means that all of its time has gone by.
  return static_cast<int64_t>(time(nullptr)) - waiting.started > kWaitingDeadlineSeconds;
}

// Yields -1 when there is no configuration or no remote section. StartWaiting stores the value in
// the record and LoadWaitingDocuments compares it after a restart, so both must obtain it here.
int FilestoreEngine::ConfiguredConnectorType() const {
  const Tollomar::Configuration::CConfiguration* config = GetConfiguration();
  const CRemoteSignDescriptor* remote = config != nullptr ? config->GetRemoteSignDescriptor() : nullptr;
  return remote != nullptr ? remote->GetConnectorType() : -1;
}

// The path alone does not decide: a changed file under a waiting name gives false, although its
// entry stays in the map until ForgetWaiting drops it.
bool FilestoreEngine::IsWaiting(const wxString& path, const FileIdentity& file) const {
  auto it = m_waiting.find(path);
  return it != m_waiting.end() && SameAsRecorded(file, it->second.record);
}

// The counterpart of StartWaiting: the process, session and hash values kept there go back into a
// fresh task, whose step is set to waiting so that it continues the running sign process. A value
// newly needed for resuming has to be added in both methods and in the saved record.
void FilestoreEngine::ResumeRemoteTask(const PendingDocument& waiting, CRemoteSignTaskDescriptor* remoteTask) {
  remoteTask->SetStep(CRemoteSignTaskDescriptor::TASK_STEP_WAITING_SIGN);
  remoteTask->SetProcessid(waiting.processId);
  remoteTask->SetProcessmode(waiting.processMode);
  remoteTask->SetUserSessionSalt(waiting.sessionSalt);
  remoteTask->SetUserSessionContent(waiting.sessionContent);
  remoteTask->SetHashAlgo(waiting.hashAlgo);
  remoteTask->SetHashHexStr(waiting.hashHex);
}

// Writes the record to disk before the document enters m_waiting, so that what waits in memory can
// also be found after a restart. On false the map is unchanged and no event was raised; the caller
// has to deal with the document.
bool FilestoreEngine::StartWaiting(CTaskDescriptor* task, const Tollomar::OpenedFile& document,
                                   const CRemoteSignTaskDescriptor& remoteTask, const SignResultDescriptor& result) {
  const wxString source = task->getDocumentDescriptor()->getSourcefile();
  PendingDocument record;
  record.source = source;
  // The identity comes from the opened document, not from a new look at the path, so a file
  // swapped in under the name since the opening will not match the record.
  record.SetSourceIdentity(document.identity());
  record.processId = result.GetProcessID();
  record.processMode = result.GetProcessMode();
  record.sessionSalt = result.GetUserSessionSalt();
  record.sessionContent = result.GetUserSessionContent();
  record.hashAlgo = remoteTask.GetHashAlgo();
  record.hashHex = remoteTask.GetHashHexStr();
  record.started = static_cast<int64_t>(time(nullptr));
  record.connectorType = ConfiguredConnectorType();
  const wxString directory = GetWorkDirectory(true);
  const wxString work = directory.empty() ? wxString() : RemoteWorkFile(task, directory);
  // An empty directory or work path leads to a default entry, which the check below is relied on
  // to refuse, so both failures end in the same error branch as a failed save.
  const WorkFolder::Entry at = work.empty() ? WorkFolder::Entry() : Work().Find(PendingDocument::RecordPath(work));
  if (!at.ok() || !record.Save(at.folder(), at.name())) {
    LOG4CXX_ERROR(logger, "The record of a waiting signature could not be written: " << Tollomar::ToLog(work));
    return false;
  }
  // Assignment rather than insertion: an older entry of the same source is replaced by the new
  // record and work path.
  m_waiting[source] = {record, work};
  Event(EVENT_INFO, MODULE_SIGNATURE, source, CMsg(10485));
  return true;
}

// Ends a wait in memory and on disk together. An empty reason drops it without an event, and a
// source that is not waiting is left alone, so a repeated call does no harm.
void FilestoreEngine::ForgetWaiting(const wxString& source, const wxString& why) {
  auto it = m_waiting.find(source);
  if (it == m_waiting.end()) return;
  if (!why.empty()) Event(EVENT_INFO, MODULE_SIGNATURE, source, why);
  // The work files go before the entry because the entry holds their path. Were they left behind,
  // LoadWaitingDocuments could take up the record again at the next start.
  RemoteSigning::RemoveRemoteWork(Work(), it->second.work);
  m_waiting.erase(it);
}

// Works through a copy of the names, since handling a document can erase its map entry, which
// would invalidate an iterator standing on it.
void FilestoreEngine::PollWaitingDocuments() {
  std::vector<wxString> sources;
  for (const auto& entry : m_waiting) sources.push_back(entry.first);
  for (const wxString& source : sources) {
    // Asked before each document, so a stop takes effect between two documents; those not reached
    // keep their entries and records.
    if (IsStopRequested() || GetStatus() != STATUS_RUNNING) return;
    auto it = m_waiting.find(source);
    if (it == m_waiting.end()) continue;
    // A copy: the entry goes when the document stops waiting.
    const PendingDocument record = it->second.record;
    Tollomar::OpenedFile opened;
    // A source that cannot be opened counts the same as a changed one: the wait is given up and
    // its work files are removed.
    if (!OpenInput(source, &opened) || !SameAsRecorded(opened.identity(), record)) {
      ForgetWaiting(source, FilestoreMessages::Text(FilestoreMessages::WAITING_GIVEN_UP));
      continue;
    }
    int signingResult = 0;
    // The file just compared with the record is handed on in opened form together with that
    // record. The loop does not read signingResult and goes on to the next document whatever the
    // outcome.
    TakeDocument(source, opened, signingResult, &record);
  }
}

// Rebuilds m_waiting from the records in the work directory. The map is cleared first, so an early
// return leaves nothing waiting. Each record is either taken up or removed with its work files;
// the source documents themselves are not touched here.
void FilestoreEngine::LoadWaitingDocuments() {
  m_waiting.clear();
  const wxString directory = GetWorkDirectory(true);
  if (directory.empty() || m_properties == nullptr) return;
  const bool remote = GetCore() != nullptr && GetCore()->IsUseRemoteSign();
  const int connector = ConfiguredConnectorType();
  const std::string input = PathBytes(m_properties->GetInputdir());
  std::vector<wxString> records;
  // The names are collected before any record is handled, because handling removes files from this
  // same directory and readdir does not promise what it returns for entries that change during the
  // scan. A directory that cannot be opened yields no records.
  if (DIR* dir = opendir(PathBytes(directory).c_str())) {
    while (struct dirent* entry = readdir(dir)) {
      const wxString name(entry->d_name, wxConvFile);
      if (!name.StartsWith(".") && name.EndsWith(PendingDocument::kSuffix)) records.push_back(directory + "/" + name);
    }
    closedir(dir);
  }
  for (const wxString& path : records) {
    const wxString work = PendingDocument::WorkFileOf(path);
    PendingDocument record;
    std::string relative;
    // The order matters: the file type is checked before the record is loaded, and the source is
    // read only after a successful load. The source must lie below the present input directory:
    // with input "/in", "/in/a/b.pdf" passes while "/old/b.pdf" does not. Only the success of
    // RelativeBelow counts; the relative path is not used further.
    if (!FileIdentity::Of(path).regular || !record.Load(path) ||
        !Tollomar::RelativeBelow(input, PathBytes(record.source), &relative)) {
      LOG4CXX_WARN(logger, "A record of a waiting signature is unusable and goes: " << Tollomar::ToLog(path));
      RemoteSigning::RemoveRemoteWork(Work(), work);
      continue;
    }
    // A process begun through one connector type cannot be asked after through another: a record
    // with type 1 is dropped when the configuration now says 2, and likewise when remote signing
    // is off.
    if (!remote || record.connectorType != connector) {
      Event(EVENT_INFO, MODULE_SIGNATURE, record.source, FilestoreMessages::Text(FilestoreMessages::WAITING_DROPPED));
      RemoteSigning::RemoveRemoteWork(Work(), work);
    } else if (!SameAsRecorded(FileIdentity::Of(record.source), record)) {
      Event(EVENT_INFO, MODULE_SIGNATURE, record.source,
            FilestoreMessages::Text(FilestoreMessages::WAITING_GIVEN_UP));
      RemoteSigning::RemoveRemoteWork(Work(), work);
    } else if (!PreparedWorkKept(Work(), work)) {
      // Without the prepared document the returned signature has nowhere
      // to go: only a new sign process can sign the document.
      Event(EVENT_WARNING, MODULE_SIGNATURE, record.source,
            FilestoreMessages::Text(FilestoreMessages::WAITING_WORK_LOST));
      RemoteSigning::RemoveRemoteWork(Work(), work);
    } else {
      // The start time stays the one in the record, so a restart does not give the document a new
      // deadline.
      m_waiting[record.source] = {record, work};
    }
  }
}

// Warns only when remote signing is in use, its connector needs a TAN and the signatures are
// qualified; if one of these does not hold, or there is no connector, it stays silent.
void FilestoreEngine::WarnAboutTans() {
  if (GetCore() == nullptr || !GetCore()->IsUseRemoteSign()) return;
  IRemoteSignConnector* connector = GetRemoteSignConnector();
  if (connector == nullptr || !connector->NeedsTANTransmition()) return;
  const Tollomar::Configuration::CConfiguration* config = GetConfiguration();
  const CRemoteSignDescriptor* remote = config != nullptr ? config->GetRemoteSignDescriptor() : nullptr;
  const CRemoteSignCertInfo* selected = GetSelectedRemoteCertificate();
  // Either source is enough: signature type 3 warns without a selected certificate, and a
  // qualified certificate warns under another signature type.
  const bool qualified = (remote != nullptr && remote->GetSignatureType() == kQualifiedSignatureType) ||
                         (selected != nullptr && selected->IsQualified());
  if (qualified)
    Event(EVENT_WARNING, MODULE_CONFIGURATION, "", FilestoreMessages::Text(FilestoreMessages::TAN_NOT_POSSIBLE));
}
