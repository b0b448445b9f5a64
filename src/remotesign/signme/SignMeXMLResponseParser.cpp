#include "remotesign/signme/SignMeXMLResponseParser.h"

#include "remotesign/ReplyReading.h"
#include "remotesign/signme/SignMeCodes.h"
#include "util/Logging.h"

using namespace Tollomar::RemoteSign;

log4cxx::LoggerPtr CSignMeXMLResponseParser::logger = Tollomar::GetClassLogger("CSignMeXMLResponseParser");

namespace {

enum NodeId { NODE_RESERVEDSIZE = 39, NODE_USE2FAAPP = 40, NODE_COUNT = 41 };

const char* NameOf(int id) {
  switch (id) {
    case NODE_ROOT:
      return "signmeresponse";
    case NODE_SIGNFILE:
      return "signfile";
    case NODE_RESERVEDSIZE:
      return "reservedsigncontentsize";
    case NODE_USE2FAAPP:
      return "use2faapp";
    default:
      return SharedNodeName(id);
  }
}

}  // namespace

CSignMeXMLResponseParser::CSignMeXMLResponseParser()
    : CDialectReplyParser(GetNodeName(NODE_ROOT), CSignMeResultType::decode, CSignMeCertType::decode) {
  LOG4CXX_DEBUG(logger, "CSignMeXMLResponseParser initialized");
}

CSignMeXMLResponseParser::~CSignMeXMLResponseParser() {
  LOG4CXX_DEBUG(logger, "CSignMeXMLResponseParser destroyed");
}

wxString CSignMeXMLResponseParser::GetNodeName(int id) {
  if (id < 0 || id >= NODE_COUNT) return wxString();
  return wxString::FromAscii(NameOf(id));
}

int CSignMeXMLResponseParser::GetNodeID(wxString name) {
  return FindNodeId(name, NODE_ROOT, NODE_COUNT, NameOf);
}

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
