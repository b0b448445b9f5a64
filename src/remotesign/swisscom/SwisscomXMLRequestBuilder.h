// Writes a CSwisscomRequest as the "swisscomrequest" document: its fifteen
// elements in a fixed order whatever the record holds (empty texts and no
// hash bytes included), the action as its word, the hash as Base64, all
// text escaped by the XML writer; never the process mode. Keeps nothing
// between documents. One thread.
#ifndef TOL_REMOTESIGN_SWISSCOM_SWISSCOMXMLREQUESTBUILDER_H
#define TOL_REMOTESIGN_SWISSCOM_SWISSCOMXMLREQUESTBUILDER_H

#include <log4cxx/logger.h>

#include "remotesign/IRemoteSignRequestBuilder.h"

class CSwisscomRequest;

class CSwisscomXMLRequestBuilder : public IRemoteSignRequestBuilder {
 public:
  CSwisscomXMLRequestBuilder();
  ~CSwisscomXMLRequestBuilder() override;

  void Initialize(TollomarCore* core) override;
  // Empty for null and for a request of another dialect.
  wxString BuildRequest(IRemoteSignRequest* request) override;
  // Empty for null.
  wxString doBuildRequest(CSwisscomRequest* request);

 private:
  static log4cxx::LoggerPtr logger;
};

#endif
