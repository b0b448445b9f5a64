// The common base of the gateway dialects' connectors: the core, the
// login, the gateway address, a result record of its own, fixed answers
// for the operations a dialect leaves out, and the exchange with the
// gateway (processRequest: one XML request and one XML reply over one TCP
// connection), which calls the dialect back through its hooks.
//
// The transport: IPv4 to the gateway address ("localhost" for an empty
// host, 1121 for port 0; other ports outside 1 to 65535 fail to connect);
// the request document as UTF-8 without framing; the reply is every byte
// until the gateway closes, at most kMaxReplyBytes, handed to the dialect's
// reader as bytes. The connect, the write and the whole read are each
// bounded by the time limit (180 s; SetTimeLimitForTest). A readable
// cancel descriptor ends the exchange at once, also while the reply is
// being read. Request and reply bodies are never logged.
//
// Ownership: see IRemoteSignConnector. Threads: one operation at a time;
// SetTimeLimitForTest only while no exchange runs.
#ifndef TOL_REMOTESIGN_BASEREMOTESIGNCONNECTOR_H
#define TOL_REMOTESIGN_BASEREMOTESIGNCONNECTOR_H

#include <log4cxx/logger.h>

#include <cstddef>
#include <string>

#include "remotesign/IRemoteSignConnector.h"
#include "remotesign/RemoteSignConfig.h"
#include "remotesign/RemoteSignLogin.h"
#include "remotesign/RemoteSignResult.h"

class CBaseRemoteSignConnector : public IRemoteSignConnector {
 public:
  // The largest reply taken; a longer one fails the exchange (13110).
  static const size_t kMaxReplyBytes = 64u * 1024u * 1024u;
  // The time limit of each part of an exchange.
  static const int kTimeLimitSeconds = 180;
  static const int kDefaultPort = 1121;

  CBaseRemoteSignConnector();
  ~CBaseRemoteSignConnector() override;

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
  bool Needs2FaktorAuthentication(CRemoteSignInput* input) override;
  // Catalogue text 12770.
  wxString GetName() override;
  void SetLogin(CRemoteSignLogin* login) override;
  CRemoteSignLogin* GetLogin() override { return &m_login; }
  void SetConfiguration(CRemoteSignConfig* config) override;
  CRemoteSignConfig* GetConfiguration() override { return &m_config; }
  CRemoteSignResult* GetRemoteSignResult() override { return &m_result; }
  bool NeedsCreateUpdateSignatureProcess() override;
  bool NeedsSignSettings(int action) override;
  // 1 when a reply arrived and the dialect's reader took it; 6 otherwise
  // (the failure is then the connector's last error, recorded in the
  // reply through processError, and an event).
  int processRequest(IRemoteSignRequest* request, IRemoteSignResponse* reply) override;
  uint32_t GetReservedSignContentSize() override;
  bool NeedsTANTransmition() override;
  bool CheckSignatureSigningTime() override;
  void logSocketError(int socketError, bool always) override;
  void SetCancelFd(int fd) override { m_cancelFd = fd; }

  TollomarCore* GetCore() const { return m_core; }

  // Test seam: the time limit of each part of an exchange, in
  // milliseconds; 0 restores kTimeLimitSeconds. Process-wide.
  static void SetTimeLimitForTest(int milliseconds);

 protected:
  // An event through the core (none before Initialize).
  void Event(int severity, int module, const wxString& message);

 private:
  static log4cxx::LoggerPtr logger;

  // processRequest from the request text on.
  int Exchange(IRemoteSignRequest* request, IRemoteSignResponse* reply);
  // processError(reply, text), then an event with the last error message.
  int Fail(IRemoteSignResponse* reply, const wxString& text, int severity);
  bool IsCancelled() const;

  TollomarCore* m_core = nullptr;
  CRemoteSignLogin m_login;
  CRemoteSignConfig m_config;
  CRemoteSignResult m_result;
  int m_cancelFd = -1;
};

#endif
