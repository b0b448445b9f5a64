/*
 * Turns a sign-me request record into XML text in one pass from top to bottom. BuildRequest
 * narrows the interface pointer and hands over to doBuildRequest, which builds the document in a
 * local writer, so two calls share nothing but the logger. Login, hash and document form nested
 * groups inside the root, and their tags are opened and closed by hand.
 */
#include "remotesign/signme/SignMeXMLRequestBuilder.h"

#include "ostrelapi/core/CXMLWriter.h"
#include "remotesign/RemoteSignProcessMode.h"
#include "remotesign/signme/SignMeAction.h"
#include "remotesign/signme/SignMeCodes.h"
#include "remotesign/signme/SignMeRequest.h"
#include "util/Logging.h"

log4cxx::LoggerPtr CSignMeXMLRequestBuilder::logger = Tollomar::GetClassLogger("CSignMeXMLRequestBuilder");

CSignMeXMLRequestBuilder::CSignMeXMLRequestBuilder() {
  TOL_TRACE_ENTER(logger, "CSignMeXMLRequestBuilder::ctor");
}

CSignMeXMLRequestBuilder::~CSignMeXMLRequestBuilder() {
  TOL_TRACE_ENTER(logger, "CSignMeXMLRequestBuilder::dtor");
}

void CSignMeXMLRequestBuilder::Initialize(TollomarCore*) {
  TOL_TRACE_ENTER(logger, "CSignMeXMLRequestBuilder::Initialize");
}

wxString CSignMeXMLRequestBuilder::BuildRequest(IRemoteSignRequest* request) {
  // The cast yields null for another kind of request, and doBuildRequest answers null with an
  // empty text, so one check covers both cases.
  return doBuildRequest(dynamic_cast<CSignMeRequest*>(request));
}

wxString CSignMeXMLRequestBuilder::doBuildRequest(CSignMeRequest* request) {
  TOL_TRACE_ENTER(logger, "CSignMeXMLRequestBuilder::doBuildRequest");
  if (request == nullptr) return wxString();
  ostrelapi::core::CXMLWriter writer("");
  writer.addOpenTag("signmerequest", "");
  // Codes pass through their tables here, so the document carries words and the record keeps
  // numbers.
  writer.addStrTag("action", CSignMeAction::encode(request->GetAction()));
  writer.addStrTag("signmode", CSignMeSignMode::encode(request->GetSignmode()));
  writer.addStrTag("signtan", request->GetSigntan());
  writer.addStrTag("signtansalt", request->GetSigntansalt());
  writer.addStrTag("signcerti", request->GetSigncertid());
  writer.addStrTag("signprocessid", request->GetSignprocessid());
  writer.addStrTag("signprocessmode", CRemoteSignProcessMode::encode(request->GetSignprocessmode()));
  writer.addStrTag("usersessionsalt", request->GetUsersessionsalt());
  writer.addStrTag("usersessioncontent", request->GetUsersessioncontent());
  writer.addBoolTag("use2faapp", request->IsUse2FAApp());
  // A tag added between this opening and its closing call lands inside the group; moving one
  // across that border changes the document's structure.
  writer.addOpenTag("login", "");
  writer.addStrTag("username", request->GetUsername());
  writer.addStrTag("useremail", request->GetUseremail());
  // Depending on the branch AssignLogin took, this is the plain password or the stored password
  // data. The finished text is therefore as secret as the record and must not be logged.
  writer.addStrTag("pwdata", request->GetPassworddata());
  writer.addStrTag("pwsalt", request->GetPasswordsalt());
  writer.addCloseTag("login");
  writer.addOpenTag("hash", "");
  // Pointer and length are read from the same record and must describe the same buffer.
  writer.addB64Tag("value", request->getHashvalue(), request->getHashvalueLen());
  writer.addStrTag("algo", request->GetHashalgo());
  writer.addCloseTag("hash");
  writer.addOpenTag("document", "");
  writer.addStrTag("name", request->GetDocumentname());
  writer.addB64Tag("data", request->GetDocumentdata(), request->GetDocumentdataLen());
  writer.addStrTag("path", request->GetDocumentpath());
  writer.addStrTag("reason", request->GetDocumentreason());
  writer.addStrTag("location", request->GetDocumentlocation());
  writer.addCloseTag("document");
  writer.addStrTag("tasktoken", request->GetTaskToken());
  writer.addCloseTag("signmerequest");
  return writer.getXML();
}
