// The operations of the Swisscom connector: what each puts into its
// request and which events it raises.
#include "core/CFMsg.h"
#include "core/CMsg.h"
#include "logging/ILogTarget.h"
#include "remotesign/RemoteSignInput.h"
#include "remotesign/SwisscomConnector.h"
#include "remotesign/swisscom/SwisscomCodes.h"
#include "remotesign/swisscom/SwisscomRequest.h"
#include "remotesign/swisscom/SwisscomResponse.h"
#include "util/Logging.h"

namespace {

void Process(CSwisscomRequest& r, CRemoteSignInput* input) {
  r.SetSignprocessid(input->GetSignprocessid());
  r.SetSignprocessmode(input->GetSignprocessmode());
}

}  // namespace

int CSwisscomConnector::GetVersion(CRemoteSignInput* input, CRemoteSignResult* result) {
  TOL_TRACE_ENTER(logger, "CSwisscomConnector::GetVersion");
  return Run(input, result,
             {CSwisscomAction::VERSION, MODULE_BASIS_APPLICATION, 0, nullptr, [this](CSwisscomResponse& reply) {
                Event(EVENT_INFO, MODULE_BASIS_APPLICATION, CFMsg(10478, reply.GetInformation()));
              }});
}

int CSwisscomConnector::Sign(CRemoteSignInput* input, CRemoteSignResult* result) {
  TOL_TRACE_ENTER(logger, "CSwisscomConnector::Sign");
  const bool hash = input != nullptr && input->GetHashvalue() != nullptr && input->GetHashvalueLen() > 0;
  return Run(input, result,
             {hash ? CSwisscomAction::SIGN_HASH : CSwisscomAction::UNDEFINED, MODULE_SIGNATURE, 10472,
              [input](CSwisscomRequest& r) {
                r.SetRequestid(input->GetRequestid());
                r.SetHashalgo(input->GetHashalgo());
                r.SetHashvalue(input->GetHashvalue(), input->GetHashvalueLen());
              },
              [this](CSwisscomResponse&) { Event(EVENT_INFO, MODULE_SIGNATURE, CMsg(10473)); }});
}

int CSwisscomConnector::GetProcessState(CRemoteSignInput* input, CRemoteSignResult* result) {
  TOL_TRACE_ENTER(logger, "CSwisscomConnector::GetProcessState");
  return Run(input, result,
             {CSwisscomAction::GET_STATE, MODULE_SIGNATURE, 10474, [input](CSwisscomRequest& r) { Process(r, input); },
              [this](CSwisscomResponse& reply) {
                Event(EVENT_INFO, MODULE_SIGNATURE, CMsg(10475));
                if (reply.GetResulttype() == CSwisscomResultType::SIGNDATA)
                  Event(EVENT_INFO, MODULE_SIGNATURE, CMsg(10477));
              }});
}

int CSwisscomConnector::GetSignedData(CRemoteSignInput* input, CRemoteSignResult* result) {
  TOL_TRACE_ENTER(logger, "CSwisscomConnector::GetSignedData");
  return Run(input, result,
             {CSwisscomAction::GET_SIGNEDDATA, MODULE_SIGNATURE, 10476,
              [input](CSwisscomRequest& r) { Process(r, input); },
              [this](CSwisscomResponse&) { Event(EVENT_INFO, MODULE_SIGNATURE, CMsg(10477)); }});
}

int CSwisscomConnector::GetCertificates(CRemoteSignInput* input, CRemoteSignResult* result) {
  TOL_TRACE_ENTER(logger, "CSwisscomConnector::GetCertificates");
  if (input == nullptr || result == nullptr) return 6;
  Event(EVENT_INFO, MODULE_SIGNATURE_SESSION, CMsg(10479));
  CSwisscomResponse reply;
  return ConcludeLocal(reply, result, buildSignCert(&reply, input, 0) ? 1 : 6, ANSWER_CERTIFICATES);
}

int CSwisscomConnector::GetSignCertificate(CRemoteSignInput* input, CRemoteSignResult* result) {
  TOL_TRACE_ENTER(logger, "CSwisscomConnector::GetSignCertificate");
  if (input == nullptr || result == nullptr) return 6;
  CSwisscomRequest request;
  CSwisscomResponse reply;
  request.SetAction(CSwisscomAction::VERSION);
  request.SetTaskToken(input->GetTaskToken());
  assignSettigs(&request, input);
  const int exchanged = processRequest(&request, &reply);
  processResponse(&reply, result, exchanged, CSwisscomAction::VERSION);
  const bool versioned = exchanged == 1 && reply.IsSuccess() &&
                         validProcessResultType(CSwisscomAction::VERSION, reply.GetResulttype());
  const int offset = versioned ? reply.GetSigningTimeOffsetSeconds() : 0;
  Event(EVENT_INFO, MODULE_SIGNATURE, CMsg(10482));
  const int value = ConcludeLocal(reply, result, buildSignCert(&reply, input, offset) ? 1 : exchanged, ANSWER_SIGNCERT);
  LOG4CXX_DEBUG(logger, "leaving CSwisscomConnector::GetSignCertificate: " << value);
  return value;
}
