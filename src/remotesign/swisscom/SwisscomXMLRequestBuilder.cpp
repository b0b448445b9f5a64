/*
 * Turns a Swisscom request record into XML text. BuildRequest narrows the interface pointer, and
 * doBuildRequest writes the document with a writer that lives only for that call. Phone data and
 * hash are nested groups inside the root; the remaining values sit directly under it.
 */
#include "remotesign/swisscom/SwisscomXMLRequestBuilder.h"

#include "ostrelapi/core/CXMLWriter.h"
#include "remotesign/swisscom/SwisscomCodes.h"
#include "remotesign/swisscom/SwisscomRequest.h"
#include "util/Logging.h"

log4cxx::LoggerPtr CSwisscomXMLRequestBuilder::logger = Tollomar::GetClassLogger("CSwisscomXMLRequestBuilder");

CSwisscomXMLRequestBuilder::CSwisscomXMLRequestBuilder() {
  TOL_TRACE_ENTER(logger, "CSwisscomXMLRequestBuilder::ctor");
}

CSwisscomXMLRequestBuilder::~CSwisscomXMLRequestBuilder() {
  TOL_TRACE_ENTER(logger, "CSwisscomXMLRequestBuilder::dtor");
}

void CSwisscomXMLRequestBuilder::Initialize(TollomarCore*) {
  TOL_TRACE_ENTER(logger, "CSwisscomXMLRequestBuilder::Initialize");
}

wxString CSwisscomXMLRequestBuilder::BuildRequest(IRemoteSignRequest* request) {
  // A request of another dialect becomes null in the cast and so takes the same early return as a
  // null pointer.
  return doBuildRequest(dynamic_cast<CSwisscomRequest*>(request));
}

wxString CSwisscomXMLRequestBuilder::doBuildRequest(CSwisscomRequest* request) {
  TOL_TRACE_ENTER(logger, "CSwisscomXMLRequestBuilder::doBuildRequest");
  if (request == nullptr) return wxString();
  ostrelapi::core::CXMLWriter writer("");
  writer.addOpenTag("swisscomrequest", "");
  // UNDEFINED is written as "?", whereas a code outside the table, such as 7, leaves the element
  // empty; neither stops the document from being built.
  writer.addStrTag("action", CSwisscomAction::encode(request->GetAction()));
  writer.addStrTag("requestid", request->GetRequestid());
  writer.addStrTag("claimedidentity", request->GetClaimedidentity());
  writer.addStrTag("distinguishedname", request->GetDistinguishedname());
  writer.addStrTag("signprocessid", request->GetSignprocessid());
  // The phone group is written even when the request has no phone data, so its presence says
  // nothing about whether mobile ID is in use.
  writer.addOpenTag("phone", "");
  writer.addStrTag("msisdn", request->GetPhoneMsisdn());
  writer.addStrTag("message", request->GetPhoneMessage());
  writer.addStrTag("language", request->GetPhoneLanguage());
  writer.addStrTag("serialnumber", request->GetPhoneSerialnumber());
  writer.addCloseTag("phone");
  writer.addOpenTag("hash", "");
  writer.addB64Tag("value", request->getHashvalue(), request->getHashvalueLen());
  writer.addStrTag("algo", request->GetHashalgo());
  writer.addCloseTag("hash");
  writer.addStrTag("tasktoken", request->GetTaskToken());
  writer.addCloseTag("swisscomrequest");
  // The text is taken only after the root is closed; taken earlier, it would lack the end tag.
  return writer.getXML();
}
