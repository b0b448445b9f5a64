// Writes a dialect's request record as the XML document the gateway
// reads. Made by the connector, used for one exchange and deleted by the
// transport; keeps nothing between documents. One thread.
#ifndef TOL_REMOTESIGN_IREMOTESIGNREQUESTBUILDER_H
#define TOL_REMOTESIGN_IREMOTESIGNREQUESTBUILDER_H

#include <wx/string.h>

class IRemoteSignRequest;
class TollomarCore;

class IRemoteSignRequestBuilder {
 public:
  virtual ~IRemoteSignRequestBuilder() {}

  virtual void Initialize(TollomarCore* core) = 0;
  // The whole document; empty when none could be written (a null record,
  // or one of another dialect).
  virtual wxString BuildRequest(IRemoteSignRequest* request) = 0;
};

#endif
