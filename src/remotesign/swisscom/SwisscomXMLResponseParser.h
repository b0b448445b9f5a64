// Reads a "Swisscomresponse" document into a CSwisscomResponse. The
// document is taken as bytes and decoded as its XML declaration says
// (UTF-8 without one); the root must be "Swisscomresponse" in any case.
// Elements are found by a fixed table of names (ids 0 to 49, any case;
// others are passed over) as direct children of the element the table
// names; attributes are never read. Once the root is accepted nothing
// fails: unreadable values store their fallbacks, and a strict number
// that does not read is not stored. Too deep a nesting, too many
// elements, an entity declaration or too long a stream refuses the
// document (ReplyReading.h).
//
// Ownership: made by the connector for one exchange, deleted by the
// transport; the reply stays the caller's. Keeps nothing between
// documents; one thread.
#ifndef TOL_REMOTESIGN_SWISSCOM_SWISSCOMXMLRESPONSEPARSER_H
#define TOL_REMOTESIGN_SWISSCOM_SWISSCOMXMLRESPONSEPARSER_H

#include <log4cxx/logger.h>

#include <string>

#include "remotesign/DialectReplyParser.h"
#include "remotesign/swisscom/SwisscomResponse.h"

class CSwisscomCertInfo;

class CSwisscomXMLResponseParser : public CDialectReplyParser<CSwisscomResponse> {
 public:
  CSwisscomXMLResponseParser();
  ~CSwisscomXMLResponseParser() override;

  bool doParseResponse(const std::string& bytes, CSwisscomResponse* reply) override;
  static bool CheckResponse(CSwisscomResponse* reply);

  // The element name of an id (1 the root, up to 49); empty for 0, 8 and
  // any other id.
  static wxString GetNodeName(int id);
  // The first id from `first` on (0 when `first` lies outside 0 to 49)
  // whose name equals `name` ignoring case; 0 for none.
  static int GetNodeID(wxString name, int first);

 private:
  static log4cxx::LoggerPtr logger;

  log4cxx::LoggerPtr Logger() const override { return logger; }

  void ProcessNode(Tollomar::RemoteSign::ReplyNode node, int id, CSwisscomResponse* reply);
  void ProcessSignature(Tollomar::RemoteSign::ReplyNode node, CSwisscomResponse* reply);
  void ProcessInformation(Tollomar::RemoteSign::ReplyNode node, CSwisscomResponse* reply);
  void ProcessCertificates(Tollomar::RemoteSign::ReplyNode node, CSwisscomResponse* reply);
  void ProcessStaticCertInfos(Tollomar::RemoteSign::ReplyNode node, CSwisscomResponse* reply);
  void ProcessCert(Tollomar::RemoteSign::ReplyNode node, CSwisscomResponse* reply, CSwisscomCertInfo* description);
};

#endif
