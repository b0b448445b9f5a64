// The connector of the Swisscom dialect: each operation that talks to the
// service is one "swisscomrequest" and one "Swisscomresponse" over the
// base's transport; the reply is judged by its success flag and by the
// result types the request accepts, copied into the caller's result, and
// reported as events (10471 for a failed exchange or an unsuccessful
// reply, 10470 for a result type the request does not accept).
// Operations return 1 or 6.
//
// The dialect signs hashes only: no login is sent, no TAN, no document, no
// sign process of its own. The claimed identity, distinguished name and
// mobile-ID phone data of every request come from the document's Swisscom
// sign settings. The signer's certificate is not fetched: it is described
// locally (buildSignCert), without certificate bytes, and the service is
// asked only for its signing-time offset. The description names a subject
// only when one is known (the settings' common name, or a static
// certificate the service reported); it never invents one.
//
// Ownership and threads: see IRemoteSignConnector.
#ifndef TOL_REMOTESIGN_SWISSCOMCONNECTOR_H
#define TOL_REMOTESIGN_SWISSCOMCONNECTOR_H

#include <log4cxx/logger.h>

#include "remotesign/DialectConnectorOf.h"
#include "remotesign/swisscom/SwisscomCodes.h"
#include "remotesign/swisscom/SwisscomRequest.h"
#include "remotesign/swisscom/SwisscomResponse.h"

class CSwisscomConnector : public CDialectConnectorOf<CSwisscomConnector, CSwisscomRequest, CSwisscomResponse,
                                                      CSwisscomReturnCodes, CSwisscomResultType> {
 public:
  // Action arguments of the answers the connector builds itself.
  enum LocalAnswer { ANSWER_SIGNCERT = 4, ANSWER_CERTIFICATES = 5 };

  CSwisscomConnector();
  ~CSwisscomConnector() override;

  int Initialize(TollomarCore* core) override;
  int Sign(CRemoteSignInput* input, CRemoteSignResult* result) override;
  int GetProcessState(CRemoteSignInput* input, CRemoteSignResult* result) override;
  int GetSignedData(CRemoteSignInput* input, CRemoteSignResult* result) override;
  // The one locally described certificate; no request.
  int GetCertificates(CRemoteSignInput* input, CRemoteSignResult* result) override;
  // A VERSION request for the signing-time offset, then the locally
  // described certificate (also when that request failed: offset 0).
  int GetSignCertificate(CRemoteSignInput* input, CRemoteSignResult* result) override;
  int GetVersion(CRemoteSignInput* input, CRemoteSignResult* result) override;
  // True for CRemoteSignAction 1, 4, 5, 6 and 8.
  bool NeedsSignSettings(int action) override;
  uint32_t GetReservedSignContentSize() override;
  bool NeedsTANTransmition() override;
  bool CheckSignatureSigningTime() override;

  void processResponse(IRemoteSignResponse* reply, CRemoteSignResult* result, int requestResult,
                       int action) override;
  IRemoteSignRequestBuilder* createRequestBuilder() override;
  IRemoteSignResponseParser* createResponseParser() override;

  // Copies the document's Swisscom texts (claimed identity, distinguished
  // name, phone data) into the request; false, changing nothing, when the
  // input carries none.
  bool assignSettigs(CSwisscomRequest* request, CRemoteSignInput* input);
  // Whether a reply of `resultType` answers `action` (a CSwisscomAction,
  // or a LocalAnswer).
  static bool validProcessResultType(int action, int resultType);
  bool doCheckRequest(CSwisscomRequest* request, CSwisscomResponse* reply);
  void doProcessResponse(CSwisscomResponse* reply, CRemoteSignResult* result, int requestResult, int action);
  // Puts the locally described signer certificate into `reply` (as its
  // signer certificate and as its one-entry list) with `offset` seconds
  // and marks the reply successful, result type NONE; false for a null
  // reply or input.
  bool buildSignCert(CSwisscomResponse* reply, CRemoteSignInput* input, int offset);

 protected:
  // The document's Swisscom texts (assignSettigs).
  void Complete(CSwisscomRequest& request, CRemoteSignInput* input) override;

 private:
  static log4cxx::LoggerPtr logger;
  // The end of GetCertificates and GetSignCertificate: the built answer
  // into the result, judged as `answer`.
  int ConcludeLocal(CSwisscomResponse& reply, CRemoteSignResult* result, int outcome, int answer);
};

#endif
