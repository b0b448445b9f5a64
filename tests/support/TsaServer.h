// An RFC 3161 time-stamp service for tests: a loopback HTTP responder on
// 127.0.0.1 and a free port, answering each POSTed query with
// `openssl ts -reply` under the test PKI's TSA (one request at a time: the
// tool's serial file is not safe for concurrent use). Runs on its own
// thread from construction to destruction, which stops and joins it.
#ifndef TOL_TESTS_SUPPORT_TSASERVER_H
#define TOL_TESTS_SUPPORT_TSASERVER_H

#include <atomic>
#include <string>
#include <thread>

#include "support/TestPki.h"

namespace toltest {

class TsaServer {
 public:
  enum class Mode {
    Normal,     // a granted time stamp
    HttpError,  // HTTP 500
    Garbage,    // 200 with bytes that are no response
    OtherQuery  // a valid time stamp over a different imprint
  };

  explicit TsaServer(const TestPki& pki);
  ~TsaServer();
  TsaServer(const TsaServer&) = delete;
  TsaServer& operator=(const TsaServer&) = delete;

  // "http://127.0.0.1:<port>/tsa"
  std::string url() const;
  int port() const { return port_; }
  void setMode(Mode mode) { mode_ = mode; }
  // Queries answered so far.
  int requests() const { return requests_; }

 private:
  void run();
  void serve(int client);
  std::string reply(const std::string& query, int* status);

  const TestPki& pki_;
  TempDir work_;
  int listener_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<Mode> mode_{Mode::Normal};
  std::atomic<int> requests_{0};
  std::thread thread_;
};

}  // namespace toltest

#endif
