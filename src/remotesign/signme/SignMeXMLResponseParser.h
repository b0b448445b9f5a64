// Reads a "signmeresponse" document into a CSignMeResponse. The document is
// taken as bytes and decoded as its XML declaration says (UTF-8 without
// one); the root must be "signmeresponse" in any case. Elements are found
// by a fixed table of names (any case; others are passed over) as direct
// children of the element the table names; attributes are never read.
// Once the root is accepted nothing fails: unreadable values store their
// fallbacks. Nesting deeper than kMaxReplyNesting, more elements than
// kMaxReplyElements (ReplyReading.h), an entity declaration or a stream
// longer than kMaxReplyBytes refuses the document.
//
// Ownership: made by the connector for one exchange, deleted by the
// transport; the reply stays the caller's. Keeps nothing between
// documents; one thread.
#ifndef TOL_REMOTESIGN_SIGNME_SIGNMEXMLRESPONSEPARSER_H
#define TOL_REMOTESIGN_SIGNME_SIGNMEXMLRESPONSEPARSER_H

#include <log4cxx/logger.h>

#include <string>

#include "remotesign/DialectReplyParser.h"
#include "remotesign/signme/SignMeResponse.h"

class CSignMeCertInfo;

class CSignMeXMLResponseParser : public CDialectReplyParser<CSignMeResponse> {
 public:
  CSignMeXMLResponseParser();
  ~CSignMeXMLResponseParser() override;

  bool doParseResponse(const std::string& bytes, CSignMeResponse* reply) override;
  static bool CheckResponse(CSignMeResponse* reply);

  // The element names by id (0 is none, 1 the root, 2 to 40 the rest).
  static wxString GetNodeName(int id);
  // The id of a name, ignoring case; 0 for an empty or unknown name.
  static int GetNodeID(wxString name);

 private:
  static log4cxx::LoggerPtr logger;

  log4cxx::LoggerPtr Logger() const override { return logger; }

  void ProcessNode(Tollomar::RemoteSign::ReplyNode node, int id, CSignMeResponse* reply);
  void ProcessSignature(Tollomar::RemoteSign::ReplyNode node, CSignMeResponse* reply);
  void ProcessInformation(Tollomar::RemoteSign::ReplyNode node, CSignMeResponse* reply);
  void ProcessCertificates(Tollomar::RemoteSign::ReplyNode node, CSignMeResponse* reply);
  void ProcessCert(Tollomar::RemoteSign::ReplyNode node, CSignMeResponse* reply, CSignMeCertInfo* description);
};

#endif
