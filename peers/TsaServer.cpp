/*
 * Answers HTTP requests with time-stamp replies made by running openssl on files in a work folder.
 * The server's callback hands the request body to reply(), which acts on the current mode, and
 * then counts the request, failures included. Query and reply files have fixed names, so requests
 * must be handled one after another.
 */
#include "peers/TsaServer.h"

namespace toltest {

TsaServer::TsaServer(const TestPki& pki)
    : pki_(pki), work_("tol-tsa"), http_([this](const LoopbackHttpServer::Request& request) {
        LoopbackHttpServer::Reply r = reply(request.body);
        requests_++;
        return r;
      }) {}

std::string TsaServer::url() const { return http_.base() + "/tsa"; }

LoopbackHttpServer::Reply TsaServer::reply(const std::string& query) {
  LoopbackHttpServer::Reply r;
  r.contentType = "application/timestamp-reply";
  // Read once, so a setMode() during the request cannot mix two modes in one answer.
  Mode mode = mode_;
  if (mode == Mode::HttpError) {
    r.status = 500;
    r.body = "failure";
    return r;
  }
  if (mode == Mode::Garbage) {
    r.body = "this is not a time-stamp response";
    return r;
  }
  const std::string queryFile = work_.file("query.tsq");
  const std::string replyFile = work_.file("reply.tsr");
  WriteFile(queryFile, query);
  std::string command = "openssl ts -reply -config " + ShellQuote(pki_.tsaConfig());
  if (mode == Mode::OtherQuery) {
    // A proper time stamp, but over other data than was asked for.
    WriteFile(work_.file("other.txt"), "other data");
    // Replaces the query file just written, so the stamp covers the digest of other.txt.
    command = "openssl ts -query -data " + ShellQuote(work_.file("other.txt")) + " -sha256 -cert -out " +
              ShellQuote(queryFile) + " && " + command;
  }
  command += " -queryfile " + ShellQuote(queryFile) + " -out " + ShellQuote(replyFile);
  std::string output;
  if (RunCommand(command, &output) != 0) {
    r.status = 500;
    r.body = output;
    return r;
  }
  r.body = ReadFile(replyFile);
  return r;
}

}  // namespace toltest
