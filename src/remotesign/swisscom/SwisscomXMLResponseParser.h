// Reads a "Swisscomresponse" document into a CSwisscomResponse (see
// CDialectReplyParser for what both dialects read alike). Its own
// elements (ids 39 to 49): the AP transaction id, serial number, minor
// error, reserved content size, synchronous-request and on-demand flags,
// the static certificate's subject, country and e-mail (inside
// "staticcertinfo") and the signing-time offset. Too deep a nesting, too
// many elements, an entity declaration or too long a stream refuses the
// document (ReplyReading.h).
//
// Ownership: made by the connector for one exchange, deleted by the
// transport; the reply stays the caller's. Keeps nothing between
// documents; one thread.
#ifndef TOL_REMOTESIGN_SWISSCOM_SWISSCOMXMLRESPONSEPARSER_H
#define TOL_REMOTESIGN_SWISSCOM_SWISSCOMXMLRESPONSEPARSER_H

#include <log4cxx/logger.h>

#include "remotesign/DialectReplyParser.h"
#include "remotesign/swisscom/SwisscomResponse.h"

class CSwisscomXMLResponseParser : public CDialectReplyParser<CSwisscomResponse> {
 public:
  CSwisscomXMLResponseParser();
  ~CSwisscomXMLResponseParser() override;

  // The element name of an id (1 the root, up to 49); empty for 0, 8 and
  // any other id.
  static wxString GetNodeName(int id);
  // The first id from `first` on (0 when `first` lies outside 0 to 49)
  // whose name equals `name` ignoring case; 0 for none.
  static int GetNodeID(wxString name, int first);

 private:
  static log4cxx::LoggerPtr logger;

  log4cxx::LoggerPtr Logger() const override { return logger; }
  void ProcessDialectNode(Tollomar::RemoteSign::ReplyNode node, int id, const wxString& text,
                          CSwisscomResponse* reply) override;
  void ProcessStaticCertInfos(Tollomar::RemoteSign::ReplyNode node, CSwisscomResponse* reply);
};

#endif
