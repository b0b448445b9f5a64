// The NETWORK engine: life cycle, folders, confinement of outside names,
// backup and the signing of one named document.
#include "engines/NetworkConn/NetworkConnectorEngine.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <wx/filename.h>

#include <cerrno>
#include <string>

#include "config/entities/CConfiguration.h"
#include "config/entities/NetworkConnectorEngineProperties.h"
#include "config/entities/SideFileValues.h"
#include "core/CMsg.h"
#include "engines/CEngineFactory.h"
#include "engines/entities/CTaskDescriptor.h"
#include "engines/entities/SignResultDescriptor.h"
#include "engines/entities/TaskDocumentDescriptor.h"
#include "logging/ILogTarget.h"
#include "util/FileUtility.h"
#include "util/Logging.h"

log4cxx::LoggerPtr NetworkConnectorEngine::logger = Tollomar::GetClassLogger("NetworkConnectorEngine");

namespace {

CEngineFactory::Registration registration(5, [] { return new NetworkConnectorEngine(); });

const char kFileMissing[] = "FILE DOES NOT EXIST";

std::string Bytes(const wxString& text) {
  const wxScopedCharBuffer bytes = text.utf8_str();
  return std::string(bytes.data(), bytes.length());
}

bool HasForbiddenPart(const wxString& name) {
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

// Opens `name` below the folder without following any link and without
// leaving the folder; -1 when that is not possible.
int OpenBeneath(int folder, const std::string& name) {
  open_how how{};
  how.flags = O_PATH | O_NOFOLLOW | O_CLOEXEC;
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
  return static_cast<int>(syscall(SYS_openat2, folder, name.c_str(), &how, sizeof how));
}

}  // namespace

NetworkConnectorEngine::NetworkConnectorEngine() { TOL_TRACE_ENTER(logger, "NetworkConnectorEngine::ctor"); }

NetworkConnectorEngine::~NetworkConnectorEngine() { TOL_TRACE_ENTER(logger, "NetworkConnectorEngine::dtor"); }

// --- Life cycle --------------------------------------------------------------------------

int NetworkConnectorEngine::Initialize(TollomarCore* core) {
  TOL_TRACE_ENTER(logger, "NetworkConnectorEngine::Initialize");
  const int result = CBaseEngine::Initialize(core);
  const Tollomar::Configuration::CConfiguration* config = GetConfiguration();
  m_properties = config != nullptr ? config->GetNetworkConnectorEngineProperties() : nullptr;
  if (m_properties == nullptr) return 6;
  if (CheckPaths()) return result;
  Event(EVENT_ERROR, MODULE_CONFIGURATION, "", CMsg(10094));
  return 2;
}

int NetworkConnectorEngine::Cleanup() {
  TOL_TRACE_ENTER(logger, "NetworkConnectorEngine::Cleanup");
  return CBaseEngine::Cleanup();
}

int NetworkConnectorEngine::Start() { return CBaseEngine::Start(); }

int NetworkConnectorEngine::Start(bool pinGiven) { return CBaseEngine::Start(pinGiven); }

int NetworkConnectorEngine::Start(bool pinGiven, wxString pin) {
  TOL_TRACE_ENTER(logger, "NetworkConnectorEngine::Start");
  const int result = CBaseEngine::Start(pinGiven, pin);
  if (result != 1) return result;
  return StartEngine();
}

int NetworkConnectorEngine::StartEngine() {
  TOL_TRACE_ENTER(logger, "NetworkConnectorEngine::StartEngine");
  if (m_properties == nullptr) return 1;
  std::lock_guard<std::mutex> lock(m_folderMutex);
  m_inputDir = m_properties->GetInputdir();
  m_backupDir = m_properties->GetBackupdir();
  return 1;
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
  const bool ok = ExistsDir(m_properties->GetInputdir());
  if (!ok) Event(EVENT_ERROR, MODULE_CONFIGURATION, "", CMsg(10173));
  if (!m_properties->IsBackupDocuments()) return ok;
  if (ExistsDir(m_properties->GetBackupdir())) return ok;
  Event(EVENT_ERROR, MODULE_CONFIGURATION, "", CMsg(10168));
  return false;
}

bool NetworkConnectorEngine::CheckPath(wxString base, wxString relative) {
  TOL_TRACE_ENTER(logger, "NetworkConnectorEngine::CheckPath");
  if (relative.empty()) return true;
  size_t n = relative.find('/');
  while (n != wxString::npos) {
    const wxString dir = base + relative.Left(n);
    if (!ExistsDir(dir)) {
      if (!wxFileName::Mkdir(dir, 0777, 0)) {
        Event(EVENT_ERROR, MODULE_BASIS_APPLICATION, dir, CMsg(10113));
        return false;
      }
      Event(EVENT_SUCCESS, MODULE_BASIS_APPLICATION, dir, CMsg(10114));
    }
    n = relative.find('/', n + 1);
  }
  return true;
}

bool NetworkConnectorEngine::IsConfinedDocument(const wxString& folder, const wxString& name) {
  if (folder.empty() || name.empty() || name.StartsWith("/") || HasForbiddenPart(name)) return false;
  const int dir = open(Bytes(folder).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) return false;
  const int fd = OpenBeneath(dir, Bytes(name));
  close(dir);
  if (fd < 0) return false;
  struct stat info {};
  const bool regular = fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
  close(fd);
  if (!regular) return false;
  // The same answer from the path the road will use.
  using Tollomar::Configuration::SideFileValues;
  const wxString base = SideFileValues::CanonicalPath(folder);
  const wxString path = SideFileValues::CanonicalPath(folder + "/" + name);
  return !base.empty() && path.StartsWith(base == "/" ? base : base + "/");
}

CTaskDescriptor* NetworkConnectorEngine::PrepareTaskDescriptor() const {
  CTaskDescriptor* task = new CTaskDescriptor();
  TaskDocumentDescriptor* document = task->getDocumentDescriptor();
  std::lock_guard<std::mutex> lock(m_folderMutex);
  document->setSourcedir(m_inputDir);
  document->setDestdir(m_inputDir);
  document->setErrordir(m_inputDir);
  document->setBackupdir(m_backupDir);
  return task;
}

void NetworkConnectorEngine::Backup(CTaskDescriptor* task) {
  TOL_TRACE_ENTER(logger, "NetworkConnectorEngine::Backup");
  if (m_properties == nullptr || !m_properties->IsBackupDocuments()) return;
  const TaskDocumentDescriptor* document = task->getDocumentDescriptor();
  const wxString source = document->getSourcefile();
  wxString backupDir;
  {
    std::lock_guard<std::mutex> lock(m_folderMutex);
    backupDir = m_backupDir;
  }
  if (document->isPathRefused() || !CheckPath(backupDir, document->getPathoffset())) {
    Event(EVENT_ERROR, MODULE_PREPROCESSING, source, CMsg(10087));
    return;
  }
  if (FileUtility::copyFile(source, document->getBackupfile()))
    Event(EVENT_SUCCESS, MODULE_PREPROCESSING, source, CMsg(10164));
  else
    Event(EVENT_ERROR, MODULE_PREPROCESSING, source, CMsg(10163));
}

// --- Signing -------------------------------------------------------------------------------------

int NetworkConnectorEngine::Sign(wxString name, SignResultDescriptor* result) {
  TOL_TRACE_ENTER(logger, "NetworkConnectorEngine::Sign");
  if (GetStatus() != STATUS_RUNNING) {
    result->SetSigResult(SignResultDescriptor::SIGRESULT_NOT_PROCESSED);
    result->SetOstrelApiResult(-1);
    result->SetOstrelApiMessage("CRYPTO SESSION INVALID");
    return 5;
  }
  wxString input;
  {
    std::lock_guard<std::mutex> lock(m_folderMutex);
    input = m_inputDir;
  }
  const wxString path = input + "/" + name;
  const bool confined = IsConfinedDocument(input, name);
  if (!confined || !FileUtility::existsFile(path) || FileUtility::isFileLocked(path)) {
    result->SetSigResult(SignResultDescriptor::SIGRESULT_NOT_PROCESSED);
    result->SetOstrelApiResult(-1);
    result->SetOstrelApiMessage(kFileMissing);
    const bool locked = confined && FileUtility::existsFile(path);
    Event(EVENT_ERROR, MODULE_SIGNATURE, path, CMsg(locked ? 10166 : 10165));
    return 4;
  }
  CTaskDescriptor* task = PrepareTaskDescriptor();
  task->processFile(path);
  const wxString extension = m_properties != nullptr ? m_properties->GetPKCS7Ext() : wxString("p7s");
  task->getDocumentDescriptor()->setDetachedSigfileExt(extension);
  task->getDocumentDescriptor()->setEnvelopedSigfileExt(extension);
  Backup(task);
  const int rc = CBaseEngine::Sign(task, result);
  delete task;
  return rc;
}
