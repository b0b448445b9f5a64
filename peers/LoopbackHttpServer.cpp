/*
 * Accepts connections on a loopback socket and passes each complete request to the handler. The
 * socket is listening before the thread starts, so clients can connect as soon as the constructor
 * returns. On that thread run polls for a client, and serve reads with ReadRequest, calls the
 * handler and writes with SendAll. A request that is cut short gets no answer, just a closed
 * connection.
 */
#include "peers/LoopbackHttpServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <stdexcept>

namespace toltest {

namespace {

bool SendAll(int fd, const std::string& data) {
  size_t sent = 0;
  while (sent < data.size()) {
    // send may take only part of the data, so the loop goes on from what was sent. MSG_NOSIGNAL
    // turns a client that has gone into an error return instead of a SIGPIPE that would end the
    // process.
    ssize_t n = send(fd, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) return false;
    sent += static_cast<size_t>(n);
  }
  return true;
}

// The request line, headers and body of one request; false when it is cut
// short.
bool ReadRequest(int fd, LoopbackHttpServer::Request* request) {
  std::string data;
  char buf[4096];
  size_t headerEnd = std::string::npos;
  size_t length = 0;
  for (;;) {
    if (headerEnd == std::string::npos) {
      headerEnd = data.find("\r\n\r\n");
      if (headerEnd != std::string::npos) {
        std::string headers = data.substr(0, headerEnd);
        size_t sp1 = headers.find(' ');
        size_t sp2 = sp1 == std::string::npos ? sp1 : headers.find(' ', sp1 + 1);
        if (sp2 == std::string::npos) return false;
        request->method = headers.substr(0, sp1);
        request->path = headers.substr(sp1 + 1, sp2 - sp1 - 1);
        // Method and path are copied out before this, so they keep their case while the header
        // name matches in any case.
        for (auto& c : headers) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
        size_t pos = headers.find("content-length:");
        if (pos != std::string::npos) length = std::stoul(headers.substr(pos + 15));
        // From here on the offset of the body: a blank line found at 50 puts the body at 54, and
        // with a content length of 10 the request is complete at 64 bytes.
        headerEnd += 4;
      }
    }
    if (headerEnd != std::string::npos && data.size() >= headerEnd + length) {
      request->body = data.substr(headerEnd, length);
      return true;
    }
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 5000) <= 0) return false;
    ssize_t n = recv(fd, buf, sizeof buf, 0);
    if (n <= 0) return false;
    data.append(buf, static_cast<size_t>(n));
  }
}

}  // namespace

LoopbackHttpServer::LoopbackHttpServer(Handler handler) : handler_(std::move(handler)) {
  listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = 0;
  socklen_t len = sizeof addr;
  if (listener_ < 0 || bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      listen(listener_, 16) != 0 || getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    if (listener_ >= 0) close(listener_);
    throw std::runtime_error("LoopbackHttpServer: cannot listen on 127.0.0.1");
  }
  port_ = ntohs(addr.sin_port);
  thread_ = std::thread([this] { run(); });
}

LoopbackHttpServer::~LoopbackHttpServer() {
  // The loop sees this after a poll of at most 100 ms or after the request in hand. The listener
  // may be closed only after the join, as the thread still polls it.
  stop_ = true;
  if (thread_.joinable()) thread_.join();
  close(listener_);
}

std::string LoopbackHttpServer::base() const { return "http://127.0.0.1:" + std::to_string(port_); }

void LoopbackHttpServer::run() {
  while (!stop_) {
    pollfd p{listener_, POLLIN, 0};
    if (poll(&p, 1, 100) <= 0) continue;
    int client = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) continue;
    serve(client);
    close(client);
  }
}

void LoopbackHttpServer::serve(int client) {
  Request request;
  if (!ReadRequest(client, &request)) return;
  Reply reply = handler_(request);
  std::string head = "HTTP/1.1 " + std::to_string(reply.status) + (reply.status == 200 ? " OK" : " Error") +
                     "\r\nContent-Type: " + reply.contentType +
                     "\r\nContent-Length: " + std::to_string(reply.body.size()) +
                     "\r\nConnection: close\r\n\r\n";
  SendAll(client, head + reply.body);
}

}  // namespace toltest
