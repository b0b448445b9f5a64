// Reads a "signmeresponse" document into a CSignMeResponse (see
// CDialectReplyParser for what both dialects read alike). Its own
// elements: "signfile" inside "signature", "reservedsigncontentsize" and
// "use2faapp". Nesting deeper than kMaxReplyNesting, more elements than
// kMaxReplyElements (ReplyReading.h), an entity declaration or a stream
// longer than kMaxReplyBytes refuses the document.
//
// Ownership: made by the connector for one exchange, deleted by the
// transport; the reply stays the caller's. Keeps nothing between
// documents; one thread.
#ifndef TOL_REMOTESIGN_SIGNME_SIGNMEXMLRESPONSEPARSER_H
#define TOL_REMOTESIGN_SIGNME_SIGNMEXMLRESPONSEPARSER_H

#include <log4cxx/logger.h>

#include "remotesign/DialectReplyParser.h"
#include "remotesign/signme/SignMeResponse.h"

class CSignMeXMLResponseParser : public CDialectReplyParser<CSignMeResponse> {
 public:
  CSignMeXMLResponseParser();
  ~CSignMeXMLResponseParser() override;

  // The element names by id (0 is none, 1 the root, 2 to 40 the rest).
  static wxString GetNodeName(int id);
  // The id of a name, ignoring case; 0 for an empty or unknown name.
  static int GetNodeID(wxString name);

 private:
  static log4cxx::LoggerPtr logger;

  log4cxx::LoggerPtr Logger() const override { return logger; }
  void ProcessDialectNode(Tollomar::RemoteSign::ReplyNode node, int id, const wxString& text,
                          CSignMeResponse* reply) override;
  void ProcessSignatureFile(Tollomar::RemoteSign::ReplyNode node, CSignMeResponse* reply) override;
};

#endif
