#include "remotesign/swisscom/SwisscomXMLResponseParser.h"

#include <wx/stream.h>

#include "remotesign/RemoteSignProcessState.h"
#include "remotesign/ReplyReading.h"
#include "remotesign/swisscom/SwisscomCertInfo.h"
#include "remotesign/swisscom/SwisscomCodes.h"
#include "remotesign/swisscom/SwisscomResponse.h"
#include "util/Logging.h"

using namespace Tollomar::RemoteSign;

log4cxx::LoggerPtr CSwisscomXMLResponseParser::logger = Tollomar::GetClassLogger("CSwisscomXMLResponseParser");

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
  NODE_SIGNCERT = 9,
  NODE_TSCERT = 10,
  NODE_OCSPCERT = 11,
  NODE_INFORMATION = 12,
  NODE_INFORMATION_DATA = 13,
  NODE_CERTIFICATES = 14,
  NODE_CERTIFICATE = 15,
  NODE_CERTID = 16,  // the certificate fields, 16 to 33 (ReplyReading.h)
  NODE_SIGNPROCESSID = 34,
  NODE_SIGNPROCESSSTATE = 35,
  NODE_SIGNPROCESSURL = 36,
  NODE_USERSESSIONSALT = 37,
  NODE_USERSESSIONCONTENT = 38,
  NODE_APTRANSID = 39,
  NODE_SERIALNUMBER = 40,
  NODE_ERRORMINOR = 41,
  NODE_RESERVEDSIZE = 42,
  NODE_SYNCHRONREQUEST = 43,
  NODE_ONDEMANDCERT = 44,
  NODE_STATICCERTINFO = 45,
  NODE_SCI_SUBJECT = 46,
  NODE_SCI_SUBJECT_CO = 47,
  NODE_SCI_SUBJECT_EMAIL = 48,
  NODE_SIGNINGTIMEOFFSET = 49,
  NODE_COUNT = 50
};

const char* const kNodeNames[] = {
    "",        "Swisscomresponse", "success",     "errorcode",   "errormsg", "resulttype", "signature",
    "signdata", "",               "signcert",    "tscert",      "ocspcert", "information", "data",
    "certificates", "certificate"};
const char* const kRootValues[] = {"signprocessid", "signprocessstate", "signprocessurl", "usersessionsalt",
                                   "usersessioncontent", "aptransid", "serialnumber", "errorminor",
                                   "reservedsigncontentsize", "synchronrequest", "ondemandcertificate",
                                   "staticcertinfo", "sci_subject", "sci_subject_co", "sci_subject_email",
                                   "signingtimeoffset"};

const char* NameOf(int id) {
  if (id < NODE_CERTID) return kNodeNames[id];
  if (id < NODE_SIGNPROCESSID) return CertFieldName(id - NODE_CERTID);
  return kRootValues[id - NODE_SIGNPROCESSID];
}

// The ids of an element's direct children, each looked up from `first`.
template <typename Visit>
void EachChild(ReplyNode node, int first, Visit visit) {
  EachElement(
      node, [first](const wxString& name) { return CSwisscomXMLResponseParser::GetNodeID(name, first); }, visit);
}

}  // namespace

CSwisscomXMLResponseParser::CSwisscomXMLResponseParser() {
  LOG4CXX_DEBUG(logger, "CSwisscomXMLResponseParser initialized");
}

CSwisscomXMLResponseParser::~CSwisscomXMLResponseParser() {
  LOG4CXX_DEBUG(logger, "CSwisscomXMLResponseParser destroyed");
}

bool CSwisscomXMLResponseParser::doParseResponse(const std::string& bytes, CSwisscomResponse* reply) {
  TOL_TRACE_ENTER(logger, "CSwisscomXMLResponseParser::doParseResponse");
  if (reply == nullptr) return false;
  ReplyDocument document = NewReplyDocument();
  const ReplyNode root = LoadRoot(bytes, &document, GetNodeName(NODE_ROOT));
  if (!root) return false;
  EachChild(root, 0, [&](ReplyNode child, int id) { ProcessNode(child, id, reply); });
  return CheckResponse(reply);
}

bool CSwisscomXMLResponseParser::CheckResponse(CSwisscomResponse* reply) {
  const bool ok = reply != nullptr;
  LOG4CXX_DEBUG(logger, "leaving CSwisscomXMLResponseParser::CheckResponse: " << ok);
  return ok;
}

wxString CSwisscomXMLResponseParser::GetNodeName(int id) {
  if (id <= NODE_NONE || id >= NODE_COUNT) return wxString();
  return wxString::FromAscii(NameOf(id));
}

int CSwisscomXMLResponseParser::GetNodeID(wxString name, int first) {
  if (name.empty()) return NODE_NONE;
  for (int id = first >= 0 && first < NODE_COUNT ? first : 0; id < NODE_COUNT; ++id) {
    const char* known = NameOf(id);
    if (*known != '\0' && name.CmpNoCase(known) == 0) return id;
  }
  return NODE_NONE;
}

void CSwisscomXMLResponseParser::ProcessNode(ReplyNode node, int id, CSwisscomResponse* reply) {
  if (!node || reply == nullptr) return;
  const wxString text = ElementText(node);
  long number = 0;
  switch (id) {
    case NODE_SUCCESS: reply->SetSuccess(Flag(text)); break;
    case NODE_ERRORCODE: reply->SetErrorcode(LeadingInteger(text)); break;
    case NODE_ERRORMSG: reply->SetErrormessage(text); break;
    case NODE_RESULTTYPE: reply->SetResulttype(CSwisscomResultType::decode(text)); break;
    case NODE_SIGNATURE: ProcessSignature(node, reply); break;
    case NODE_INFORMATION: ProcessInformation(node, reply); break;
    case NODE_CERTIFICATES: ProcessCertificates(node, reply); break;
    case NODE_SIGNPROCESSID: reply->SetSignProcessID(text); break;
    case NODE_SIGNPROCESSSTATE: reply->SetSignProcessState(CRemoteSignProcessState::decode(text)); break;
    case NODE_SIGNPROCESSURL: reply->SetSignProcessURL(text); break;
    case NODE_USERSESSIONSALT: reply->SetUserSessionSalt(text); break;
    case NODE_USERSESSIONCONTENT: reply->SetUserSessionContent(text); break;
    case NODE_APTRANSID: reply->SetAPTransid(text); break;
    case NODE_SERIALNUMBER: reply->SetSerialnumber(text); break;
    case NODE_ERRORMINOR: reply->SetMinorerror(text); break;
    case NODE_RESERVEDSIZE:
      if (StrictNumber(text, &number)) reply->SetReservedSignContentSize(static_cast<unsigned int>(number));
      break;
    case NODE_SYNCHRONREQUEST: reply->SetSynchronRequest(Flag(text)); break;
    case NODE_ONDEMANDCERT: reply->SetOndemandCertificate(Flag(text)); break;
    case NODE_STATICCERTINFO: ProcessStaticCertInfos(node, reply); break;
    case NODE_SIGNINGTIMEOFFSET:
      if (StrictNumber(text, &number)) reply->SetSigningTimeOffsetSeconds(static_cast<int>(number));
      break;
    default: break;  // elements that belong inside another
  }
}

void CSwisscomXMLResponseParser::ProcessSignature(ReplyNode node, CSwisscomResponse* reply) {
  EachChild(node, 0, [&](ReplyNode child, int id) {
    if (id == NODE_SIGNDATA) {
      DecodeInto(child, [reply](unsigned char* b, int n) { reply->SetSigndata(b, n); });
    } else if (id == NODE_SIGNCERT || id == NODE_TSCERT || id == NODE_OCSPCERT) {
      const SignatureCertificate which = id == NODE_SIGNCERT ? SIGNER_CERT : id == NODE_TSCERT ? TIMESTAMP_CERT : OCSP_CERT;
      ReadSignatureCertificate<CSwisscomCertInfo>(reply, which,
                                                  [&](CSwisscomCertInfo* d) { ProcessCert(child, reply, d); });
    }
  });
}

void CSwisscomXMLResponseParser::ProcessInformation(ReplyNode node, CSwisscomResponse* reply) {
  EachChild(node, 0, [&](ReplyNode child, int id) {
    if (id == NODE_INFORMATION_DATA) reply->SetInformation(ElementText(child));
  });
}

void CSwisscomXMLResponseParser::ProcessCertificates(ReplyNode node, CSwisscomResponse* reply) {
  if (reply->GetCertificates() == nullptr) reply->SetCertificates(new wxList());
  EachChild(node, 0, [&](ReplyNode child, int id) {
    if (id == NODE_CERTIFICATE)
      AppendCertificate<CSwisscomCertInfo>(reply, [&](CSwisscomCertInfo* d) { ProcessCert(child, reply, d); });
  });
}

void CSwisscomXMLResponseParser::ProcessStaticCertInfos(ReplyNode node, CSwisscomResponse* reply) {
  // Only the names from "staticcertinfo" on are known here.
  EachChild(node, NODE_STATICCERTINFO, [&](ReplyNode child, int id) {
    const wxString text = ElementText(child);
    if (id == NODE_SCI_SUBJECT)
      reply->SetStatiCertSubjectName(text);
    else if (id == NODE_SCI_SUBJECT_CO)
      reply->SetStatiCertSubjectCountry(text);
    else if (id == NODE_SCI_SUBJECT_EMAIL)
      reply->SetStatiCertSubjectEmail(text);
  });
}

void CSwisscomXMLResponseParser::ProcessCert(ReplyNode node, CSwisscomResponse* reply,
                                             CSwisscomCertInfo* description) {
  if (!node || reply == nullptr || description == nullptr) return;
  EachChild(node, 0, [&](ReplyNode child, int id) {
    if (id >= NODE_CERTID && id < NODE_CERTID + kCertFieldCount)
      ReadCertField(id - NODE_CERTID, child, description, CSwisscomCertType::decode);
  });
}
