// The remote-sign processor: its connector, the call's records and login,
// and the choice of the step.
#include "remotesign/RemoteSignProcessor.h"

#include <arpa/inet.h>
#include <errno.h>
#include <sys/eventfd.h>
#include <unistd.h>
#include <wx/datetime.h>
#include <wx/filename.h>

#include <cstdint>

#include "config/entities/CConfiguration.h"
#include "config/entities/CRemoteSignDescriptor.h"
#include "config/entities/FileSignSettings.h"
#include "config/reader/FileSignSettingsParser.h"
#include "core/CFMsg.h"
#include "core/TollomarCore.h"
#include "engines/base/entities/CRemoteSignTaskDescriptor.h"
#include "engines/base/entities/CTaskDescriptor.h"
#include "engines/base/entities/SignResultDescriptor.h"
#include "engines/base/entities/TaskDocumentDescriptor.h"
#include "logging/ILogTarget.h"
#include "ostrelapi/core/CSignatureDescriptor.h"
#include "ostrelapi/core/ErrorCodes.h"
#include "remotesign/CRemoteSignFactory.h"
#include "remotesign/IRemoteSignConnector.h"
#include "remotesign/RemoteSignCertInfo.h"
#include "remotesign/RemoteSignConfig.h"
#include "remotesign/RemoteSignInput.h"
#include "remotesign/RemoteSignLogin.h"
#include "remotesign/RemoteSignMessages.h"
#include "remotesign/RemoteSignResult.h"
#include "remotesign/SignParams.h"
#include "util/FileIdentity.h"
#include "util/FileSystem.h"
#include "util/FolderEntry.h"
#include "util/Logging.h"
#include "util/ServiceFiles.h"

using Tollomar::Configuration::CFileSignSettings;
using Tollomar::Configuration::CFileSignSettingsParser;

log4cxx::LoggerPtr CRemoteSignProcessor::logger = Tollomar::GetClassLogger("CRemoteSignProcessor");

CRemoteSignProcessor::CRemoteSignProcessor() {
  TOL_TRACE_ENTER(logger, "CRemoteSignProcessor::ctor");
  // Non-blocking, because PrepareCall reads the descriptor before a call and would otherwise hang
  // whenever no cancel is pending.
  m_cancelFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (m_cancelFd < 0) LOG4CXX_WARN(logger, "No cancel descriptor: a stop waits for the gateway's time limit");
}

CRemoteSignProcessor::~CRemoteSignProcessor() {
  TOL_TRACE_ENTER(logger, "CRemoteSignProcessor::dtor");
  // The connector was given the number of the cancel descriptor, so it goes first; closing before
  // that would leave it with a number the system may hand out again.
  m_connector.reset();
  if (m_cancelFd >= 0) close(m_cancelFd);
}

// Returns 1 even when remote signing cannot work: the reason is kept in m_unusable, and
// SignDocument refuses each document with that text. A repeated call starts afresh, as the
// connector and the reason are cleared first.
int CRemoteSignProcessor::Initialize(TollomarCore* core, TaskFileOpener openTaskFile) {
  TOL_TRACE_ENTER(logger, "CRemoteSignProcessor::Initialize()");
  m_core = core;
  m_openTaskFile = std::move(openTaskFile);
  m_connector.reset();
  m_unusable.clear();
  // The shared snapshot is kept as a member, so the descriptor read here stays valid for
  // BuildLogin in later calls. Without a core there is no snapshot, which ends in the NO_SETTINGS
  // text.
  m_config = core != nullptr ? core->GetConfigSnapshot() : nullptr;
  const CRemoteSignDescriptor* remote = m_config ? m_config->GetRemoteSignDescriptor() : nullptr;
  if (remote == nullptr) {
    m_unusable = RemoteSignMessages::Text(RemoteSignMessages::NO_SETTINGS);
  } else {
    m_connector.reset(CRemoteSignFactory::GetConnector(remote->GetConnectorType()));
    if (!m_connector)
      m_unusable = wxString::Format(RemoteSignMessages::Text(RemoteSignMessages::NO_CONNECTOR),
                                    remote->GetConnectorType());
  }
  if (!m_unusable.empty()) {
    if (m_core != nullptr) m_core->LogEvent(EVENT_ERROR, MODULE_CONFIGURATION, m_unusable);
    return 1;
  }
  CRemoteSignConfig address;
  address.SetHost(remote->GetHost());
  address.SetPort(remote->GetPort());
  m_connector->Initialize(core);
  m_connector->SetConfiguration(&address);
  m_connector->SetCancelFd(m_cancelFd);
  // Only a warning: the connector stays in use with a gateway on another machine.
  if (!IsLocalHost(remote->GetHost()) && m_core != nullptr)
    m_core->LogEvent(EVENT_WARNING, MODULE_CONFIGURATION,
                     wxString::Format(RemoteSignMessages::Text(RemoteSignMessages::GATEWAY_NOT_LOCAL),
                                      remote->GetHost()));
  return 1;
}

// Run before SignDocument, so that a cancel meant for an earlier call does not end the next
// exchange. One read takes the whole counter: after three Cancel calls it returns 3 and leaves 0.
// The certificate is borrowed and must outlive its use in the call.
void CRemoteSignProcessor::PrepareCall(const CRemoteSignCertInfo* selected) {
  m_selected = selected;
  uint64_t pending = 0;
  if (m_cancelFd >= 0 && read(m_cancelFd, &pending, sizeof pending) < 0) {
    // Nothing pending: the usual case.
  }
}

// Touches nothing but the descriptor, which is why it may run beside a SignDocument on another
// thread. The write adds one to the counter, and the descriptor stays readable until a read
// empties it.
void CRemoteSignProcessor::Cancel() {
  const uint64_t one = 1;
  if (m_cancelFd >= 0 && write(m_cancelFd, &one, sizeof one) < 0)
    LOG4CXX_WARN(logger, "The cancel descriptor could not be signalled");
}

// Judges the text alone and resolves no names, so a host name that leads to this machine counts as
// remote unless it is "localhost".
bool CRemoteSignProcessor::IsLocalHost(const wxString& host) {
  if (host.empty() || host.CmpNoCase("localhost") == 0 || host == "::1") return true;
  struct in_addr address;
  const wxScopedCharBuffer bytes = host.utf8_str();
  return inet_pton(AF_INET, bytes.data(), &address) == 1 && (ntohl(address.s_addr) >> 24) == 127;
}

// Stores the call's records in members, which the step methods and their helpers work on, then
// runs the one step the task names. Returns that step's value, or 6 for a refusal made here.
int CRemoteSignProcessor::SignDocument(const Tollomar::HeldFile& source, wxString workFile,
                                       CTaskDescriptor* task, CRemoteSignTaskDescriptor* remoteTask,
                                       ostrelapi::core::CSignatureDescriptor* descriptor,
                                       SignResultDescriptor* result, const ostrelapi::core::StopToken& stop) {
  TOL_TRACE_ENTER(logger, "CRemoteSignProcessor::SignDocument()");
  // Lent for this call only.
  struct Lent {
    CRemoteSignProcessor* processor;
    // Runs on every return path. Afterwards m_stop no longer points to the caller's token, and the
    // processor no longer holds the document's content.
    ~Lent() {
      processor->m_stop = &ostrelapi::core::StopToken::Never();
      processor->m_content = Tollomar::HeldFile();
    }
  } lent{this};
  m_stop = &stop;
  m_content = source;
  m_source.clear();
  if (task != nullptr && task->getDocumentDescriptor() != nullptr)
    m_source = task->getDocumentDescriptor()->getSourcefile();
  m_work = workFile;
  m_task = task;
  m_remoteTask = remoteTask;
  m_descriptor = descriptor;
  m_result = result;
  // Built from the file name without folder and extension: "/in/contract.pdf" gives
  // "remotesign_contract". A later step that names the same source therefore gets the same id;
  // without a source name the current time stands in.
  const wxString name =
      m_source.empty() ? wxDateTime::Now().Format("%Y-%m-%dT%H:%M:%S") : wxFileName(m_source).GetName();
  m_requestId = wxString::Format("remotesign_%s", name);
  // Returns without a text, since Refuse writes through m_result, which may be the null one here.
  if (task == nullptr || remoteTask == nullptr || descriptor == nullptr || result == nullptr) return 6;
  if (!m_connector) return Refuse(ostrelapi::core::ErrorCode::GENERAL, m_unusable);

  // Built anew for each call, because every task may bring its own account.
  CRemoteSignLogin login;
  BuildLogin(&login);
  m_connector->SetLogin(&login);
  switch (remoteTask->GetStep()) {
    case CRemoteSignTaskDescriptor::TASK_STEP_PROCESS_SIGN:
      return SignDocumentRequest();
    case CRemoteSignTaskDescriptor::TASK_STEP_TAN_RECIEVED:
      return SignDocumentSendTAN();
    case CRemoteSignTaskDescriptor::TASK_STEP_WAITING_SIGN:
      return SignDocumentGetSignature();
    case CRemoteSignTaskDescriptor::TASK_STEP_REQUEST_TAN:
      return SignDocumentRequestTAN();
    default:
      // Doing nothing and reporting success would hand an unfinished work
      // file on as signed.
      return Refuse(ostrelapi::core::ErrorCode::GENERAL,
                    wxString::Format(RemoteSignMessages::Text(RemoteSignMessages::UNKNOWN_STEP), remoteTask->GetStep()));
  }
}

// Needs m_task set, which SignDocument has checked. The configured account is filled in first and
// gives way to the task's when the task names a user.
void CRemoteSignProcessor::BuildLogin(CRemoteSignLogin* login) const {
  const CRemoteSignDescriptor* remote = m_config ? m_config->GetRemoteSignDescriptor() : nullptr;
  if (remote != nullptr) {
    login->SetUsername(remote->GetUser());
    login->SetUseremail(remote->GetEmail());
    login->SetPassword(remote->GetPassword());
  }
  // The user name alone decides: without it, the task's e-mail, password data and salt are
  // ignored.
  if (m_task->getRemoteSignLogin().empty()) return;
  login->SetUsername(m_task->getRemoteSignLogin());
  login->SetUseremail(m_task->getRemoteSignEMail());
  // The configured password must not stay beside the task's user name. With it empty, HashPassword
  // is false and the login carries the task's password data and salt instead.
  login->SetPassword(wxString());
  login->SetPasswordData(m_task->getRemoteSignPWData());
  login->SetPasswordSalt(m_task->getRemoteSignPWSalt());
}

void CRemoteSignProcessor::StartInput(CRemoteSignInput* input, int action) const {
  input->SetAction(action);
  input->SetRequestid(m_requestId);
  input->SetTaskToken(m_task->getTaskToken());
}

// Leaves input without settings, and reports nothing, when the connector does not want them, the
// task names no file, or the file cannot be opened or parsed. Settings already present are kept,
// so a second call does not read the file again.
void CRemoteSignProcessor::AddSignSettings(CRemoteSignInput* input, int action) const {
  if (input->GetSignSettings() != nullptr || !m_connector->NeedsSignSettings(action)) return;
  const wxString file = m_task->getSettingsFilename();
  if (file.empty()) return;
  // Opened as the engine checks a task's side file: never one of the
  // service's own (whose locks a close would drop).
  const Tollomar::UniqueFd opened = m_openTaskFile ? m_openTaskFile(file) : Tollomar::UniqueFd();
  if (!opened.ok()) return;
  CFileSignSettings settings;
  // The parser works on the descriptor, not the path, so it reads the very file the opener
  // checked.
  CFileSignSettingsParser parser(opened.get(), &settings);
  if (parser.wasSuccesful()) input->SetSignSettings(&settings);
}

void CRemoteSignProcessor::TakeError(const CRemoteSignResult& result) {
  m_result->SetOstrelApiResult(result.GetErrorcode());
  m_result->SetOstrelApiMessage(result.GetErrormessage());
}

// Callers return its value directly as the step's result. m_result must be set, so it can be used
// only after the null check in SignDocument.
int CRemoteSignProcessor::Refuse(int code, const wxString& text) {
  m_result->SetOstrelApiResult(code);
  m_result->SetOstrelApiMessage(text);
  return 6;
}

void CRemoteSignProcessor::RemoveWorkFile() const {
  if (m_work.empty()) return;
  Tollomar::FolderEntry::Of(m_work).Unlink();
  // Takes the plain work path, whereas saving and loading the side file pass the path with the
  // extension added.
  CSignParams::deleteParamFileExists(m_work);
}

// The marker must be the first five bytes: a shorter file, or one with other bytes before "%PDF-",
// gives false.
bool CRemoteSignProcessor::IsPdfForEmbeddedSignature() const {
  if (!m_descriptor->isEmbeddedSignature() || !m_content.ok()) return false;
  // From the held descriptor, at its start (its offset is not touched).
  char header[5] = {};
  ssize_t n;
  do {
    // A signal can interrupt the read before any byte arrives; only that error is tried again,
    // others fall through to false.
    n = pread(m_content.fd(), header, sizeof header, 0);
  } while (n < 0 && errno == EINTR);
  // The buffer has no terminating zero, so its length is given explicitly.
  return n == static_cast<ssize_t>(sizeof header) && std::string(header, sizeof header) == "%PDF-";
}

