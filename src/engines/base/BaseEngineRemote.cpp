// The remote signing road: one step of a remote signature per call, each
// handed to the remote-signing processor through RemoteSigning.
#include <memory>

#include "config/entities/CConfiguration.h"
#include "config/entities/CSignatureModeDescriptor.h"
#include "config/entities/SignatureMode.h"
#include "core/CFMsg.h"
#include "core/CMsg.h"
#include "engines/base/BaseEngineRoadScope.h"
#include "engines/base/CBaseEngine.h"
#include "engines/base/EngineMessages.h"
#include "engines/base/EngineResult.h"
#include "engines/base/RemoteSigning.h"
#include "engines/base/WorkFolder.h"
#include "engines/base/entities/CRemoteSignTaskDescriptor.h"
#include "engines/base/entities/CTaskDescriptor.h"
#include "engines/base/entities/SignResultDescriptor.h"
#include "engines/base/entities/TaskDocumentDescriptor.h"
#include "logging/ILogTarget.h"
#include "ostrelapi/core/ErrorCodes.h"
#include "util/Limits.h"
#include "util/Logging.h"

using ostrelapi::core::CSignatureDescriptor;
using ostrelapi::core::CSignatureStatus;
namespace ErrorCode = ostrelapi::core::ErrorCode;

namespace {

namespace Mode = Tollomar::Configuration::SignatureMode;
namespace Result = Tollomar::EngineResult;

CSignatureStatus Failure(int code) {
  return CSignatureStatus(code, ostrelapi::core::DefaultErrorText(code),
                          ostrelapi::core::DefaultSeverity(code));
}

}  // namespace

// Tests the pointers before Choose gets the task. Choose may come back without a descriptor; the
// overload below reports that as a failure.
int CBaseEngine::SignRemote(CTaskDescriptor* task, CRemoteSignTaskDescriptor* remoteTask,
                            SignResultDescriptor* result) {
  if (task == nullptr || result == nullptr) return Result::kNotRunning;
  return SignRemote(task, remoteTask, m_descriptors->Choose(task, true), result);
}

// Conditions that rule out a signature are tested in turn, then the mode decides between passing
// the document through and signing, and SignRemoteStep does the work. Apart from the early
// returns, each path meets again at the session check and leaves through WithCause.
int CBaseEngine::SignRemote(CTaskDescriptor* task, CRemoteSignTaskDescriptor* remoteTask,
                            CSignatureDescriptor* descriptor, SignResultDescriptor* result) {
  LOG4CXX_DEBUG(logger, "entering TollomarCore::SignRemote");
  if (task == nullptr || result == nullptr) return Result::kNotRunning;
  RoadScope scope(this);
  wxStopWatch watch;
  TaskDocumentDescriptor* document = task->getDocumentDescriptor();
  const int fileType = document->getFiletype();
  // No remote task at all counts as step 0. The first step reports the hash, announces the
  // settings and creates the work file; later ones build on these.
  const bool firstStep = remoteTask == nullptr || remoteTask->GetStep() == 0;
  // Asked before the status, so a stop request gives the stopped result even if the engine has
  // already left the running state.
  if (m_stopRequested) return EndStopped(result);
  if (m_status != STATUS_RUNNING) {
    result->SetSigResult(SignResultDescriptor::SIGRESULT_FAILED);
    SetCause(result, ErrorCode::SESSION_NOT_OPEN, EngineMessages::Text(EngineMessages::NOT_RUNNING));
    return Result::kNotRunning;
  }

  // Stays kNotReady when there is no descriptor, the one branch below that does not assign it.
  int value = Result::kNotReady;
  const wxString source = document->getSourcefile();
  auto fail = [&](const CSignatureStatus& status) {
    result->SetOstrelApiResult(status.getErrorCode());
    result->SetOstrelApiMessage(status.getErrorDescription());
    return ReportStatusError(status, source, result);
  };
  std::unique_ptr<CSignatureDescriptor> copy;

  if (descriptor == nullptr) {
    Event(EVENT_ERROR, MODULE_SIGNATURE, source, CMsg(10289));
    SetCause(result, ErrorCode::INVALID_ARGUMENT, CMsg(10289));
  } else if (remoteTask != nullptr && !remoteTask->HasKnownStep()) {
    // A step the processor does not know would do nothing and then move
    // whatever lies in the work file: it fails instead.
    LOG4CXX_WARN(logger, "Unknown remote step " << Tollomar::ToLog(
                             CRemoteSignTaskDescriptor::EncodeRemoteSignTaskSet(remoteTask->GetStep())));
    value = fail(Failure(ErrorCode::INVALID_ARGUMENT));
  } else if (document->isPathRefused()) {
    value = fail(Failure(ErrorCode::INVALID_ARGUMENT));
  } else if (!document->getContent().ok()) {
    // Only what the engine opened is read, never the document's name.
    value = fail(Failure(ErrorCode::SOURCE_NOT_READABLE));
  } else {
    // Sets the watch back to zero, so that the checks above are not part of the reported time.
    watch.Start();
    const wxString directory = GetWorkDirectory(true);
    // The cleanup gets an age limit because work files have to outlive the call: a signature that
    // waits for its next step has its file in this folder.
    if (!directory.empty()) CleanupTemp(directory, Tollomar::Limits::kRemoteWorkFileAgeMinutes);

    // Sets the algorithm on the descriptor passed in, at every step. It has to happen before the
    // hash is reported and the copy is taken, as both read it. Without a configuration it is 1.
    descriptor->setSignatureHashAlgo(m_configuration != nullptr ? m_configuration->GetDigestAlgo() : 1);
    task->setSignatureType(SignatureTypeOf(descriptor));
    const int mode = SignatureModeFor(fileType, true);
    // In these modes no remote step runs: the document is passed on and the result says not
    // signed, whatever PassThrough returns.
    if (mode == Mode::kIgnored || mode == Mode::kMove || mode == Mode::kCopy) {
      result->SetSigResult(SignResultDescriptor::SIGRESULT_NOT_SIGNED);
      value = PassThrough(mode, task, source, result);
    } else {
      if (firstStep && !ReportHash(source, document->getContent(), descriptor->getSignatureHashAlgo(), false))
        return EndStopped(result);
      // The task's reason, location and appearance go into this copy, so the descriptor passed in
      // does not carry them over to another task.
      copy.reset(new CSignatureDescriptor(descriptor));
      TaskSettingsOptions options;
      options.announce = firstStep;
      options.remote = true;
      // Required by ApplyTaskSettings, but this road does not use the answer.
      bool hashFromSettings = false;
      CSignatureStatus refusal;
      if (!ApplyTaskSettings(task, copy.get(), source, options, &hashFromSettings, &refusal)) {
        value = fail(refusal);
      } else {
        value = SignRemoteStep(task, remoteTask, copy.get(), result, directory, firstStep, watch);
      }
    }
  }

  // Checked after failures and passed-through documents too. Aborting the session leaves the value
  // of this document as it is.
  if (!CheckSessionConstraints()) {
    Event(EVENT_INFO, MODULE_SIGNATURE_SESSION, "", CMsg(10105));
    AbortSession();
  }
  return WithCause(value, result);
}

int CBaseEngine::SignRemoteStep(CTaskDescriptor* task, CRemoteSignTaskDescriptor* remoteTask,
                                CSignatureDescriptor* copy, SignResultDescriptor* result,
                                const wxString& directory, bool firstStep, wxStopWatch& watch) {
  TaskDocumentDescriptor* document = task->getDocumentDescriptor();
  const wxString source = document->getSourcefile();
  const bool inDocument = copy->isEmbeddedSignature() || copy->isTiffEmbeddedSignature();
  // The path comes from the task and the folder alone, not from the step, so that a later step
  // finds the file which the first one created.
  const wxString work = RemoteWorkFile(task, directory);
  if (work.empty()) {
    const CSignatureStatus status = Failure(ErrorCode::TARGET_NOT_WRITABLE);
    result->SetOstrelApiResult(status.getErrorCode());
    result->SetOstrelApiMessage(status.getErrorDescription());
    return ReportStatusError(status, source, result);
  }
  // Later steps must not come in here: clearing would destroy the prepared file they are to
  // complete.
  if (firstStep) {
    // A new signature of this task starts from an empty work file of its
    // own; what an abandoned attempt left goes first.
    RemoteSigning::ClearWork(*m_work, work);
    if (!m_work->Create(work)) {
      const CSignatureStatus status = Failure(ErrorCode::TARGET_NOT_WRITABLE);
      result->SetOstrelApiResult(status.getErrorCode());
      result->SetOstrelApiMessage(status.getErrorDescription());
      return ReportStatusError(status, source, result);
    }
  }

  const Tollomar::HeldFile content = document->getContent();
  const CSignatureStatus status =
      NamedAsSource(m_remote->Step(content, work, task, remoteTask, copy, result, firstStep), content, source);
  result->SetOstrelApiResult(status.getErrorCode());
  result->SetOstrelApiMessage(status.getErrorDescription());
  // A stop counts only together with an error. A step that succeeded while the stop came in goes
  // on, so its signature is not thrown away. The test stands before the error reports, which would
  // otherwise blame the document.
  if (status.getErrorCode() != 0 && m_stopRequested) {
    // A stop ended the exchange with the gateway, or the preparation or
    // completion of the work file: no verdict on the document, which stays
    // as it is (a signature that waits keeps its records).
    return EndStopped(result);
  }

  // Leaves before the check, the transfer and the counters: a signature in several steps is
  // counted when it ends, not each time it waits.
  if (result->GetNextStep() != SignResultDescriptor::NEXT_STEP_NONE) {
    // The signature waits for a TAN or for the trust service: the step
    // succeeded, but nothing is signed yet.
    if (status.getErrorCode() != 0) return ReportStatusError(status, source, result);
    return Result::kDone;
  }

  int value = Result::kDone;
  // Checks the work file before it is transferred, so an unconfirmed signature does not reach the
  // destination. A failed step skips the check and is reported at the end.
  if (m_signatureModes != nullptr && m_signatureModes->IsCheckSignature() && status.getErrorCode() == 0 &&
      !doCheckSignature(copy, task, work, nullptr)) {
    // A check cut short is no verdict: the completed work file waits for
    // the next start.
    if (RoadStop().stopped()) return EndStopped(result);
    result->SetSigResult(SignResultDescriptor::SIGRESULT_FAILED);
    SetCause(result, ErrorCode::VERIFY_SIGNATURE_INVALID,
             EngineMessages::Text(EngineMessages::SIGNATURE_NOT_CONFIRMED));
    ++m_failed;
    value = Result::kDeviceFailed;
  }
  // Reached after a failed step or a failed check as well, but not when the signature waits or the
  // road was stopped.
  OnFinishSignature();
  if (value == Result::kDone && status.getErrorCode() == 0) {
    wxString destination = document->getDestfile();
    // A signature outside the document gets a name of its own beside it: out/a.pdf with the
    // extension p7s becomes out/a.pdf.p7s. One inside the document takes the destination name
    // unchanged.
    if (!inDocument) destination = wxString::Format("%s.%s", destination, document->getSignatureFileExt(copy));
    if (!SourceUnchanged(task)) {
      // A result of a document that has changed meanwhile replaces nothing.
      result->SetSigResult(SignResultDescriptor::SIGRESULT_FAILED);
      SetCause(result, ErrorCode::GENERAL, EngineMessages::Text(EngineMessages::SOURCE_CHANGED));
      ++m_failed;
      value = Result::kTransferFailed;
    } else {
      wxString taken;
      // TransferFile is not called when the destination is taken; the text left in taken then
      // becomes the cause.
      const Transfer transfer =
          DestinationTaken(destination, &taken) ? Transfer::Refused : TransferFile(task, work, destination, result);
      if (!taken.empty()) SetCause(result, ErrorCode::TARGET_NOT_WRITABLE, taken);
      if (transfer == Transfer::Placed) {
        // The preparation is removed only once the result is in place. After a stop or a failed
        // transfer it remains beside the work file.
        RemoteSigning::RemovePreparation(*m_work, work);
      } else if (transfer == Transfer::Stopped) {
        return EndStopped(result);
      } else {
        if (transfer == Transfer::Failed) Event(EVENT_ERROR, MODULE_SIGNATURE, destination, CMsg(10365));
        // Changed is left out of this report, while Failed gets it in addition to event 10365. All
        // of these outcomes count as failed.
        if (transfer != Transfer::Changed) ReportNotPlaced(source, *result);
        result->SetSigResult(SignResultDescriptor::SIGRESULT_FAILED);
        ++m_failed;
        value = Result::kTransferFailed;
      }
    }
  }
  // Counts failures too, so a document rejected above raises both m_processed and m_failed. The
  // stopped and waiting returns do not get here.
  ++m_processed;
  if (value != Result::kDone) return value;

  // A failed step still has the value kDone at this point, because the check and the transfer were
  // skipped; its status decides here.
  if (status.getErrorCode() != 0) return ReportStatusError(status, source, result);
  // Microseconds to whole milliseconds, rounded down: 1234567 gives 1234. The watch belongs to
  // this call, so time spent in earlier steps or waiting is not included.
  const int ms = static_cast<int>(watch.TimeInMicro().GetValue() / 1000);
  ReportSigned(source, CFMsg(10460, ms));
  result->SetSigResult(task->isDetachedSignature() ? SignResultDescriptor::SIGRESULT_SIGNED_DETACHED
                                                   : SignResultDescriptor::SIGRESULT_SIGNED);
  return Result::kDone;
}

// The one place that forms the path, shared by signing and discarding. A change here also cuts off
// signatures that are waiting under the old name.
wxString CBaseEngine::RemoteWorkFile(CTaskDescriptor* task, const wxString& directory) {
  return WorkFolder::FilePath(directory, RemoteSigning::WorkFileName(task),
                              RemoteTag(task, task->getDocumentDescriptor()->getSourcefile()));
}

void CBaseEngine::DiscardRemoteWork(CTaskDescriptor* task) {
  if (task == nullptr) return;
  // Has to use the same folder argument as SignRemote, or it would look for the work file in
  // another place.
  RemoteSigning::RemoveRemoteWork(*m_work, RemoteWorkFile(task, GetWorkDirectory(true)));
}
