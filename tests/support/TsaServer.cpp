/*
 * Answers HTTP requests on a loopback socket with time-stamp replies made by the openssl command
 * line. The constructor binds, listens and learns its port before it starts the thread, so url()
 * is usable as soon as the object exists. The thread loops in run(), which hands one connection at
 * a time to serve(); that reads the request, has reply() build the body and sends it. While it
 * runs, the test's thread and this one share only atomics: mode, stop flag and request count.
 */
#include "support/TsaServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <stdexcept>

namespace toltest {

namespace {

// send() may take fewer bytes than offered, so the loop resumes at the offset reached.
// MSG_NOSIGNAL turns a client that hung up into a failed send instead of a SIGPIPE, which would
// end the test process.
bool SendAll(int fd, const std::string& data) {
  size_t sent = 0;
  while (sent < data.size()) {
    ssize_t n = send(fd, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) return false;
    sent += static_cast<size_t>(n);
  }
  return true;
}

// Headers and body of one request; false when it is cut short.
bool ReadRequest(int fd, std::string* body) {
  std::string data;
  char buf[4096];
  size_t headerEnd = std::string::npos;
  size_t length = 0;
  for (;;) {
    if (headerEnd == std::string::npos) {
      // Searched in all the data so far, so a blank line split between two reads is still found.
      // Once found, headerEnd is moved to the body's first byte.
      headerEnd = data.find("\r\n\r\n");
      if (headerEnd != std::string::npos) {
        std::string headers = data.substr(0, headerEnd);
        for (auto& c : headers) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
        size_t pos = headers.find("content-length:");
        // 15 is the length of "content-length:", and stoul skips the blank after it. Without the
        // header the length stays 0 and the body is empty.
        if (pos != std::string::npos) length = std::stoul(headers.substr(pos + 15));
        headerEnd += 4;
      }
    }
    if (headerEnd != std::string::npos && data.size() >= headerEnd + length) {
      *body = data.substr(headerEnd, length);
      return true;
    }
    pollfd p{fd, POLLIN, 0};
    // The five seconds limit each wait for more data, not the whole request.
    if (poll(&p, 1, 5000) <= 0) return false;
    ssize_t n = recv(fd, buf, sizeof buf, 0);
    if (n <= 0) return false;
    data.append(buf, static_cast<size_t>(n));
  }
}

}  // namespace

TsaServer::TsaServer(const TestPki& pki) : pki_(pki), work_("tol-tsa") {
  listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the kernel pick a free one; getsockname() below reads it back into addr.
  addr.sin_port = 0;
  socklen_t len = sizeof addr;
  if (listener_ < 0 || bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      listen(listener_, 16) != 0 ||
      getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
    throw std::runtime_error("TsaServer: cannot listen on 127.0.0.1");
  port_ = ntohs(addr.sin_port);
  thread_ = std::thread([this] { run(); });
}

TsaServer::~TsaServer() {
  stop_ = true;
  // Joined before the listener is closed, because run() still polls that descriptor. An idle loop
  // sees the flag within its 100 ms poll.
  if (thread_.joinable()) thread_.join();
  close(listener_);
}

std::string TsaServer::url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/tsa"; }

void TsaServer::run() {
  while (!stop_) {
    pollfd p{listener_, POLLIN, 0};
    if (poll(&p, 1, 100) <= 0) continue;
    int client = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) continue;
    serve(client);
    close(client);
  }
}

void TsaServer::serve(int client) {
  std::string query;
  if (!ReadRequest(client, &query)) return;
  int status = 200;
  std::string body = reply(query, &status);
  // Counted before sending, so a client that holds its response finds it included. Error and
  // garbage replies count too; requests cut short do not.
  requests_++;
  std::string head = "HTTP/1.1 " + std::to_string(status) +
                     (status == 200 ? " OK" : " Internal Server Error") +
                     "\r\nContent-Type: application/timestamp-reply\r\nContent-Length: " +
                     std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n";
  SendAll(client, head + body);
}

std::string TsaServer::reply(const std::string& query, int* status) {
  // Read once, so a setMode() during this request affects the next one only.
  Mode mode = mode_;
  if (mode == Mode::HttpError) {
    *status = 500;
    return "failure";
  }
  if (mode == Mode::Garbage) return "this is not a time-stamp response";
  const std::string queryFile = work_.file("query.tsq");
  const std::string replyFile = work_.file("reply.tsr");
  WriteFile(queryFile, query);
  std::string command = "openssl ts -reply -config " + ShellQuote(pki_.tsaConfig());
  if (mode == Mode::OtherQuery) {
    // A proper time stamp, but over other data than was asked for.
    WriteFile(work_.file("other.txt"), "other data");
    // Overwrites the client's query with one for the other data; "&&" keeps the reply from being
    // made if that fails.
    command = "openssl ts -query -data " + ShellQuote(work_.file("other.txt")) +
              " -sha256 -cert -out " + ShellQuote(queryFile) + " && " + command;
  }
  command += " -queryfile " + ShellQuote(queryFile) + " -out " + ShellQuote(replyFile);
  std::string output;
  if (RunCommand(command, &output) != 0) {
    *status = 500;
    return output;
  }
  return ReadFile(replyFile);
}

}  // namespace toltest
