#include "remotesign/signme/SignMeXMLResponseParser.h"

#include <wx/stream.h>

#include <memory>

#include "remotesign/RemoteSignProcessState.h"
#include "remotesign/ReplyReading.h"
#include "remotesign/signme/SignMeCertInfo.h"
#include "remotesign/signme/SignMeCodes.h"
#include "remotesign/signme/SignMeResponse.h"
#include "util/Logging.h"

using namespace Tollomar::RemoteSign;

log4cxx::LoggerPtr CSignMeXMLResponseParser::logger = Tollomar::GetClassLogger("CSignMeXMLResponseParser");

namespace {

enum NodeId {
  NODE_NONE = 0,
  NODE_ROOT = 1,
  NODE_SUCCESS = 2,
  NODE_ERRORCODE = 3,
  NODE_ERRORMSG = 4,
  NODE_RESULTTYPE = 5,
  NODE_SIGNATURE = 6,
  NODE_SIGNDATA = 7,
  NODE_SIGNFILE = 8,
  NODE_SIGNCERT = 9,
  NODE_TSCERT = 10,
  NODE_OCSPCERT = 11,
  NODE_INFORMATION = 12,
  NODE_INFORMATION_DATA = 13,
  NODE_CERTIFICATES = 14,
  NODE_CERTIFICATE = 15,
  NODE_CERTID = 16,
  NODE_X509CRLDATA = 33,
  NODE_SIGNPROCESSID = 34,
  NODE_SIGNPROCESSSTATE = 35,
  NODE_SIGNPROCESSURL = 36,
  NODE_USERSESSIONSALT = 37,
  NODE_USERSESSIONCONTENT = 38,
  NODE_RESERVEDSIZE = 39,
  NODE_USE2FAAPP = 40,
  NODE_COUNT = 41
};

const char* const kNodeNames[NODE_COUNT] = {"",
                                            "signmeresponse",
                                            "success",
                                            "errorcode",
                                            "errormsg",
                                            "resulttype",
                                            "signature",
                                            "signdata",
                                            "signfile",
                                            "signcert",
                                            "tscert",
                                            "ocspcert",
                                            "information",
                                            "data",
                                            "certificates",
                                            "certificate",
                                            "certid",
                                            "certtype",
                                            "serialnum",
                                            "subject",
                                            "issuer",
                                            "validfrom",
                                            "validto",
                                            "subject_co",
                                            "subject_o",
                                            "subject_email",
                                            "issuer_co",
                                            "issuer_o",
                                            "issuer_email",
                                            "usage",
                                            "fingerprint_sha1",
                                            "rawdata",
                                            "ocsprespdata",
                                            "x509crldata",
                                            "signprocessid",
                                            "signprocessstate",
                                            "signprocessurl",
                                            "usersessionsalt",
                                            "usersessioncontent",
                                            "reservedsigncontentsize",
                                            "use2faapp"};

}  // namespace

CSignMeXMLResponseParser::CSignMeXMLResponseParser() {
  LOG4CXX_DEBUG(logger, "CSignMeXMLResponseParser initialized");
}

CSignMeXMLResponseParser::~CSignMeXMLResponseParser() {
  LOG4CXX_DEBUG(logger, "CSignMeXMLResponseParser destroyed");
}

bool CSignMeXMLResponseParser::doParseResponse(const std::string& bytes, CSignMeResponse* reply) {
  TOL_TRACE_ENTER(logger, "CSignMeXMLResponseParser::doParseResponse");
  if (reply == nullptr) return false;
  ReplyDocument document = NewReplyDocument();
  const ReplyNode root = LoadRoot(bytes, &document, GetNodeName(NODE_ROOT));
  if (!root) return false;
  EachElement(root, GetNodeID, [&](ReplyNode child, int id) { ProcessNode(child, id, reply); });
  return CheckResponse(reply);
}

bool CSignMeXMLResponseParser::CheckResponse(CSignMeResponse* reply) {
  const bool ok = reply != nullptr;
  LOG4CXX_DEBUG(logger, "leaving CSignMeXMLResponseParser::CheckResponse: " << ok);
  return ok;
}

wxString CSignMeXMLResponseParser::GetNodeName(int id) {
  if (id < 0 || id >= NODE_COUNT) return wxString();
  return wxString::FromAscii(kNodeNames[id]);
}

int CSignMeXMLResponseParser::GetNodeID(wxString name) {
  if (name.empty()) return NODE_NONE;
  for (int id = NODE_ROOT; id < NODE_COUNT; ++id)
    if (name.CmpNoCase(kNodeNames[id]) == 0) return id;
  return NODE_NONE;
}

void CSignMeXMLResponseParser::ProcessNode(ReplyNode node, int id, CSignMeResponse* reply) {
  if (!node || reply == nullptr) return;
  const wxString text = ElementText(node);
  switch (id) {
    case NODE_SUCCESS:
      reply->SetSuccess(Flag(text));
      break;
    case NODE_ERRORCODE:
      reply->SetErrorcode(LeadingInteger(text));
      break;
    case NODE_ERRORMSG:
      reply->SetErrormessage(text);
      break;
    case NODE_RESULTTYPE:
      reply->SetResulttype(CSignMeResultType::decode(text));
      break;
    case NODE_SIGNATURE:
      ProcessSignature(node, reply);
      break;
    case NODE_INFORMATION:
      ProcessInformation(node, reply);
      break;
    case NODE_CERTIFICATES:
      ProcessCertificates(node, reply);
      break;
    case NODE_SIGNPROCESSID:
      reply->SetSignProcessID(text);
      break;
    case NODE_SIGNPROCESSSTATE:
      reply->SetSignProcessState(CRemoteSignProcessState::decode(text));
      break;
    case NODE_SIGNPROCESSURL:
      reply->SetSignProcessURL(text);
      break;
    case NODE_USERSESSIONSALT:
      reply->SetUserSessionSalt(text);
      break;
    case NODE_USERSESSIONCONTENT:
      reply->SetUserSessionContent(text);
      break;
    case NODE_RESERVEDSIZE: {
      long value = 0;
      if (StrictNumber(text, &value)) reply->SetReservedSignContentSize(static_cast<uint32_t>(value));
      break;
    }
    case NODE_USE2FAAPP:
      reply->SetUse2FAApp(Flag(text));
      break;
    default:
      break;  // elements that belong inside another
  }
}

void CSignMeXMLResponseParser::ProcessSignature(ReplyNode node, CSignMeResponse* reply) {
  EachElement(node, GetNodeID, [&](ReplyNode child, int id) {
    if (id == NODE_SIGNDATA) {
      DecodeInto(child, [reply](unsigned char* b, int n) { reply->SetSigndata(b, n); });
    } else if (id == NODE_SIGNFILE) {
      reply->SetSignfile(ElementText(child));
    } else if (id == NODE_SIGNCERT || id == NODE_TSCERT || id == NODE_OCSPCERT) {
      const SignatureCertificate which = id == NODE_SIGNCERT ? SIGNER_CERT : id == NODE_TSCERT ? TIMESTAMP_CERT : OCSP_CERT;
      ReadSignatureCertificate<CSignMeCertInfo>(reply, which,
                                                [&](CSignMeCertInfo* d) { ProcessCert(child, reply, d); });
    }
  });
}

void CSignMeXMLResponseParser::ProcessInformation(ReplyNode node, CSignMeResponse* reply) {
  EachElement(node, GetNodeID, [&](ReplyNode child, int id) {
    if (id == NODE_INFORMATION_DATA) reply->SetInformation(ElementText(child));
  });
}

void CSignMeXMLResponseParser::ProcessCertificates(ReplyNode node, CSignMeResponse* reply) {
  if (reply->GetCertificates() == nullptr) reply->SetCertificates(new wxList());
  EachElement(node, GetNodeID, [&](ReplyNode child, int id) {
    if (id == NODE_CERTIFICATE)
      AppendCertificate<CSignMeCertInfo>(reply, [&](CSignMeCertInfo* d) { ProcessCert(child, reply, d); });
  });
}

void CSignMeXMLResponseParser::ProcessCert(ReplyNode node, CSignMeResponse* reply,
                                           CSignMeCertInfo* description) {
  if (!node || reply == nullptr || description == nullptr) return;
  EachElement(node, GetNodeID, [&](ReplyNode child, int id) {
    if (id >= NODE_CERTID && id <= NODE_X509CRLDATA)
      ReadCertField(id - NODE_CERTID, child, description, CSignMeCertType::decode);
  });
}
