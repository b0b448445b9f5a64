/*
 * Supplies the sign-me part of reply reading: the root name, the signature file element and two
 * extra elements. The base class walks the document and calls the two Process overrides, which
 * write into the caller's reply.
 */
#include "remotesign/signme/SignMeXMLResponseParser.h"

#include <iterator>

#include "remotesign/ReplyReading.h"
#include "remotesign/signme/SignMeCodes.h"
#include "util/Logging.h"

using namespace Tollomar::RemoteSign;

log4cxx::LoggerPtr CSignMeXMLResponseParser::logger = Tollomar::GetClassLogger("CSignMeXMLResponseParser");

namespace {

// These ids follow the order of kOwnNames, counted from 39: index 0 is 39, index 1 is 40.
// Reordering the names without the ids would send a text to the wrong setter.
enum NodeId { NODE_RESERVEDSIZE = 39, NODE_USE2FAAPP = 40 };

const char* const kOwnNames[] = {"reservedsigncontentsize", "use2faapp"};
const DialectNodes kNodes{"signmeresponse", "signfile", kOwnNames, static_cast<int>(std::size(kOwnNames))};

}  // namespace

CSignMeXMLResponseParser::CSignMeXMLResponseParser()
    : CDialectReplyParser(kNodes, CSignMeResultType::decode, CSignMeCertType::decode) {
  LOG4CXX_DEBUG(logger, "CSignMeXMLResponseParser initialized");
}

CSignMeXMLResponseParser::~CSignMeXMLResponseParser() {
  LOG4CXX_DEBUG(logger, "CSignMeXMLResponseParser destroyed");
}

wxString CSignMeXMLResponseParser::GetNodeName(int id) { return wxString::FromAscii(kNodes.Name(id)); }

// Starting at 0 makes the search cover the shared names as well as the two own ones.
int CSignMeXMLResponseParser::GetNodeID(wxString name) { return kNodes.Find(name, 0); }

void CSignMeXMLResponseParser::ProcessDialectNode(ReplyNode, int id, const wxString& text,
                                                  CSignMeResponse* reply) {
  if (id == NODE_RESERVEDSIZE)
    ReadReservedSize(text, reply);
  else if (id == NODE_USE2FAAPP)
    reply->SetUse2FAApp(Flag(text));
}

void CSignMeXMLResponseParser::ProcessSignatureFile(ReplyNode node, CSignMeResponse* reply) {
  reply->SetSignfile(ElementText(node));
}
