// The four steps of a remote signature: start (create the sign process,
// prepare and hash the PDF, hand the hash over), send a TAN, poll and
// fetch, have a new TAN sent.
#include "config/entities/CConfiguration.h"
#include "config/entities/CRemoteSignDescriptor.h"
#include "engines/base/entities/CRemoteSignTaskDescriptor.h"
#include "engines/base/entities/CTaskDescriptor.h"
#include "engines/base/entities/SignResultDescriptor.h"
#include "ostrelapi/core/CSignatureDescriptor.h"
#include "ostrelapi/core/ErrorCodes.h"
#include "ostrelapi/hash/CFileHash.h"
#include "remotesign/IRemoteSignConnector.h"
#include "remotesign/RemoteSignAction.h"
#include "remotesign/RemoteSignCertInfo.h"
#include "remotesign/RemoteSignInput.h"
#include "remotesign/RemoteSignMessages.h"
#include "remotesign/RemoteSignProcessMode.h"
#include "remotesign/RemoteSignProcessState.h"
#include "remotesign/RemoteSignProcessor.h"
#include "remotesign/RemoteSignResult.h"
#include "remotesign/RemoteSignSignMode.h"
#include "remotesign/SignParams.h"
#include "util/FileSystem.h"
#include "util/FolderEntry.h"
#include "util/HeldFile.h"
#include "util/Logging.h"

#include <wx/filename.h>

using ostrelapi::hash::CFileHash;
namespace ErrorCode = ostrelapi::core::ErrorCode;

namespace {

// The values of the three levels equal those of CRemoteSignSignMode (BASE 1, ADVANCED 2, QUALIFIED
// 3), which lets SignDocumentRequest pass them on unchanged. CERTSELECTED would read as DEFAULT
// there, so it is resolved through the selected certificate instead.
enum SignatureType { CERTSELECTED = 0, TYPE_BASE = 1, TYPE_ADVANCED = 2, TYPE_QUALIFIED = 3 };

// One digest in two forms: the name told to the trust service and the code CFileHash computes
// with. Keeping them paired stops the announced and the computed algorithm from drifting apart.
struct HashChoice {
  const char* name;
  int fileHash;
};

// The digest the trust service signs, by the descriptor's hash code:
// SHA-384 and SHA-512 as asked, SHA-256 for everything else.
HashChoice HashFor(int descriptorHash) {
  switch (descriptorHash) {
    case 2:
      return {"SHA-384", CFileHash::HASH_SHA384};
    case 3:
      return {"SHA-512", CFileHash::HASH_SHA512};
    default:
      return {"SHA-256", CFileHash::HASH_SHA256};
  }
}

// Both signals must agree: a return of 1 with an error code in the record still counts as failure.
bool Succeeded(int value, const CRemoteSignResult& result) { return value == 1 && result.GetErrorcode() == 0; }

// The digest of the prepared work file, read through its own folder (no
// link followed); null when it cannot be opened or read.
unsigned char* HashWorkFile(const wxString& work, int algorithm, int& length,
                            const ostrelapi::core::StopToken& stop) {
  length = 0;
  const Tollomar::FolderEntry at = Tollomar::FolderEntry::Of(work);
  if (!at.ok()) return nullptr;
  const Tollomar::HeldFile held(
      Tollomar::UniqueFd(Tollomar::CurrentFileSystem()->OpenForReadingAt(at.folder().fd(), at.name(),
                                                                         Tollomar::ReadOpen::NoFollow)));
  // The hash is read through the held file's name, so `held` has to live until getRawHash returns.
  // The caller frees the returned array.
  const wxString name = held.NameText();
  return name.empty() ? nullptr : CFileHash::getRawHash(name, algorithm, length, stop);
}

}  // namespace

// Runs two connector rounds. The first brings the signer's certificate, the second hands over the
// hash of the PDF prepared in between: CreateSignProcess then UpdateSignProcess, or
// GetSignCertificate then Sign. Returns 1 when the signature is complete or a next step is set in
// m_result.
int CRemoteSignProcessor::SignDocumentRequest() {
  TOL_TRACE_ENTER(logger, "CRemoteSignProcessor::SignDocumentRequest()");
  // Nothing goes to the trust service for a document it cannot sign.
  if (!IsPdfForEmbeddedSignature())
    return Refuse(ErrorCode::PDF_NOT_A_PDF, RemoteSignMessages::Text(RemoteSignMessages::NOT_A_PDF));

  CRemoteSignInput input;
  StartInput(&input, CRemoteSignAction::CREATE_SIGN_PROCESS);
  input.SetSignprocessmode(CRemoteSignProcessMode::HASH);
  const CRemoteSignDescriptor* remote = m_config->GetRemoteSignDescriptor();
  const int type = remote->GetSignatureType();
  // Type 2 becomes sign mode 2, ADVANCED. With CERTSELECTED the certificate's own type decides,
  // and no selection or any other type falls back to BASE. A type outside 0 to 3 leaves the mode
  // as StartInput left it.
  if (type >= TYPE_BASE && type <= TYPE_QUALIFIED) {
    input.SetSignmode(type);
  } else if (type == CERTSELECTED) {
    const int certType = m_selected != nullptr ? m_selected->GetCertType() : 0;
    input.SetSignmode(certType == CRemoteSignCertInfo::CERTTYPE_ADVANCED || certType == CRemoteSignCertInfo::CERTTYPE_QUALIFIED
                          ? certType
                          : CRemoteSignSignMode::BASE);
  }
  input.SetSettingsFilename(m_task->getSettingsFilename());
  // Decides the pair of calls for both rounds, so it is asked once and kept.
  const bool process = m_connector->NeedsCreateUpdateSignatureProcess();
  AddSignSettings(&input, process ? CRemoteSignAction::CREATE_SIGN_PROCESS : CRemoteSignAction::GET_SIGNCERT);

  CRemoteSignResult result;
  const int first =
      process ? m_connector->CreateSignProcess(&input, &result) : m_connector->GetSignCertificate(&input, &result);
  if (first != 1) return first;
  // Exactly one certificate is accepted; an empty list or two entries end the step before any work
  // file is prepared.
  if (result.GetCertificates() == nullptr || result.GetCertificates()->GetCount() != 1) return 6;

  // The same input serves the second round, so its action is changed first and the settings are
  // added again for that action. The process ID has to be taken now, because the reply is cleared
  // before the second call.
  input.SetAction(process ? CRemoteSignAction::UPDATE_SIGN_PROCESS : CRemoteSignAction::SIGN);
  AddSignSettings(&input, input.GetAction());
  input.SetSignprocessid(result.GetSignProcessID());

  // A new attempt starts from nothing: no work file, no side file of an
  // earlier one (which would make every later save fail).
  RemoveWorkFile();
  // Preparation comes before hashing because the digest must cover the PDF as it will be signed. A
  // later change to the hashed bytes of the work file would make the signature invalid.
  if (PreparePDFDocument(&input, &result) != 1) {
    RemoveWorkFile();
    return 6;
  }

  // Only the file name with its extension is sent, "contract.pdf" for "/in/contract.pdf". A remote
  // file name set in the task replaces it below.
  input.SetDocumentname(wxFileName(m_source).GetFullName());
  input.SetDocumentreason(m_descriptor->getReason());
  input.SetDocumentlocation(m_descriptor->getLocation());
  const HashChoice hash = HashFor(m_descriptor->getSignatureHashAlgo());
  input.SetHashalgo(hash.name);
  int length = 0;
  unsigned char* digest = HashWorkFile(m_work, hash.fileHash, length, *m_stop);
  if (digest == nullptr) {
    RemoveWorkFile();
    return 6;
  }
  input.SetHashvalue(digest, length);
  // The task keeps the algorithm and the digest in hexadecimal, beyond the life of this call's
  // input.
  m_remoteTask->SetHashAlgo(hash.name);
  m_remoteTask->SetHashHexStr(CFileHash::bin2Hex(digest, length));
  delete[] digest;
  m_result->SetProcessMode(CRemoteSignProcessMode::HASH);
  if (!m_task->getRemoteFilename().empty()) input.SetDocumentname(m_task->getRemoteFilename());

  // Empties the first round's reply, so that its error, state or signature bytes cannot be taken
  // for the second's. The certificate list goes with it.
  result.Clear();
  const int second = process ? m_connector->UpdateSignProcess(&input, &result) : m_connector->Sign(&input, &result);
  TakeError(result);
  // Stays 6 when the second call fails, whatever that call returned; the later steps hand on the
  // connector's own value instead.
  int value = 6;
  if (Succeeded(second, result)) {
    m_result->SetProcessID(result.GetSignProcessID());
    m_result->SetProcessURL(result.GetSignProcessURL());
    // The state picks the next step. The session salt and content are handed out because a later
    // step has to send them back through ContinueInput, which reads them from m_remoteTask.
    switch (result.GetSignProcessState()) {
      case CRemoteSignProcessState::SEND_TAN:
        m_result->SetUserSessionSalt(result.GetUserSessionSalt());
        m_result->SetUserSessionContent(result.GetUserSessionContent());
        m_result->SetNextStep(SignResultDescriptor::NEXT_STEP_SEND_TAN);
        value = 1;
        break;
      case CRemoteSignProcessState::WAITING:
        // While waiting, session data is passed on only when the reply sets the 2fapp flag.
        if (result.IsUse2fapp()) {
          m_result->SetUserSessionSalt(result.GetUserSessionSalt());
          m_result->SetUserSessionContent(result.GetUserSessionContent());
        }
        m_result->SetNextStep(SignResultDescriptor::NEXT_STEP_WAITING_SIGN);
        value = 1;
        break;
      case CRemoteSignProcessState::CANCELLED:
        value = Refuse(ErrorCode::GENERAL, RemoteSignMessages::Text(RemoteSignMessages::PROCESS_CANCELLED));
        break;
      // Any other state is expected to bring the signature in this same reply, and the PDF is then
      // completed at once without a further step.
      default:
        m_result->SetNextStep(SignResultDescriptor::NEXT_STEP_NONE);
        value = result.HasSigndata() ? CompletePDFDocument(&input, &result)
                                     : Refuse(ErrorCode::GENERAL,
                                              RemoteSignMessages::Text(RemoteSignMessages::NO_SIGNATURE_DATA));
        break;
    }
  }
  // SEND_TAN and WAITING leave with 1 and keep the prepared file, since the signature that arrives
  // in a later step belongs to exactly those bytes.
  if (value != 1) RemoveWorkFile();
  return value;
}

// Sends the TAN and its salt from the remote task, then acts on the state in the reply, which may
// already be FINISHED and complete the PDF here.
int CRemoteSignProcessor::SignDocumentSendTAN() {
  TOL_TRACE_ENTER(logger, "CRemoteSignProcessor::SignDocumentSendTAN()");
  CRemoteSignInput input;
  ContinueInput(&input, CRemoteSignAction::SEND_TAN);
  input.SetSigntan(m_remoteTask->GetSignTAN());
  input.SetSigntansalt(m_remoteTask->GetSignTANSalt());
  CRemoteSignResult result;
  const int value = m_connector->SendTAN(&input, &result);
  if (!Continued(value, result)) return value;
  // Tested before ByState, whose default branch would report a wrong TAN as waiting. A rejected
  // TAN is a regular outcome: the return is 1 and the next step tells the caller.
  if (result.GetSignProcessState() == CRemoteSignProcessState::WRONG_TAN) {
    m_result->SetNextStep(SignResultDescriptor::NEXT_STEP_TAN_REJECTED);
    return 1;
  }
  return ByState(&input, &result);
}

// Asks for the state once and does not loop; the caller calls again as long as the next step is
// NEXT_STEP_WAITING_SIGN.
int CRemoteSignProcessor::SignDocumentGetSignature() {
  TOL_TRACE_ENTER(logger, "CRemoteSignProcessor::SignDocumentGetSignature()");
  CRemoteSignInput input;
  ContinueInput(&input, CRemoteSignAction::GET_STATE);
  AddSignSettings(&input, CRemoteSignAction::GET_STATE);
  CRemoteSignResult result;
  const int value = m_connector->GetProcessState(&input, &result);
  if (!Continued(value, result)) return value;
  return ByState(&input, &result);
}

// Does not look at the process state: success leads straight back to sending a TAN. The session
// data of this reply is handed out for that next call.
int CRemoteSignProcessor::SignDocumentRequestTAN() {
  TOL_TRACE_ENTER(logger, "CRemoteSignProcessor::SignDocumentRequestTAN()");
  CRemoteSignInput input;
  ContinueInput(&input, CRemoteSignAction::REQUEST_TAN);
  CRemoteSignResult result;
  const int value = m_connector->RequestTAN(&input, &result);
  if (!Continued(value, result)) return value;
  m_result->SetUserSessionSalt(result.GetUserSessionSalt());
  m_result->SetUserSessionContent(result.GetUserSessionContent());
  m_result->SetNextStep(SignResultDescriptor::NEXT_STEP_SEND_TAN);
  return 1;
}

// Each later step builds a fresh input, so what ties it to the running process comes from
// m_remoteTask. The caller must have filled that with the values an earlier step returned.
void CRemoteSignProcessor::ContinueInput(CRemoteSignInput* input, int action) const {
  StartInput(input, action);
  input->SetSignprocessid(m_remoteTask->GetProcessid());
  input->SetSignprocessmode(m_remoteTask->GetProcessmode());
  input->SetUsersessionsalt(m_remoteTask->GetUserSessionSalt());
  input->SetUsersessioncontent(m_remoteTask->GetUserSessionContent());
}

// Takes over the reply's error before judging it, so a failed call is reported too. Process ID and
// mode are set only on success; the mode comes from the task because the reply record has none.
bool CRemoteSignProcessor::Continued(int value, const CRemoteSignResult& result) {
  TakeError(result);
  if (!Succeeded(value, result)) return false;
  m_result->SetProcessID(result.GetSignProcessID());
  m_result->SetProcessMode(m_remoteTask->GetProcessmode());
  return true;
}

int CRemoteSignProcessor::ByState(CRemoteSignInput* input, CRemoteSignResult* result) {
  switch (result->GetSignProcessState()) {
    case CRemoteSignProcessState::FINISHED:
      return CompleteFinished(input, result);
    case CRemoteSignProcessState::CANCELLED:
      // Polling a cancelled process would never end.
      return Refuse(ErrorCode::GENERAL, RemoteSignMessages::Text(RemoteSignMessages::PROCESS_CANCELLED));
    // Every state but FINISHED and CANCELLED counts as still waiting, an unknown one included, and
    // leads to another poll.
    default:
      m_result->SetNextStep(SignResultDescriptor::NEXT_STEP_WAITING_SIGN);
      return 1;
  }
}

// Completes the PDF with the signature from the state reply, or fetches it first with one more
// call into the same record. A fetch that succeeds but brings no bytes is refused, so
// CompletePDFDocument is reached only with signature data.
int CRemoteSignProcessor::CompleteFinished(CRemoteSignInput* input, CRemoteSignResult* result) {
  if (!result->HasSigndata()) {
    // A finished process whose state reply carries no signature: fetch it.
    input->SetAction(CRemoteSignAction::GET_SIGNEDDATA);
    const int fetched = m_connector->GetSignedData(input, result);
    TakeError(*result);
    if (!Succeeded(fetched, *result)) return fetched;
    if (!result->HasSigndata())
      return Refuse(ErrorCode::GENERAL, RemoteSignMessages::Text(RemoteSignMessages::NO_SIGNATURE_DATA));
  }
  m_result->SetNextStep(SignResultDescriptor::NEXT_STEP_NONE);
  return CompletePDFDocument(input, result);
}
