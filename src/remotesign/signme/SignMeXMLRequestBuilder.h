// Writes a CSignMeRequest as the "signmerequest" document: every element
// in a fixed order whatever the record holds (empty texts, no bytes and
// false included), codes as their words, bytes as Base64, all text
// escaped by the XML writer. Keeps nothing between documents. One thread.
#ifndef TOL_REMOTESIGN_SIGNME_SIGNMEXMLREQUESTBUILDER_H
#define TOL_REMOTESIGN_SIGNME_SIGNMEXMLREQUESTBUILDER_H

#include <log4cxx/logger.h>

#include "remotesign/IRemoteSignRequestBuilder.h"

class CSignMeRequest;

class CSignMeXMLRequestBuilder : public IRemoteSignRequestBuilder {
 public:
  CSignMeXMLRequestBuilder();
  ~CSignMeXMLRequestBuilder() override;

  void Initialize(TollomarCore* core) override;
  // Empty for null and for a request of another dialect.
  wxString BuildRequest(IRemoteSignRequest* request) override;
  // Empty for null.
  wxString doBuildRequest(CSignMeRequest* request);

 private:
  static log4cxx::LoggerPtr logger;
};

#endif
