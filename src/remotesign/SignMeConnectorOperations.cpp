// The eleven operations of the sign-me connector: what each puts into its
// request and which events it raises on success.
#include "core/CFMsg.h"
#include "core/CMsg.h"
#include "logging/ILogTarget.h"
#include "remotesign/RemoteSignInput.h"
#include "remotesign/RemoteSignSignMode.h"
#include "remotesign/SignMeConnector.h"
#include "remotesign/signme/SignMeAction.h"
#include "remotesign/signme/SignMeRequest.h"
#include "remotesign/signme/SignMeResponse.h"
#include "util/Logging.h"

namespace {

// Sign and UpdateSignProcess send only the levels the trust service knows;
// anything else goes out as "?".
int CheckedSignMode(int mode) {
  // A range test, so it holds only while every level the service knows lies between DEFAULT and
  // QUALIFIED. With QUALIFIED at 3, mode 3 passes unchanged and mode 4 becomes UNDEFINED.
  return mode >= CRemoteSignSignMode::DEFAULT && mode <= CRemoteSignSignMode::QUALIFIED ? mode
                                                                                        : CRemoteSignSignMode::UNDEFINED;
}

// A reply without a certificate list has a null list, not an empty one; it counts as 0, so the
// count event can be raised for any accepted reply.
int CertificateCount(CSignMeResponse& reply) {
  return reply.GetCertificates() != nullptr ? static_cast<int>(reply.GetCertificates()->GetCount()) : 0;
}

// Shared by Sign and UpdateSignProcess, so both describe the document alike. The input must not be
// null.
void Document(CSignMeRequest& r, CRemoteSignInput* input) {
  r.SetDocumentname(input->GetDocumentname());
  r.SetDocumentpath(input->GetDocumentpath());
  r.SetDocumentdata(input->GetDocumentdata(), input->GetDocumentdataLen());
  r.SetDocumentreason(input->GetDocumentreason());
  r.SetDocumentlocation(input->GetDocumentlocation());
}

// Passes the hash on as it stands, even when it is null with length 0, as it can be when Sign has
// chosen SIGN_DOCU.
void Hash(CSignMeRequest& r, CRemoteSignInput* input) {
  r.SetHashalgo(input->GetHashalgo());
  r.SetHashvalue(input->GetHashvalue(), input->GetHashvalueLen());
}

// Ties a request to a running sign process: the id plus the user session's salt and content. The
// salt is copied unexamined, so a marker in it is still there afterwards.
void Session(CSignMeRequest& r, CRemoteSignInput* input) {
  r.SetSignprocessid(input->GetSignprocessid());
  r.SetUserSessionsalt(input->GetUsersessionsalt());
  r.SetUserSessioncontent(input->GetUsersessioncontent());
}

// State and fetch requests: the marker of an earlier reply becomes the
// two-factor-app flag instead of a salt.
void SessionWithApp(CSignMeRequest& r, CRemoteSignInput* input) {
  // Session must run first: it copies the salt, marker included, and the branch below then takes
  // the marker out again. In the other order the marker would go out as a salt.
  Session(r, input);
  r.SetSignprocessmode(input->GetSignprocessmode());
  // Compared without regard to case: a salt of "USERUSE2FA" sets the flag and is sent as an empty
  // salt, while "abc" is sent unchanged and leaves the flag alone.
  if (input->GetUsersessionsalt().CmpNoCase(CSignMeConnector::kUse2FAMarker) == 0) {
    r.SetUse2FAApp(true);
    r.SetUserSessionsalt(wxString());
  }
}

}  // namespace

int CSignMeConnector::GetVersion(CRemoteSignInput* input, CRemoteSignResult* result) {
  TOL_TRACE_ENTER(logger, "CSignMeConnector::GetVersion");
  // The null stands where other operations pass the function that fills the request: this query
  // has no fields of its own to add. The last function raises the success event.
  return Run(input, result,
             {CSignMeAction::VERSION, MODULE_BASIS_APPLICATION, 0, nullptr, [this](CSignMeResponse& reply) {
                // The version text arrives in the reply's information field and becomes the
                // argument of the event.
                Event(EVENT_INFO, MODULE_BASIS_APPLICATION, CFMsg(10435, reply.GetInformation()));
              }});
}

int CSignMeConnector::TestLogin(CRemoteSignInput* input, CRemoteSignResult* result) {
  TOL_TRACE_ENTER(logger, "CSignMeConnector::TestLogin");
  // Nothing is filled in, because the login that Complete adds is itself what is being tested. The
  // success event needs nothing from the reply.
  return Run(input, result, {CSignMeAction::TEST_LOGIN, MODULE_CONFIGURATION, 0, nullptr, [this](CSignMeResponse&) {
                               Event(EVENT_INFO, MODULE_CONFIGURATION, CMsg(10436));
                             }});
}

int CSignMeConnector::GetCertificates(CRemoteSignInput* input, CRemoteSignResult* result) {
  TOL_TRACE_ENTER(logger, "CSignMeConnector::GetCertifikates()");
  return Run(input, result,
             {CSignMeAction::GET_CERTS, MODULE_SIGNATURE_SESSION, 10458, nullptr, [this](CSignMeResponse& reply) {
                // Two events in a fixed order: first that the query succeeded, then how many
                // certificates came, which is 0 without a list.
                Event(EVENT_INFO, MODULE_SIGNATURE_SESSION, CMsg(10441));
                Event(EVENT_INFO, MODULE_SIGNATURE_SESSION, CFMsg(10437, CertificateCount(reply)));
              }});
}

int CSignMeConnector::GetSignCertificate(CRemoteSignInput* input, CRemoteSignResult* result) {
  TOL_TRACE_ENTER(logger, "CSignMeConnector::GetSignCertificate()");
  // The sign mode is sent as the caller gave it, without CheckedSignMode. The return value is held
  // in a variable only so that it can be logged.
  const int value = Run(input, result,
                        {CSignMeAction::GET_SIGNCERT, MODULE_SIGNATURE, 10457,
                         [input](CSignMeRequest& r) { r.SetSignmode(input->GetSignmode()); },
                         [this](CSignMeResponse& reply) {
                           Event(EVENT_INFO, MODULE_SIGNATURE, CMsg(10440));
                           Event(EVENT_INFO, MODULE_SIGNATURE, CFMsg(10437, CertificateCount(reply)));
                         }});
  LOG4CXX_DEBUG(logger, "leaving CSignMeConnector::GetSignCertificate: " << value);
  return value;
}

int CSignMeConnector::Sign(CRemoteSignInput* input, CRemoteSignResult* result) {
  TOL_TRACE_ENTER(logger, "CSignMeConnector::Sign");
  // Worked out before Run, so a null input has to be caught here. Both a pointer and a positive
  // length are needed: 32 hash bytes give SIGN_HASH, a pointer with length 0 gives SIGN_DOCU. The
  // choice also decides which replies validProcessResultType accepts, signature data for a hash
  // and a signed file for a document, with a process id allowed for both.
  const bool hash = input != nullptr && input->GetHashvalue() != nullptr && input->GetHashvalueLen() > 0;
  return Run(input, result,
             {hash ? CSignMeAction::SIGN_HASH : CSignMeAction::SIGN_DOCU, MODULE_SIGNATURE, 10450,
              [input](CSignMeRequest& r) {
                // Document and hash fields are filled for either action, so a SIGN_HASH request
                // also carries the document's name, path, data, reason and location.
                Document(r, input);
                r.SetSignmode(CheckedSignMode(input->GetSignmode()));
                Hash(r, input);
              },
              [this](CSignMeResponse&) { Event(EVENT_INFO, MODULE_SIGNATURE, CMsg(10430)); }});
}

int CSignMeConnector::CreateSignProcess(CRemoteSignInput* input, CRemoteSignResult* result) {
  TOL_TRACE_ENTER(logger, "CSignMeConnector::CreateSignProcess");
  // No process id is set, since this request opens the process; UpdateSignProcess later sends the
  // id from its own input. The sign mode goes out unchecked here.
  const int value = Run(input, result,
                        {CSignMeAction::CREATE_SIGN_PROCESS, MODULE_SIGNATURE, 10456,
                         [input](CSignMeRequest& r) {
                           r.SetSignmode(input->GetSignmode());
                           r.SetSignprocessmode(input->GetSignprocessmode());
                         },
                         [this](CSignMeResponse& reply) {
                           // The reply may be of type CERTINFOS or PROCESSID; one that brings no
                           // list is reported with a count of 0.
                           Event(EVENT_INFO, MODULE_SIGNATURE, CMsg(10439));
                           Event(EVENT_INFO, MODULE_SIGNATURE, CFMsg(10437, CertificateCount(reply)));
                         }});
  LOG4CXX_DEBUG(logger, "leaving CSignMeConnector::CreateSignProcess: " << value);
  return value;
}

int CSignMeConnector::UpdateSignProcess(CRemoteSignInput* input, CRemoteSignResult* result) {
  TOL_TRACE_ENTER(logger, "CSignMeConnector::UpdateSignProcess");
  // Unlike Sign, the action does not depend on whether a hash is present. The process id must be
  // in the input, as it names the process to update.
  return Run(input, result,
             {CSignMeAction::UPDATE_SIGN_PROCESS, MODULE_SIGNATURE, 10455,
              [input](CSignMeRequest& r) {
                r.SetSignprocessmode(input->GetSignprocessmode());
                r.SetSignprocessid(input->GetSignprocessid());
                Document(r, input);
                r.SetSignmode(CheckedSignMode(input->GetSignmode()));
                Hash(r, input);
              },
              [this](CSignMeResponse&) { Event(EVENT_INFO, MODULE_SIGNATURE, CMsg(10438)); }});
}

int CSignMeConnector::SendTAN(CRemoteSignInput* input, CRemoteSignResult* result) {
  TOL_TRACE_ENTER(logger, "CSignMeConnector::SendTAN");
  // Uses plain Session, not SessionWithApp: a marker in the salt is not turned into the app flag,
  // and no process mode is set.
  return Run(input, result,
             {CSignMeAction::SEND_TAN, MODULE_SIGNATURE, 10451,
              [input](CSignMeRequest& r) {
                r.SetSigntan(input->GetSigntan());
                r.SetSigntansalt(input->GetSigntansalt());
                Session(r, input);
              },
              [this](CSignMeResponse&) { Event(EVENT_INFO, MODULE_SIGNATURE, CMsg(10431)); }});
}

int CSignMeConnector::RequestTAN(CRemoteSignInput* input, CRemoteSignResult* result) {
  TOL_TRACE_ENTER(logger, "CSignMeConnector::RequestTAN");
  // Needs the session fields alone; as with SendTAN, only a PROCESSSTATE reply is accepted.
  return Run(input, result,
             {CSignMeAction::REQUEST_TAN, MODULE_SIGNATURE, 10452,
              [input](CSignMeRequest& r) { Session(r, input); },
              [this](CSignMeResponse&) { Event(EVENT_INFO, MODULE_SIGNATURE, CMsg(10432)); }});
}

int CSignMeConnector::GetProcessState(CRemoteSignInput* input, CRemoteSignResult* result) {
  TOL_TRACE_ENTER(logger, "CSignMeConnector::GetProcessState");
  // The same event is raised whether the reply holds a bare state or already the signature, so
  // callers must look at the result to tell them apart.
  return Run(input, result,
             {CSignMeAction::GET_STATE, MODULE_SIGNATURE, 10453,
              [input](CSignMeRequest& r) { SessionWithApp(r, input); },
              [this](CSignMeResponse&) { Event(EVENT_INFO, MODULE_SIGNATURE, CMsg(10433)); }});
}

int CSignMeConnector::GetSignedData(CRemoteSignInput* input, CRemoteSignResult* result) {
  TOL_TRACE_ENTER(logger, "CSignMeConnector::GetSignedData");
  // Fills the request exactly as GetProcessState does. The difference lies in the action, for
  // which a reply with a bare state is refused.
  return Run(input, result,
             {CSignMeAction::GET_SIGNEDDATA, MODULE_SIGNATURE, 10454,
              [input](CSignMeRequest& r) { SessionWithApp(r, input); },
              [this](CSignMeResponse&) { Event(EVENT_INFO, MODULE_SIGNATURE, CMsg(10434)); }});
}
