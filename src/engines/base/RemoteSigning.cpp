// The remote-signing processor of an engine and the files of a remote
// signature between its steps (RemoteSigning.h).
#include "engines/base/RemoteSigning.h"

#include <thread>
#include <utility>

#include "core/TollomarCore.h"
#include "engines/base/CRemoteSignProcessorFactory.h"
#include "engines/base/EngineResult.h"
#include "engines/base/WorkFolder.h"
#include "engines/base/entities/CTaskDescriptor.h"
#include "engines/base/entities/SignResultDescriptor.h"
#include "engines/base/entities/TaskDocumentDescriptor.h"
#include "ostrelapi/core/ErrorCodes.h"
#include "ostrelapi/core/StopToken.h"
#include "remotesign/RemoteSignCertInfo.h"
#include "remotesign/RemoteSignLogin.h"
#include "remotesign/SignParams.h"
#include "util/FileIdentity.h"
#include "util/FileSystem.h"
#include "util/Logging.h"

using ostrelapi::core::CSignatureDescriptor;
using ostrelapi::core::CSignatureStatus;

namespace {

// The parameter record of a remote work file (CSignParams).
void RemoveParameters(const WorkFolder& work, const wxString& workFile) {
  // Kept apart from ClearWork, which leaves this record in place; Step and RemoveRemoteWork call
  // both.
  work.Remove(workFile + CSignParams::getFileExtension());
}

}  // namespace

log4cxx::LoggerPtr RemoteSigning::logger = Tollomar::GetClassLogger("RemoteSigning");

RemoteSigning::RemoteSigning(const ostrelapi::core::StopToken& stop, const WorkFolder& work)
    : m_stop(stop), m_work(work) {}

RemoteSigning::~RemoteSigning() = default;

void RemoteSigning::Initialize(TollomarCore* core, IRemoteSignProcessor::TaskFileOpener openTaskFile) {
  try {
    m_processor.reset(CRemoteSignProcessorFactory::Create());
    // An exception from Create leaves the processor null; one from its Initialize is logged, and
    // the processor stays set.
    if (m_processor) m_processor->Initialize(core, std::move(openTaskFile));
  } catch (...) {
    LOG4CXX_ERROR(logger, "The remote-signing processor failed with an exception");
  }
  // Not fatal here: without a processor, Connector returns null and each signing step ends with
  // the general error.
  if (!m_processor)
    LOG4CXX_WARN(logger, "Remote signing is on, but no remote-signing processor is available");
}

// Takes the engine's own copies of the selected certificate and login, replacing those of an
// earlier start; a null in the core clears the copy. SignDocumentRemote lends the certificate copy
// to the processor for each call.
void RemoteSigning::TakeStartCopies(TollomarCore* core) {
  CRemoteSignCertInfo* info = core->GetRemoteSignCertInfo();
  m_certInfo.reset(info != nullptr ? new CRemoteSignCertInfo(info) : nullptr);
  CRemoteSignLogin* login = core->GetRemoteSignLogin();
  m_login.reset(login != nullptr ? new CRemoteSignLogin(login) : nullptr);
}

IRemoteSignConnector* RemoteSigning::Connector() const {
  return m_processor ? m_processor->GetRemoteSignConnector() : nullptr;
}

void RemoteSigning::SessionStarted() {
  std::lock_guard<std::mutex> lock(m_startMutex);
  m_sessionStart = wxDateTime::Now();
}

void RemoteSigning::SessionEnded() {
  std::lock_guard<std::mutex> lock(m_startMutex);
  // The default date is invalid, which is how readers of SessionStart see that no session is open.
  m_sessionStart = wxDefaultDateTime;
}

wxDateTime RemoteSigning::SessionStart() const {
  std::lock_guard<std::mutex> lock(m_startMutex);
  return m_sessionStart;
}

// Runs one step and tidies up after it. `result` must not be null, because its next step is read
// whatever the outcome.
CSignatureStatus RemoteSigning::Step(const Tollomar::HeldFile& source, const wxString& workFile,
                                     CTaskDescriptor* task, CRemoteSignTaskDescriptor* remoteTask,
                                     CSignatureDescriptor* descriptor, SignResultDescriptor* result,
                                     bool firstStep) {
  CSignatureStatus status = SignDocumentRemote(source, workFile, task, remoteTask, descriptor, result);
  // Later steps keep their files on failure, since the signature may still be continued from them.
  if (firstStep && status.getErrorCode() != 0) {
    // A first step that failed leaves nothing to continue: a new attempt
    // starts from scratch.
    ClearWork(m_work, workFile);
    RemoveParameters(m_work, workFile);
  }
  // Checked after the cleanup, which needs the status as the processor left it; from here on that
  // status is replaced.
  if (!SignResultDescriptor::IsKnownNextStep(result->GetNextStep())) {
    LOG4CXX_WARN(logger, "The remote-signing processor left an unknown next step " << result->GetNextStep());
    status = CSignatureStatus();
    result->SetNextStep(SignResultDescriptor::NEXT_STEP_NONE);
  }
  return status;
}

CSignatureStatus RemoteSigning::SignDocumentRemote(const Tollomar::HeldFile& source, const wxString& workFile,
                                                   CTaskDescriptor* task,
                                                   CRemoteSignTaskDescriptor* remoteTask,
                                                   CSignatureDescriptor* descriptor,
                                                   SignResultDescriptor* result) {
  namespace ErrorCode = ostrelapi::core::ErrorCode;
  // Starts out as the general error, so a missing processor, an exception or a failure without a
  // code is never reported as success.
  CSignatureStatus status(ErrorCode::GENERAL, ostrelapi::core::DefaultErrorText(ErrorCode::GENERAL),
                          ostrelapi::core::DefaultSeverity(ErrorCode::GENERAL));
  if (!m_processor || result == nullptr) return status;
  int rc = 6;
  // Must precede the relay thread: it clears an earlier Cancel, and run later it could also clear
  // the one the relay has just sent.
  m_processor->PrepareCall(m_certInfo.get());
  // A Stop ends the processor's wait for the gateway at once instead of
  // waiting for the document (it stays where it is).
  bool done = false;
  // The relay turns a stop into a Cancel while this thread is blocked in SignDocument. It refers
  // to the local `done`, so it has to be joined before this method returns.
  std::thread relay([this, &done] {
    std::unique_lock<std::mutex> lock(m_wakeMutex);
    // The condition is tested before the first wait, so a stop that came before the thread started
    // is still seen.
    m_wake.wait(lock, [&] { return done || m_stop.stopped(); });
    if (!done) m_processor->Cancel();
  });
  try {
    // An exception must not leave this block: destroying the unjoined relay thread would end the
    // process. After one, rc is still 6.
    rc = m_processor->SignDocument(source, workFile, task, remoteTask, descriptor, result, m_stop);
  } catch (...) {
    LOG4CXX_ERROR(logger, "The remote-signing processor failed with an exception");
  }
  {
    // Set under the mutex so that the relay cannot test the condition, miss the change and then
    // sleep through the notification.
    std::lock_guard<std::mutex> lock(m_wakeMutex);
    done = true;
  }
  m_wake.notify_all();
  relay.join();
  // With rc 1 and code 0 the status becomes success; a code other than 0 is passed on whatever rc
  // is; rc 6 with code 0 keeps the general error.
  if (rc == Tollomar::EngineResult::kDone || result->GetOstrelApiResult() != 0) {
    const int code = result->GetOstrelApiResult();
    status = CSignatureStatus(code, result->GetOstrelApiMessage(), ostrelapi::core::DefaultSeverity(code));
  }
  return status;
}

// To be called after the stop is set. Taking the lock, though nothing is done under it, ensures
// that a relay which has just tested the condition is already waiting and gets the notification.
void RemoteSigning::WakeCalls() {
  { std::lock_guard<std::mutex> lock(m_wakeMutex); }
  m_wake.notify_all();
}

// Embedded signatures keep the document's own name, as the result is the document itself; other
// types get a signature file name that depends on time stamp and enveloped.
wxString RemoteSigning::WorkFileName(CTaskDescriptor* task) {
  TaskDocumentDescriptor* document = task->getDocumentDescriptor();
  const int type = task->getSignatureType();
  return type == CTaskDescriptor::SIGTYPE_EMBEDDED || type == CTaskDescriptor::SIGTYPE_TIFF_EMBEDDED
             ? document->getFilename()
             : document->getSignatureFilename(type == CTaskDescriptor::SIGTYPE_TIMESTAMP,
                                              type == CTaskDescriptor::SIGTYPE_ENVELOPED, false);
}

// For "a.pdf" this removes "a.pdf" and "a.pdf.sigprep"; the parameter record and the waiting
// marker stay.
void RemoteSigning::ClearWork(const WorkFolder& work, const wxString& workFile) {
  work.Remove(workFile);
  work.Remove(workFile + ".sigprep");
}

// Drops the preparation alone and keeps the work file.
void RemoteSigning::RemovePreparation(const WorkFolder& work, const wxString& workFile) {
  work.Remove(workFile + ".sigprep");
}

wxString RemoteSigning::WaitingMarkerOf(const wxString& workFile) { return workFile + ".pending"; }

void RemoteSigning::RemoveRemoteWork(const WorkFolder& work, const wxString& workFile) {
  // An empty name would otherwise turn into bare suffixes such as ".sigprep" and ".pending", which
  // belong to no document.
  if (workFile.empty()) return;
  ClearWork(work, workFile);
  RemoveParameters(work, workFile);
  // The marker goes last: the records of a signature never stand without
  // it while they are still there.
  work.Remove(WaitingMarkerOf(workFile));
}
