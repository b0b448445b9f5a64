// A signing gateway for tests, in both dialects: a TCP listener on
// 127.0.0.1 at a port the kernel chose (or a given one), one thread per connection. Each
// connection is read until the request's root element closes (the client
// never half-closes), every element of the request is recorded, and the
// answer comes from a script: queued replies per action word, else the
// action's default, else the usual successful answer. A "signmerequest"
// is answered with a "signmeresponse", a "swisscomrequest" with a
// "Swisscomresponse".
//
// Answers carry real material (GatewaySigner): the signer's certificate
// with an OCSP response and the CA's CRL as validation data (and, in the
// Swisscom dialect, the CA's certificate as the OCSP signer's), and a CMS
// made with CmsBuilder::SignDigest over the hash the request carried. Faults of the
// connection and of the material are chosen per reply.
//
// Sign processes: sign-me opens one with CREATE_SIGN_PROCESS, Swisscom
// with SIGN_HASH. A reply's `waiting` makes the process answer WAITING to
// that many GET_STATE requests before it finishes. A sign-me process opened
// with `use2faApp` is confirmed in the signer's app: its GET_STATE requests
// must say use2faapp true with an empty user-session salt, else they are
// refused (-303).
//
// The object stops and joins its threads when destroyed. Accessors may be
// called from any thread.
#ifndef TOL_TESTS_SUPPORT_FAKEGATEWAY_H
#define TOL_TESTS_SUPPORT_FAKEGATEWAY_H

#include <atomic>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "peers/GatewaySigner.h"

namespace toltest {

class FakeGateway {
 public:
  // How a reply travels.
  enum class Delivery {
    Normal,     // the reply, then close
    AcceptClose,  // close at once, before reading the request
    Empty,      // read the request, close without a word
    StayOpen,   // the reply, then keep the connection open
    Silent,     // read the request, never answer
    Malformed,  // a document that is not well-formed
    WrongRoot,  // a well-formed document of another root
    Segmented,  // the reply in 1-byte segments at its start (a UTF-8
                // character split between two of them), then the rest
    Oversized,  // more than the client's reply limit
    Trickle,    // one byte every 50 ms, never finishing
  };
  // The CMS of a signature.
  using Cms = GatewaySigner::Cms;
  // The signer's certificate and validation data that come with a
  // signature (GatewaySigner).
  enum class Validation {
    Good,               // the signer's, an OCSP response and the CA's CRL
    ForeignSigner,      // another certificate named as the signer's
    Garbage,            // bytes that are neither OCSP response nor CRL
    Mismatching,        // an OCSP response about another certificate, an unrelated CA's CRL
    ForgedOcsp,         // an OCSP response signed by an unrelated CA, the CA's CRL
    CrlOnly,            // the CA's CRL, no OCSP response
    ExpiredCrl,         // a CRL of the CA past its nextUpdate, no OCSP response
    JustExpiredCrl,     // a CRL of the CA past its nextUpdate by two minutes, no OCSP response
    FutureCrl,          // a CRL of the CA issued five days ahead, no OCSP response
    OcspWithoutCa,      // an OCSP response signed by the CA without its certificate, no CRL
  };

  struct Reply {
    Delivery delivery = Delivery::Normal;
    bool success = true;
    int errorCode = 0;
    std::string errorMessage;
    // Empty: the action's own word.
    std::string resultType;
    // The process state; empty: the action's usual one.
    std::string state;
    // A finished process's reply carries the signature.
    bool signature = true;
    Cms cms = Cms::Good;
    Validation validation = Validation::Good;
    bool use2faApp = false;
    // Declared ISO-8859-1, with a subject outside ASCII.
    bool latin1 = false;
    // Certificates of a certificate reply.
    int certificates = 1;
    // GET_STATE answers WAITING this many times for a process, then
    // FINISHED (counted from the reply that opened the process).
    int waiting = 0;
    // Swisscom: VERSION's signing-time offset and synchronous-request
    // flag; a static certificate instead of one made on demand (its
    // subject; empty: on demand); the minor error.
    int signingTimeOffset = 0;
    bool synchron = true;
    std::string staticSubject;
    std::string errorMinor;
    // About this many bytes more in the reply: Base64 text in lines of 76
    // in an element the reader passes over.
    size_t bulk = 0;
  };

  struct Request {
    int connection = 0;
    // The root element: "signmerequest" or "swisscomrequest".
    std::string root;
    std::string action;
    // Element paths below the root ("action", "login/pwdata",
    // "hash/value", ...) and their texts.
    std::map<std::string, std::string> fields;
    std::string field(const std::string& path) const;
  };

  // Listens on `port`, or with 0 on a port the kernel chose; throws
  // std::runtime_error when it cannot.
  explicit FakeGateway(int port = 0);
  ~FakeGateway();
  FakeGateway(const FakeGateway&) = delete;
  FakeGateway& operator=(const FakeGateway&) = delete;

  int port() const { return port_; }

  // The certificate the gateway reports for the signer.
  void setCertificate(const std::string& id, const std::string& typeWord);
  // Queues a reply for the next request of `action` ("*": any action).
  void queue(const std::string& action, const Reply& reply);
  // The reply for `action` when nothing is queued ("*": any action).
  void setDefault(const std::string& action, const Reply& reply);
  // Script lines "ACTION key=value ..." (see tests/helpers/gateway).
  // Throws std::invalid_argument on a line it does not understand.
  void loadScript(const std::string& text);

  int connections() const { return connections_; }
  std::vector<Request> requests() const;
  std::vector<Request> requests(const std::string& action) const;
  // A request as one line (for the helper's log): connection, action and
  // the process id and hash it named.
  static std::string describe(const Request& request);
  // Called for every request as it is recorded (on its connection thread).
  void onRequest(std::function<void(const Request&)> callback);

 private:
  void run();
  void serve(int fd, int connection);
  Reply choose(const std::string& action);
  std::string answer(const Request& request, const Reply& reply);
  std::string swisscomAnswer(const Request& request, const Reply& reply);
  // The signature element over a process's hash; empty without one.
  std::string signatureXml(const std::string& hash, const Reply& reply, bool ocspSigner);
  // A certificate element; the signer's with `validation`, without
  // validation data when null.
  std::string certificateXml(const std::string& element, int index, const Validation* validation,
                             bool latin1) const;
  void deliver(int fd, const std::string& document, Delivery delivery);
  bool waitReadable(int fd, int timeoutMs) const;

  int listener_ = -1;
  int port_ = 0;
  int wake_[2] = {-1, -1};
  std::atomic<bool> stop_{false};
  std::atomic<int> connections_{0};
  std::thread acceptor_;

  mutable std::mutex mutex_;
  struct Worker {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };
  std::vector<Worker> workers_;
  std::vector<Request> requests_;
  std::map<std::string, std::deque<Reply>> queued_;
  std::map<std::string, Reply> defaults_;
  std::string certId_ = "TOL-REMOTE-1";
  std::string certType_ = "QUALFIED";
  std::function<void(const Request&)> callback_;
  // Per process id: the hash it was given, GET_STATE answers still to wait.
  struct Process {
    std::string hash;
    int waiting = 0;
    bool use2fa = false;
  };
  std::map<std::string, Process> processes_;
  int nextProcess_ = 1;
  GatewaySigner signer_;
};

}  // namespace toltest

#endif
