/*
 * Supplies the Swisscom part of reply reading. The base class walks the document and passes
 * elements it leaves to the dialect to ProcessDialectNode, which picks a setter by id. The static
 * certificate's values lie one level deeper and get their own walk in ProcessStaticCertInfos. Both
 * write into the caller's reply, and a value whose element is absent keeps its default.
 */
#include "remotesign/swisscom/SwisscomXMLResponseParser.h"

#include <climits>
#include <iterator>

#include "remotesign/ReplyReading.h"
#include "remotesign/swisscom/SwisscomCodes.h"
#include "util/Logging.h"

using namespace Tollomar::RemoteSign;

log4cxx::LoggerPtr CSwisscomXMLResponseParser::logger = Tollomar::GetClassLogger("CSwisscomXMLResponseParser");

namespace {

// Ids are 39 plus the index in kOwnNames: "errorminor" at index 2 is 41, "sci_subject_email" at
// index 9 is 48. Names and ids must change together, and "staticcertinfo" must stay ahead of the
// sci names, because the nested search starts at its id.
enum NodeId {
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
  NODE_SIGNINGTIMEOFFSET = 49
};

const char* const kOwnNames[] = {"aptransid",         "serialnumber",   "errorminor",  "reservedsigncontentsize",
                                 "synchronrequest",   "ondemandcertificate", "staticcertinfo", "sci_subject",
                                 "sci_subject_co",    "sci_subject_email",   "signingtimeoffset"};
// The null takes the place where the sign-me parser names its signature file element; this dialect
// has none.
const DialectNodes kNodes{"Swisscomresponse", nullptr, kOwnNames, static_cast<int>(std::size(kOwnNames))};

}  // namespace

CSwisscomXMLResponseParser::CSwisscomXMLResponseParser()
    : CDialectReplyParser(kNodes, CSwisscomResultType::decode, CSwisscomCertType::decode) {
  LOG4CXX_DEBUG(logger, "CSwisscomXMLResponseParser initialized");
}

CSwisscomXMLResponseParser::~CSwisscomXMLResponseParser() {
  LOG4CXX_DEBUG(logger, "CSwisscomXMLResponseParser destroyed");
}

wxString CSwisscomXMLResponseParser::GetNodeName(int id) { return wxString::FromAscii(kNodes.Name(id)); }

// Passing a later start hides the names before it, which lets the nested walk accept only its own
// part of the table.
int CSwisscomXMLResponseParser::GetNodeID(wxString name, int first) { return kNodes.Find(name, first); }

void CSwisscomXMLResponseParser::ProcessDialectNode(ReplyNode node, int id, const wxString& text,
                                                    CSwisscomResponse* reply) {
  long long number = 0;
  switch (id) {
    case NODE_APTRANSID: reply->SetAPTransid(text); break;
    case NODE_SERIALNUMBER: reply->SetSerialnumber(text); break;
    case NODE_ERRORMINOR: reply->SetMinorerror(text); break;
    case NODE_RESERVEDSIZE:
      ReadReservedSize(text, reply);
      break;
    case NODE_SYNCHRONREQUEST: reply->SetSynchronRequest(Flag(text)); break;
    case NODE_ONDEMANDCERT: reply->SetOndemandCertificate(Flag(text)); break;
    // Hands on the node and not the text, since the values are in its child elements.
    case NODE_STATICCERTINFO: ProcessStaticCertInfos(node, reply); break;
    case NODE_SIGNINGTIMEOFFSET:
      // The limits are those of int, so the cast below cannot lose digits. When the text is
      // refused, the setter is skipped and the offset stays as it was, 0 in a new reply.
      if (StrictNumber(text, INT_MIN, INT_MAX, &number))
        reply->SetSigningTimeOffsetSeconds(static_cast<int>(number));
      break;
    default: break;  // elements that belong inside another
  }
}

void CSwisscomXMLResponseParser::ProcessStaticCertInfos(ReplyNode node, CSwisscomResponse* reply) {
  // Only the names from "staticcertinfo" on are known here.
  EachElement(
      node, [](const wxString& name) { return GetNodeID(name, NODE_STATICCERTINFO); },
      [&](ReplyNode child, int id) {
        const wxString text = ElementText(child);
        // The search begins at 45, so a "serialnumber" (40) in here is not recognised. Ids 45 and
        // 49 can still be found, but no branch takes them and they change nothing.
        if (id == NODE_SCI_SUBJECT)
          reply->SetStatiCertSubjectName(text);
        else if (id == NODE_SCI_SUBJECT_CO)
          reply->SetStatiCertSubjectCountry(text);
        else if (id == NODE_SCI_SUBJECT_EMAIL)
          reply->SetStatiCertSubjectEmail(text);
      });
}
