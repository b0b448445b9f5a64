// The sign-me connector's frame: set-up, the queries, the judging of a
// reply and its copy into the result, and the login every request
// carries.
#include "remotesign/SignMeConnector.h"

#include "core/CFMsg.h"
#include "core/TollomarCore.h"
#include "logging/ILogTarget.h"
#include "remotesign/RemoteSignCertInfo.h"
#include "remotesign/RemoteSignInput.h"
#include "remotesign/RemoteSignResult.h"
#include "remotesign/RemoteSignSignMode.h"
#include "remotesign/signme/SignMeAction.h"
#include "remotesign/signme/SignMeCertInfo.h"
#include "remotesign/signme/SignMeCodes.h"
#include "remotesign/signme/SignMeRequest.h"
#include "remotesign/signme/SignMeResponse.h"
#include "remotesign/signme/SignMeXMLRequestBuilder.h"
#include "remotesign/signme/SignMeXMLResponseParser.h"
#include "util/Logging.h"

log4cxx::LoggerPtr CSignMeConnector::logger = Tollomar::GetClassLogger("CSignMeConnector");

// doProcessResponse writes this marker into the result's salt and SessionWithApp looks for it in a
// later input's salt, so both ends must use this one constant. A real session salt must never
// equal it, in any case of its letters, or it would be taken for the marker.
const char* const CSignMeConnector::kUse2FAMarker = "userUse2FA";

// The base gets the two failure events in this order: 10429 for a result type the action does not
// accept, then 10428 for a failed exchange or an unsuccessful reply.
CSignMeConnector::CSignMeConnector() : CDialectConnectorOf(10429, 10428) {
  TOL_TRACE_ENTER(logger, "CSignMeConnector::ctor");
}

CSignMeConnector::~CSignMeConnector() { TOL_TRACE_ENTER(logger, "CSignMeConnector::dtor"); }

int CSignMeConnector::Initialize(TollomarCore* core) {
  TOL_TRACE_ENTER(logger, "CSignMeConnector::Initialize()");
  return CDialectConnector::Initialize(core);
}

// A null input needs no second factor, and neither does any sign mode other than QUALIFIED; with
// QUALIFIED at 3, mode 2 gives false.
bool CSignMeConnector::Needs2FaktorAuthentication(CRemoteSignInput* input) {
  const bool needs = input != nullptr && input->GetSignmode() == CRemoteSignSignMode::QUALIFIED;
  LOG4CXX_DEBUG(logger, "leaving CSignMeConnector::Needs2FaktorAuthentication: " << needs);
  return needs;
}

bool CSignMeConnector::NeedsCreateUpdateSignatureProcess() {
  LOG4CXX_DEBUG(logger, "leaving CSignMeConnector::NeedsCreateUpdateSignatureProcess: 1");
  return true;
}

// No method of the connector changes m_reservedSize, so callers get its initial 0.
uint32_t CSignMeConnector::GetReservedSignContentSize() {
  LOG4CXX_DEBUG(logger, "leaving CSignMeConnector::GetReservedSignContentSize: " << m_reservedSize);
  return m_reservedSize;
}

// Makes a new builder at each call and keeps no pointer to it.
IRemoteSignRequestBuilder* CSignMeConnector::createRequestBuilder() {
  LOG4CXX_DEBUG(logger, "entreing CSignMeConnector::createRequestBuilder");
  return new CSignMeXMLRequestBuilder();
}

IRemoteSignResponseParser* CSignMeConnector::createResponseParser() {
  LOG4CXX_DEBUG(logger, "entreing CSignMeConnector::createResponseParser");
  return new CSignMeXMLResponseParser();
}

// --- Hooks of the transport ----------------------------------------------------------------

bool CSignMeConnector::doCheckRequest(CSignMeRequest*, CSignMeResponse*) {
  // Accepts every request: neither the request nor the reply record is looked at.
  LOG4CXX_DEBUG(logger, "leaving CSignMeConnector::checkRequest: 1");
  return true;
}

// --- The reply into the result ---------------------------------------------------------------

bool CSignMeConnector::validProcessResultType(int action, int resultType) {
  // A signing action may be answered at once with the signature or with the id of a process to
  // follow up. SIGN_HASH therefore takes SIGNDATA or PROCESSID, but a SIGNFILE reply to it is
  // refused. A new action needs its own case here, since the default refuses every reply.
  switch (action) {
    case CSignMeAction::VERSION:
      return resultType == CSignMeResultType::VERSION;
    case CSignMeAction::SIGN_HASH:
      return resultType == CSignMeResultType::SIGNDATA || resultType == CSignMeResultType::PROCESSID;
    case CSignMeAction::SIGN_DOCU:
      return resultType == CSignMeResultType::SIGNFILE || resultType == CSignMeResultType::PROCESSID;
    case CSignMeAction::TEST_LOGIN:
      return resultType == CSignMeResultType::LOGINTEST;
    case CSignMeAction::GET_CERTS:
    case CSignMeAction::GET_SIGNCERT:
      return resultType == CSignMeResultType::CERTINFOS;
    // A state query may already bring the signature, so data and file count as answers beside the
    // bare state. GET_SIGNEDDATA below does not take the bare state.
    case CSignMeAction::GET_STATE:
      return resultType == CSignMeResultType::SIGNDATA || resultType == CSignMeResultType::SIGNFILE ||
             resultType == CSignMeResultType::PROCESSSTATE;
    case CSignMeAction::GET_SIGNEDDATA:
      return resultType == CSignMeResultType::SIGNDATA || resultType == CSignMeResultType::SIGNFILE;
    case CSignMeAction::SEND_TAN:
    case CSignMeAction::REQUEST_TAN:
      return resultType == CSignMeResultType::PROCESSSTATE;
    case CSignMeAction::CREATE_SIGN_PROCESS:
      return resultType == CSignMeResultType::CERTINFOS || resultType == CSignMeResultType::PROCESSID;
    case CSignMeAction::UPDATE_SIGN_PROCESS:
      return resultType == CSignMeResultType::PROCESSID;
    default:
      return false;
  }
}

void CSignMeConnector::processResponse(IRemoteSignResponse* reply, CRemoteSignResult* result, int requestResult,
                                       int action) {
  // The cast gives null for a null reply and for a record of another dialect; that null is handed
  // on to TakeReply before anything here dereferences it.
  LOG4CXX_DEBUG(logger, "entreing CSignMeConnector::processResponse");
  doProcessResponse(dynamic_cast<CSignMeResponse*>(reply), result, requestResult, action);
}

void CSignMeConnector::doProcessResponse(CSignMeResponse* reply, CRemoteSignResult* result, int requestResult,
                                         int action) {
  TOL_TRACE_ENTER(logger, "CSignMeConnector::doProcessResponse");
  // When TakeReply refuses the reply, the sign-me values below are not copied; the lines after
  // this one rely on a reply of the right dialect.
  if (!TakeReply(reply, result, requestResult, action)) return;
  result->SetSignfile(reply->GetSignfile());
  result->SetUse2fapp(reply->IsUse2FAApp());
  // Written after TakeReply, so the marker replaces whatever salt the result holds by then.
  // Without the app flag the salt stays as it is.
  if (reply->IsUse2FAApp()) result->SetUserSessionSalt(kUse2FAMarker);
}

// --- What every request carries -------------------------------------------------------------

void CSignMeConnector::Complete(CSignMeRequest& request, CRemoteSignInput*) {
  // The login belongs to the connector, not to the single call, which is why the input is unused.
  request.AssignLogin(GetLogin());
}
