// A small HTTP responder for tests: listens on 127.0.0.1 on a free port and
// answers one request at a time on its own thread with what the handler
// returns (each connection carries one request and is closed after the
// answer). The thread runs from construction to destruction, which stops
// and joins it.
#ifndef TOL_TESTS_SUPPORT_LOOPBACKHTTPSERVER_H
#define TOL_TESTS_SUPPORT_LOOPBACKHTTPSERVER_H

#include <atomic>
#include <functional>
#include <string>
#include <thread>

namespace toltest {

class LoopbackHttpServer {
 public:
  struct Request {
    std::string method;  // "GET", "POST", ...
    std::string path;    // "/ocsp", "/ca.crl", ...
    std::string body;
  };
  struct Reply {
    int status = 200;
    std::string contentType = "application/octet-stream";
    std::string body;
  };
  // Called on the server's thread, one request at a time.
  using Handler = std::function<Reply(const Request&)>;

  explicit LoopbackHttpServer(Handler handler);
  ~LoopbackHttpServer();
  LoopbackHttpServer(const LoopbackHttpServer&) = delete;
  LoopbackHttpServer& operator=(const LoopbackHttpServer&) = delete;

  int port() const { return port_; }
  // "http://127.0.0.1:<port>"
  std::string base() const;

 private:
  void run();
  void serve(int client);

  Handler handler_;
  int listener_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

}  // namespace toltest

#endif
