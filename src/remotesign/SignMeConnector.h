// The connector of the sign-me dialect: each operation is one
// "signmerequest" and one "signmeresponse" over the base's transport; the
// reply is judged by its success flag and by the result types the action
// accepts, copied into the caller's result, and reported as events
// (10428 for a failed exchange or an unsuccessful reply, 10429 for a
// result type the action does not accept). Operations return 1 or 6.
//
// The connector keeps the last error (code and text; -500 stands for every
// local or transport failure) and the certificates of the last accepted
// reply that carried a list. When a reply says the signer confirms in the
// trust service's app, the result's user-session salt becomes the marker
// kUse2FAMarker, which later state and fetch requests turn back into the
// request's two-factor-app flag.
//
// Ownership and threads: see IRemoteSignConnector.
#ifndef TOL_REMOTESIGN_SIGNMECONNECTOR_H
#define TOL_REMOTESIGN_SIGNMECONNECTOR_H

#include <log4cxx/logger.h>

#include "remotesign/DialectConnectorOf.h"
#include "remotesign/signme/SignMeCodes.h"
#include "remotesign/signme/SignMeRequest.h"
#include "remotesign/signme/SignMeResponse.h"

class CSignMeConnector : public CDialectConnectorOf<CSignMeConnector, CSignMeRequest, CSignMeResponse,
                                                    CSignMeReturnCodes, CSignMeResultType> {
 public:
  static const char* const kUse2FAMarker;  // "userUse2FA"

  CSignMeConnector();
  ~CSignMeConnector() override;

  int Initialize(TollomarCore* core) override;
  int Sign(CRemoteSignInput* input, CRemoteSignResult* result) override;
  int SendTAN(CRemoteSignInput* input, CRemoteSignResult* result) override;
  int RequestTAN(CRemoteSignInput* input, CRemoteSignResult* result) override;
  int GetProcessState(CRemoteSignInput* input, CRemoteSignResult* result) override;
  int GetSignedData(CRemoteSignInput* input, CRemoteSignResult* result) override;
  int TestLogin(CRemoteSignInput* input, CRemoteSignResult* result) override;
  int GetCertificates(CRemoteSignInput* input, CRemoteSignResult* result) override;
  int GetSignCertificate(CRemoteSignInput* input, CRemoteSignResult* result) override;
  int CreateSignProcess(CRemoteSignInput* input, CRemoteSignResult* result) override;
  int UpdateSignProcess(CRemoteSignInput* input, CRemoteSignResult* result) override;
  int GetVersion(CRemoteSignInput* input, CRemoteSignResult* result) override;
  // A qualified signature (sign mode 3) needs the second factor.
  bool Needs2FaktorAuthentication(CRemoteSignInput* input) override;
  // True: the first step opens a sign process and updates it with the hash.
  bool NeedsCreateUpdateSignatureProcess() override;
  // 0: the document API's default room for the signature.
  uint32_t GetReservedSignContentSize() override;

  void processResponse(IRemoteSignResponse* reply, CRemoteSignResult* result, int requestResult,
                       int action) override;
  IRemoteSignRequestBuilder* createRequestBuilder() override;
  IRemoteSignResponseParser* createResponseParser() override;

  // Whether a reply of `resultType` answers a request of sign-me `action`.
  static bool validProcessResultType(int action, int resultType);
  bool doCheckRequest(CSignMeRequest* request, CSignMeResponse* reply);
  void doProcessResponse(CSignMeResponse* reply, CRemoteSignResult* result, int requestResult, int action);

 protected:
  // The connector's login.
  void Complete(CSignMeRequest& request, CRemoteSignInput* input) override;

 private:
  static log4cxx::LoggerPtr logger;

  uint32_t m_reservedSize = 0;
};

#endif
