// The Swisscom connector's frame: set-up, the queries, the judging of a
// reply and its copy into the result, the settings every request carries,
// and the locally described signer certificate.
#include "remotesign/SwisscomConnector.h"

#include <wx/datetime.h>

#include <memory>

#include "config/entities/FileSignSettings.h"
#include "config/entities/SwisscomSignSettings.h"
#include "core/CFMsg.h"
#include "logging/ILogTarget.h"
#include "remotesign/RemoteSignAction.h"
#include "remotesign/RemoteSignInput.h"
#include "remotesign/RemoteSignResult.h"
#include "remotesign/swisscom/SwisscomCertInfo.h"
#include "remotesign/swisscom/SwisscomCodes.h"
#include "remotesign/swisscom/SwisscomRequest.h"
#include "remotesign/swisscom/SwisscomResponse.h"
#include "remotesign/swisscom/SwisscomXMLRequestBuilder.h"
#include "remotesign/swisscom/SwisscomXMLResponseParser.h"
#include "util/Logging.h"

using Tollomar::Configuration::CSwisscomSignSettings;

log4cxx::LoggerPtr CSwisscomConnector::logger = Tollomar::GetClassLogger("CSwisscomConnector");

namespace {

const CSwisscomSignSettings* SettingsOf(CRemoteSignInput* input) {
  if (input == nullptr || input->GetSignSettings() == nullptr) return nullptr;
  return input->GetSignSettings()->getSwisscomSettings();
}

}  // namespace

CSwisscomConnector::CSwisscomConnector() : CDialectConnectorOf(10470, 10471) {
  TOL_TRACE_ENTER(logger, "CSwisscomConnector::ctor");
}

CSwisscomConnector::~CSwisscomConnector() { TOL_TRACE_ENTER(logger, "CSwisscomConnector::dtor"); }

int CSwisscomConnector::Initialize(TollomarCore* core) {
  TOL_TRACE_ENTER(logger, "CSwisscomConnector::Initialize");
  return CDialectConnector::Initialize(core);
}

bool CSwisscomConnector::NeedsSignSettings(int action) {
  TOL_TRACE_ENTER(logger, "CSwisscomConnector::NeedsSignSettings");
  const bool needs = action == CRemoteSignAction::SIGN || action == CRemoteSignAction::GET_CERTS ||
                     action == CRemoteSignAction::GET_STATE || action == CRemoteSignAction::GET_SIGNEDDATA ||
                     action == CRemoteSignAction::GET_SIGNCERT;
  LOG4CXX_DEBUG(logger, "leaving CSwisscomConnector::NeedsSignSettings: " << needs);
  return needs;
}

uint32_t CSwisscomConnector::GetReservedSignContentSize() {
  LOG4CXX_DEBUG(logger, "leaving CSwisscomConnector::GetReservedSignContentSize: 0");
  return 0;
}

bool CSwisscomConnector::NeedsTANTransmition() {
  LOG4CXX_DEBUG(logger, "leaving CSwisscomConnector::NeedsTANTransmition: 0");
  return false;
}

bool CSwisscomConnector::CheckSignatureSigningTime() {
  LOG4CXX_DEBUG(logger, "leaving CSwisscomConnector::CheckSignatureSigningTime: 1");
  return true;
}

IRemoteSignRequestBuilder* CSwisscomConnector::createRequestBuilder() {
  TOL_TRACE_ENTER(logger, "CSwisscomConnector::createRequestBuilder");
  return new CSwisscomXMLRequestBuilder();
}

IRemoteSignResponseParser* CSwisscomConnector::createResponseParser() {
  TOL_TRACE_ENTER(logger, "CSwisscomConnector::createResponseParser");
  return new CSwisscomXMLResponseParser();
}

bool CSwisscomConnector::assignSettigs(CSwisscomRequest* request, CRemoteSignInput* input) {
  const CSwisscomSignSettings* settings = SettingsOf(input);
  if (request == nullptr || settings == nullptr) return false;
  request->SetClaimedidentity(settings->getClaimedidentity());
  request->SetDistinguishedname(settings->getDistinguishedname());
  request->SetPhoneMsisdn(settings->getPhoneMsisdn());
  request->SetPhoneMessage(settings->getPhoneMessage());
  request->SetPhoneLanguage(settings->getPhoneLanguage());
  request->SetPhoneSerialnumber(settings->getPhoneSerialnumber());
  return true;
}

// --- Hooks of the transport ----------------------------------------------------------------

bool CSwisscomConnector::doCheckRequest(CSwisscomRequest*, CSwisscomResponse*) {
  LOG4CXX_DEBUG(logger, "leaving CSwisscomConnector::checkRequest: 1");
  return true;
}

// --- The reply into the result ---------------------------------------------------------------

bool CSwisscomConnector::validProcessResultType(int action, int resultType) {
  switch (action) {
    case CSwisscomAction::VERSION:
      return resultType == CSwisscomResultType::VERSION;
    case CSwisscomAction::SIGN_HASH:
      return resultType == CSwisscomResultType::SIGNDATA || resultType == CSwisscomResultType::PROCESSSTATE ||
             resultType == CSwisscomResultType::PROCESSID;
    case CSwisscomAction::GET_STATE:
    case CSwisscomAction::GET_SIGNEDDATA:
      return resultType == CSwisscomResultType::SIGNDATA || resultType == CSwisscomResultType::PROCESSSTATE;
    case ANSWER_SIGNCERT:
    case ANSWER_CERTIFICATES:
      return resultType == CSwisscomResultType::NONE;
    default:
      return false;
  }
}

void CSwisscomConnector::processResponse(IRemoteSignResponse* reply, CRemoteSignResult* result, int requestResult,
                                         int action) {
  TOL_TRACE_ENTER(logger, "CSwisscomConnector::processResponse");
  doProcessResponse(dynamic_cast<CSwisscomResponse*>(reply), result, requestResult, action);
}

void CSwisscomConnector::doProcessResponse(CSwisscomResponse* reply, CRemoteSignResult* result, int requestResult,
                                           int action) {
  const bool accepted = TakeReply(reply, result, requestResult, action);
  if (reply != nullptr && result != nullptr && !reply->GetMinorerror().empty())
    result->SetErrormessage(wxString::Format("%s @ %s", reply->GetErrormessage(), reply->GetMinorerror()));
  if (accepted) result->SetSynchronRequest(reply->IsSynchronRequest());
}

bool CSwisscomConnector::buildSignCert(CSwisscomResponse* reply, CRemoteSignInput* input, int offset) {
  if (reply == nullptr || input == nullptr) return false;
  std::unique_ptr<CSwisscomCertInfo> description(new CSwisscomCertInfo());
  description->SetCertType(CSwisscomCertType::BASE);
  description->SetSerialnum("1");
  description->SetSigningTimeOffsetSeconds(offset);
  const wxTimeSpan day = wxTimeSpan::Hours(24);
  description->SetValidfrom(wxDateTime(wxDateTime::GetTimeNow()) - day);
  description->SetValidto(wxDateTime(wxDateTime::GetTimeNow()) + day);
  description->SetIssuer("swisscom");
  description->SetIssuerCountry("ch");
  reply->SetResulttype(CSwisscomResultType::NONE);
  // The subject is only ever one somebody named: the document's settings,
  // or a static certificate the service reported. Otherwise it stays empty.
  if (const CSwisscomSignSettings* settings = SettingsOf(input)) {
    description->SetSubject(settings->getCommonname());
    description->SetSubjectCountry(settings->getCountry());
  } else if (!reply->IsOndemandCertificate() && !reply->GetStatiCertSubjectName().empty()) {
    description->SetSubject(reply->GetStatiCertSubjectName());
    description->SetSubjectCountry(reply->GetStatiCertSubjectCountry());
    description->SetSubjectEmail(reply->GetStatiCertSubjectEmail());
  }
  reply->SetSignerCertificate(description.get());
  wxList* list = new wxList();
  list->Append(description.release());
  reply->SetCertificates(list);
  reply->SetResulttype(CSwisscomResultType::NONE);
  reply->SetErrorcode(0);
  reply->SetSuccess(true);
  return true;
}

// --- What every request carries, and the local answers ---------------------------------------

void CSwisscomConnector::Complete(CSwisscomRequest& request, CRemoteSignInput* input) {
  assignSettigs(&request, input);
}

int CSwisscomConnector::ConcludeLocal(CSwisscomResponse& reply, CRemoteSignResult* result, int outcome,
                                      int answer) {
  processResponse(&reply, result, outcome, answer);
  return Judge(outcome, reply, answer, MODULE_SIGNATURE_SESSION, [&] {
    const int count =
        reply.GetCertificates() != nullptr ? static_cast<int>(reply.GetCertificates()->GetCount()) : 0;
    Event(EVENT_INFO, MODULE_SIGNATURE_SESSION, CMsg(10480));
    Event(EVENT_INFO, MODULE_SIGNATURE_SESSION, CFMsg(10481, count));
  });
}
