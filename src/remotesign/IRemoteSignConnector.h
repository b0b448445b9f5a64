// The contract through which the service talks to a remote trust service
// over the signing gateway; one connector class per gateway dialect.
//
// Operations from Sign to GetVersion send one request each and return 1 on
// success (a dialect returns 6 on failure); afterwards GetLastErrorCode()
// is 0 exactly when the exchange succeeded and the reply reported no
// error. The records passed stay with the caller.
//
// Ownership: made by CRemoteSignFactory, owned and deleted (through this
// interface) by its caller. One thread at a time per connector; each call
// blocks that thread for its exchange. SetCancelFd is the exception: the
// descriptor it names may be signalled from any thread.
#ifndef TOL_REMOTESIGN_IREMOTESIGNCONNECTOR_H
#define TOL_REMOTESIGN_IREMOTESIGNCONNECTOR_H

#include <wx/string.h>

#include <cstdint>

class TollomarCore;
class CRemoteSignInput;
class CRemoteSignResult;
class CRemoteSignLogin;
class CRemoteSignConfig;
class IRemoteSignRequest;
class IRemoteSignResponse;
class IRemoteSignRequestBuilder;
class IRemoteSignResponseParser;

class IRemoteSignConnector {
 public:
  virtual ~IRemoteSignConnector() {}

  // Keeps the core (borrowed) for configuration and events.
  virtual int Initialize(TollomarCore* core) = 0;
  virtual int Sign(CRemoteSignInput* input, CRemoteSignResult* result) = 0;
  virtual int SendTAN(CRemoteSignInput* input, CRemoteSignResult* result) = 0;
  virtual int RequestTAN(CRemoteSignInput* input, CRemoteSignResult* result) = 0;
  virtual int GetProcessState(CRemoteSignInput* input, CRemoteSignResult* result) = 0;
  virtual int GetSignedData(CRemoteSignInput* input, CRemoteSignResult* result) = 0;
  virtual int TestLogin(CRemoteSignInput* input, CRemoteSignResult* result) = 0;
  virtual int GetCertificates(CRemoteSignInput* input, CRemoteSignResult* result) = 0;
  virtual int GetSignCertificate(CRemoteSignInput* input, CRemoteSignResult* result) = 0;
  virtual int CreateSignProcess(CRemoteSignInput* input, CRemoteSignResult* result) = 0;
  virtual int UpdateSignProcess(CRemoteSignInput* input, CRemoteSignResult* result) = 0;
  virtual int GetVersion(CRemoteSignInput* input, CRemoteSignResult* result) = 0;
  virtual bool Needs2FaktorAuthentication(CRemoteSignInput* input) = 0;
  virtual wxString GetName() = 0;
  // Copies the argument into the connector's own login (null empties it).
  virtual void SetLogin(CRemoteSignLogin* login) = 0;
  virtual CRemoteSignLogin* GetLogin() = 0;
  // Copies the argument into the connector's own gateway address.
  virtual void SetConfiguration(CRemoteSignConfig* config) = 0;
  virtual CRemoteSignConfig* GetConfiguration() = 0;
  virtual int GetLastErrorCode() = 0;
  virtual wxString GetLastErrorMessage() = 0;
  virtual CRemoteSignResult* GetRemoteSignResult() = 0;
  virtual bool NeedsCreateUpdateSignatureProcess() = 0;
  virtual bool NeedsSignSettings(int action) = 0;
  virtual int processRequest(IRemoteSignRequest* request, IRemoteSignResponse* reply) = 0;
  virtual bool checkRequest(IRemoteSignRequest* request, IRemoteSignResponse* reply) = 0;
  virtual void processResponse(IRemoteSignResponse* reply, CRemoteSignResult* result, int requestResult,
                               int action) = 0;
  virtual void clearError() = 0;
  virtual void processError(IRemoteSignResponse* reply) = 0;
  virtual void processError(IRemoteSignResponse* reply, wxString message) = 0;
  virtual IRemoteSignRequestBuilder* createRequestBuilder() = 0;
  virtual IRemoteSignResponseParser* createResponseParser() = 0;
  virtual uint32_t GetReservedSignContentSize() = 0;
  virtual bool NeedsTANTransmition() = 0;
  virtual bool CheckSignatureSigningTime() = 0;
  // Raises the event that names a socket error (the numbers of
  // wxSocketError: 0 none, 2 input/output, 8 time-out, ...); no event for
  // 0 unless `always`.
  virtual void logSocketError(int socketError, bool always) = 0;
  // A descriptor (borrowed; -1 for none) that, once readable, ends the
  // exchange in progress and every later one at once: another thread's
  // way to stop a connector that waits for the gateway.
  virtual void SetCancelFd(int fd) = 0;
};

#endif
