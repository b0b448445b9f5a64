// What reads the same in the connector of every gateway dialect, for its
// request record `Request`, its reply `Reply`, its return codes `Codes`
// (OTHER_ERROR, encode) and its result types `ResultTypes` (encode): the
// transport's hooks that pass the dialect's own records on
// (checkRequest, processError), the error bookkeeping (the doProcessError
// family) and the frame of an operation that sends one request (Run),
// judged as Conclude does with the dialect's two failure events.
//
// `Dialect`, the connector that derives from this, gives
// doCheckRequest(Request*, Reply*) and the static
// validProcessResultType(action, resultType), and Complete: what every
// request of the dialect carries besides the operation's own fields.
//
// Ownership and threads: see IRemoteSignConnector.
#ifndef TOL_REMOTESIGN_DIALECTCONNECTOROF_H
#define TOL_REMOTESIGN_DIALECTCONNECTOROF_H

#include <functional>

#include "core/CMsg.h"
#include "logging/ILogTarget.h"
#include "remotesign/DialectConnector.h"
#include "remotesign/RemoteSignInput.h"

template <typename Dialect, typename Request, typename Reply, typename Codes, typename ResultTypes>
class CDialectConnectorOf : public CDialectConnector {
 public:
  bool checkRequest(IRemoteSignRequest* request, IRemoteSignResponse* reply) override {
    return static_cast<Dialect*>(this)->doCheckRequest(dynamic_cast<Request*>(request),
                                                       dynamic_cast<Reply*>(reply));
  }
  void processError(IRemoteSignResponse* reply) override { doProcessError(dynamic_cast<Reply*>(reply)); }
  void processError(IRemoteSignResponse* reply, wxString message) override {
    doProcessError(dynamic_cast<Reply*>(reply), Codes::OTHER_ERROR, message);
  }

  // `code` and `message` become the last error, and the reply's (when
  // there is one).
  void doProcessError(Reply* reply, int code, wxString message) {
    SetLastError(code, message);
    if (reply != nullptr) reply->SetError(code, message);
  }
  // The reply's error becomes the last error: the gateway's own words for
  // its general failure, the code table's else. Without a reply the
  // general failure. The reply is not changed.
  void doProcessError(Reply* reply) {
    if (reply == nullptr) {
      SetLastError(Codes::OTHER_ERROR, Codes::encode(Codes::OTHER_ERROR));
      return;
    }
    TakeReplyError(*reply, Codes::OTHER_ERROR, Codes::encode);
  }
  // As the first, with the catalogue text `messageId`.
  void doProcessError(Reply* reply, int code, int messageId) {
    doProcessError(reply, code, wxString(CMsg(static_cast<unsigned int>(messageId))));
  }

 protected:
  // `wrongType` and `failed`: the catalogue texts of the ERROR events for
  // a successful reply of a type the action does not accept and for a
  // failed exchange or unsuccessful reply.
  CDialectConnectorOf(unsigned int wrongType, unsigned int failed)
      : m_wrongType(wrongType), m_failed(failed) {}

  // What one operation sends and reports.
  struct Operation {
    int action;            // the dialect's action code
    int module;            // of every event
    unsigned int started;  // start event text; 0 for none
    std::function<void(Request&)> fill;
    std::function<void(Reply&)> succeeded;  // the success events
  };

  // What every request carries besides the operation's fields (after
  // them).
  virtual void Complete(Request& request, CRemoteSignInput* input) = 0;

  // One operation: the start event, one request (the action, the input's
  // task token, the operation's fields, Complete), one exchange, the
  // reply into `result`, then Judge. 6 without input or result.
  int Run(CRemoteSignInput* input, CRemoteSignResult* result, const Operation& operation) {
    if (input == nullptr || result == nullptr) return 6;
    if (operation.started != 0) Event(EVENT_INFO, operation.module, CMsg(operation.started));
    Request request;
    Reply reply;
    request.SetAction(operation.action);
    request.SetTaskToken(input->GetTaskToken());
    if (operation.fill) operation.fill(request);
    Complete(request, input);
    const int exchanged = processRequest(&request, &reply);
    processResponse(&reply, result, exchanged, request.GetAction());
    return Judge(exchanged, reply, request.GetAction(), operation.module, [&] {
      if (operation.succeeded) operation.succeeded(reply);
    });
  }

  // The start of doProcessResponse: the reply's success flag, error code
  // and text and information into `result`; then, when the exchange gave
  // a successful reply of a type `action` accepts, its content
  // (CopyAccepted) and true; else the result unsuccessful and false. False
  // for a null reply or result (nothing changed).
  bool TakeReply(Reply* reply, CRemoteSignResult* result, int requestResult, int action) {
    if (reply == nullptr || result == nullptr) return false;
    result->SetErrorcode(reply->GetErrorcode());
    result->SetErrormessage(reply->GetErrormessage());
    result->SetInformation(reply->GetInformation());
    const bool accepted = requestResult == 1 && reply->IsSuccess() &&
                          Dialect::validProcessResultType(action, reply->GetResulttype());
    result->SetSuccess(accepted);
    if (accepted) CopyAccepted(*reply, result);
    return accepted;
  }

  // Conclude for `reply` to `action`, with the dialect's events.
  int Judge(int exchanged, Reply& reply, int action, int module, const std::function<void()>& succeeded) {
    return Conclude(exchanged, reply, Dialect::validProcessResultType(action, reply.GetResulttype()), module,
                    m_wrongType, ResultTypes::encode(reply.GetResulttype()), m_failed, succeeded);
  }

 private:
  const unsigned int m_wrongType;
  const unsigned int m_failed;
};

#endif
