// An RFC 3161 time-stamp service for tests: a loopback HTTP responder
// (LoopbackHttpServer) answering each POSTed query with `openssl ts -reply`
// under the test PKI's TSA (one request at a time: the tool's serial file
// is not safe for concurrent use).
#ifndef TOL_TESTS_SUPPORT_TSASERVER_H
#define TOL_TESTS_SUPPORT_TSASERVER_H

#include <atomic>
#include <string>

#include "peers/LoopbackHttpServer.h"
#include "peers/TestPki.h"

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
  TsaServer(const TsaServer&) = delete;
  TsaServer& operator=(const TsaServer&) = delete;

  // "http://127.0.0.1:<port>/tsa"
  std::string url() const;
  int port() const { return http_.port(); }
  void setMode(Mode mode) { mode_ = mode; }
  // Queries answered so far.
  int requests() const { return requests_; }

 private:
  LoopbackHttpServer::Reply reply(const std::string& query);

  const TestPki& pki_;
  TempDir work_;
  std::atomic<Mode> mode_{Mode::Normal};
  std::atomic<int> requests_{0};
  // Last: its thread uses the members above and stops first.
  LoopbackHttpServer http_;
};

}  // namespace toltest

#endif
