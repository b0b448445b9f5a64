/*
 * One thread accepts loopback connections in turn and plays the server side of SMTP for each.
 * Run() hands a connection to a Session, whose Serve() reads lines, picks a branch by verb and
 * mostly replies through Answer(), where the options' script can replace the normal text.
 * Connection sockets are non-blocking, and their waits go through poll together with the wake
 * pipe, so Stop() can cut them short. Collected mails and lines are shared with the test's threads
 * under mu_; options and TLS context are set up before the thread starts.
 */
#include "support/SmtpSink.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <stdexcept>

#include "ostrelapi/core/Base64Coder.h"
#include "support/TestSupport.h"

namespace toltest {

namespace {

std::string Upper(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::toupper(c); });
  return s;
}

// Takes the first `open` and the last `close`: "MAIL FROM:<a@b> SIZE=9" gives "a@b". A line
// without the pair gives an empty string, just as "<>" does.
std::string Between(const std::string& line, char open, char close) {
  const size_t a = line.find(open);
  const size_t b = line.rfind(close);
  if (a == std::string::npos || b == std::string::npos || b < a) return std::string();
  return line.substr(a + 1, b - a - 1);
}

}  // namespace

// One client connection: line reading and writing over plain TCP or TLS,
// every wait interruptible by the sink's stop.
class SmtpSink::Session {
 public:
  Session(SmtpSink* sink, int fd) : sink_(sink), fd_(fd) {}
  ~Session() {
    if (ssl_ != nullptr) SSL_free(ssl_);
    close(fd_);
  }

  void Serve();

 private:
  // 1 ready, 0 the sink stops, -1 error.
  int Wait(short events) {
    struct pollfd p[2] = {{fd_, events, 0}, {sink_->wake_[0], POLLIN, 0}};
    for (;;) {
      const int rc = poll(p, 2, -1);
      if (rc < 0 && errno == EINTR) continue;
      if (rc < 0) return -1;
      // The stop is looked at before the socket, so a client that keeps sending cannot hold it up.
      // Error and hang-up events on the socket count as ready; the read or write that follows then
      // reports them.
      if (p[1].revents != 0) return 0;
      return 1;
    }
  }
  // > 0 bytes, 0 end (client gone or sink stops), < 0 error.
  long Read(char* buffer, size_t size) {
    for (;;) {
      if (ssl_ != nullptr) {
        // SSL_get_error also looks at this thread's OpenSSL error queue, so an entry left by an
        // earlier call would make a plain "want read" look like a failure.
        ERR_clear_error();
        const int n = SSL_read(ssl_, buffer, static_cast<int>(size));
        if (n > 0) return n;
        const int e = SSL_get_error(ssl_, n);
        if (e == SSL_ERROR_ZERO_RETURN) return 0;
        if (e != SSL_ERROR_WANT_READ && e != SSL_ERROR_WANT_WRITE) return -1;
        // A TLS read may first have to write, and a write to read, so the direction to wait for
        // comes from the error and not from the calling method.
        if (Wait(e == SSL_ERROR_WANT_READ ? POLLIN : POLLOUT) <= 0) return 0;
      } else {
        const ssize_t n = recv(fd_, buffer, size, 0);
        if (n >= 0) return n;
        if (errno == EINTR) continue;
        if (errno != EAGAIN) return -1;
        if (Wait(POLLIN) <= 0) return 0;
      }
    }
  }
  // One line without its end; `raw` gets it with its end as received.
  bool ReadLine(std::string* line, std::string* raw = nullptr) {
    for (;;) {
      // One read can bring several lines or part of one. Complete lines are served from buffer_
      // first, and the remainder stays there for the next call.
      const size_t end = buffer_.find('\n');
      if (end != std::string::npos) {
        if (raw != nullptr) raw->assign(buffer_, 0, end + 1);
        line->assign(buffer_, 0, end);
        if (!line->empty() && line->back() == '\r') line->pop_back();
        buffer_.erase(0, end + 1);
        // Lines of the logon and of the message body pass through here too, so they also appear in
        // lines().
        std::lock_guard<std::mutex> lock(sink_->mu_);
        sink_->lines_.push_back(*line);
        return true;
      }
      char chunk[4096];
      const long n = Read(chunk, sizeof chunk);
      // An unfinished last line is dropped: it is neither returned nor recorded.
      if (n <= 0) return false;
      buffer_.append(chunk, static_cast<size_t>(n));
    }
  }
  bool Write(const std::string& text) {
    size_t done = 0;
    while (done < text.size()) {
      if (ssl_ != nullptr) {
        ERR_clear_error();
        const int n = SSL_write(ssl_, text.data() + done, static_cast<int>(text.size() - done));
        if (n > 0) {
          done += static_cast<size_t>(n);
          continue;
        }
        const int e = SSL_get_error(ssl_, n);
        if (e != SSL_ERROR_WANT_READ && e != SSL_ERROR_WANT_WRITE) return false;
        if (Wait(e == SSL_ERROR_WANT_READ ? POLLIN : POLLOUT) <= 0) return false;
      } else {
        const ssize_t n = send(fd_, text.data() + done, text.size() - done, MSG_NOSIGNAL);
        if (n > 0) {
          done += static_cast<size_t>(n);
          continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno == EAGAIN) {
          if (Wait(POLLOUT) <= 0) return false;
          continue;
        }
        return false;
      }
    }
    return true;
  }
  // Writes the scripted answer of `step`, or `normal`. False when the
  // session is to end.
  bool Answer(const std::string& step, const std::string& normal) {
    // The script is looked up by step name, not by command, so the same step gets the same
    // scripted reply each time it comes round in any connection.
    auto it = sink_->options_.script.find(step);
    if (it == sink_->options_.script.end()) return Write(normal);
    const Reply& reply = it->second;
    for (size_t i = 0; i < reply.chunks.size(); ++i) {
      if (i > 0 && reply.pauseMs > 0) {
        // Polling the wake pipe alone makes this a sleep that Stop() can end early; a result above
        // 0 means the sink stops, and 0 that the pause has passed.
        struct pollfd p = {sink_->wake_[0], POLLIN, 0};
        if (poll(&p, 1, reply.pauseMs) > 0) return false;
      }
      if (!Write(reply.chunks[i])) return false;
    }
    // Any chunks have been written by now. What the client still sends is read and thrown away
    // without being recorded in lines_, until it closes or the sink stops.
    if (reply.silent) {
      char chunk[1024];
      while (Read(chunk, sizeof chunk) > 0) {
      }
      return false;
    }
    return !reply.close;
  }
  bool Scripted(const std::string& step) const { return sink_->options_.script.count(step) != 0; }
  bool StartTls() {
    ssl_ = SSL_new(sink_->ctx_);
    if (ssl_ == nullptr || SSL_set_fd(ssl_, fd_) != 1) return false;
    // Drops plain text that arrived together with the STARTTLS line, so that it cannot be taken
    // for commands sent under TLS.
    buffer_.clear();
    for (;;) {
      ERR_clear_error();
      const int rc = SSL_accept(ssl_);
      if (rc == 1) return true;
      const int e = SSL_get_error(ssl_, rc);
      if (e != SSL_ERROR_WANT_READ && e != SSL_ERROR_WANT_WRITE) return false;
      if (Wait(e == SSL_ERROR_WANT_READ ? POLLIN : POLLOUT) <= 0) return false;
    }
  }
  // The result says whether the session goes on, not whether the credentials matched: after a 535
  // the client may try again, and only user_ tells that a logon succeeded.
  bool Logon() {
    if (!Answer("AUTH", "334 VXNlcm5hbWU6\r\n")) return false;
    if (Scripted("AUTH")) return true;  // the script answered the whole logon
    std::string user64;
    std::string password64;
    if (!ReadLine(&user64) || !Answer("USER", "334 UGFzc3dvcmQ6\r\n") || !ReadLine(&password64)) return false;
    std::string user;
    std::string password;
    const bool decoded = ostrelapi::core::Base64Coder::Decode(user64, user) &&
                         ostrelapi::core::Base64Coder::Decode(password64, password);
    // With no user set in the options, a logon is refused whatever is sent.
    const bool ok = decoded && !sink_->options_.user.empty() && user == sink_->options_.user &&
                    password == sink_->options_.password;
    if (ok) user_ = user;
    return Answer("PASS",
                  ok ? "235 2.7.0 Authentication successful\r\n" : "535 5.7.8 Authentication failed\r\n");
  }

  SmtpSink* sink_;
  int fd_;
  SSL* ssl_ = nullptr;
  std::string buffer_;
  std::string user_;
};

void SmtpSink::Session::Serve() {
  const Options& o = sink_->options_;
  if (!Answer("GREETING", "220 sink.test ESMTP ready\r\n")) return;
  Mail mail;
  std::string line;
  while (ReadLine(&line)) {
    const std::string upper = Upper(line);
    // The verb ends at a space or colon: "MAIL FROM:<a@b>" gives "MAIL". With neither present,
    // find_first_of returns npos and the whole line is the verb.
    const std::string verb = upper.substr(0, upper.find_first_of(" :"));
    bool go_on = true;
    if (verb == "EHLO") {
      if (!o.ehlo) {
        go_on = Answer("EHLO", "502 5.5.1 EHLO not implemented\r\n");
      } else {
        std::string text = "250-sink.test greets you\r\n";
        if (sink_->ctx_ != nullptr && ssl_ == nullptr) text += "250-STARTTLS\r\n";
        if (o.offerAuthLogin) text += "250-AUTH PLAIN LOGIN\r\n";
        // In a multi-line SMTP reply "250-" announces a further line and "250 " marks the last
        // one, so this unconditional line has to stay at the end.
        text += "250 8BITMIME\r\n";
        go_on = Answer(ssl_ != nullptr ? "EHLO-TLS" : "EHLO", text);
      }
    } else if (verb == "HELO") {
      go_on = Answer("HELO", "250 sink.test\r\n");
    } else if (verb == "STARTTLS") {
      if (sink_->ctx_ == nullptr || ssl_ != nullptr) {
        go_on = Write("502 5.5.1 no TLS here\r\n");
      } else {
        go_on = Answer("STARTTLS", "220 2.0.0 Ready to start TLS\r\n");
        // After a scripted answer no handshake is started, even if that answer was a 220; the
        // connection stays plain.
        if (go_on && !Scripted("STARTTLS")) go_on = StartTls();
      }
    } else if (verb == "AUTH") {
      // Only the bare command is accepted: "AUTH LOGIN" followed by an initial response gets the
      // 504, as does "AUTH PLAIN".
      go_on = upper == "AUTH LOGIN" ? Logon() : Write("504 5.5.4 mechanism not supported\r\n");
    } else if (verb == "MAIL") {
      if (!o.user.empty() && user_.empty()) {
        go_on = Write("530 5.7.0 Authentication required\r\n");
      } else {
        // Starts afresh, so that no recipient or data of an earlier mail in the same session
        // carries over.
        mail = Mail();
        mail.from = Between(line, '<', '>');
        go_on = Answer("MAIL", "250 2.1.0 Ok\r\n");
      }
    } else if (verb == "RCPT") {
      // With several recipients the last RCPT overwrites the ones before; Mail holds one address.
      mail.to = Between(line, '<', '>');
      go_on = Answer("RCPT", "250 2.1.5 Ok\r\n");
    } else if (verb == "DATA") {
      go_on = Answer("DATA", "354 End data with <CR><LF>.<CR><LF>\r\n");
      if (go_on && !Scripted("DATA")) {
        std::string data;
        std::string body_line;
        std::string raw;
        bool complete = false;
        while (ReadLine(&body_line, &raw)) {
          // Compared with the line end as received, so a "." ended by a bare "\n" counts as data.
          // Dots doubled by the client stay doubled in the stored text.
          if (raw == ".\r\n") {
            complete = true;
            break;
          }
          data += raw;
        }
        if (!complete) return;
        mail.data = data;
        mail.tls = ssl_ != nullptr;
        mail.user = user_;
        // Kept only when the answer accepts it.
        const auto script = o.script.find("MESSAGE");
        // Looks at the first character of the first chunk: "250 Ok" keeps the mail, "451 later"
        // does not, and neither does a script without chunks.
        if (script == o.script.end() ||
            (!script->second.chunks.empty() && script->second.chunks[0].compare(0, 1, "2") == 0)) {
          // Stored before the answer goes out, so a client that has read the acceptance finds the
          // mail in mails() at once.
          std::lock_guard<std::mutex> lock(sink_->mu_);
          sink_->mails_.push_back(mail);
        }
        go_on = Answer("MESSAGE", "250 2.0.0 Ok: queued\r\n");
      }
    } else if (verb == "QUIT") {
      Answer("QUIT", "221 2.0.0 Bye\r\n");
      return;
    } else {
      go_on = Write("500 5.5.2 command not recognized\r\n");
    }
    if (!go_on) return;
  }
}

SmtpSink::SmtpSink(const Options& options) : options_(options) {
  if (!options_.certFile.empty() && !options_.keyFile.empty()) {
    ctx_ = SSL_CTX_new(TLS_server_method());
    if (ctx_ == nullptr || SSL_CTX_use_certificate_chain_file(ctx_, options_.certFile.c_str()) != 1 ||
        SSL_CTX_use_PrivateKey_file(ctx_, options_.keyFile.c_str(), SSL_FILETYPE_PEM) != 1)
      throw std::runtime_error("SmtpSink: cannot load the test certificate");
  }
  listen_fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  // The port in `addr` is 0, which lets the system choose a free one; getsockname then reads back
  // which it was.
  if (listen_fd_ < 0 || bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      listen(listen_fd_, 8) != 0 || getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0 ||
      pipe2(wake_, O_CLOEXEC) != 0)
    throw std::runtime_error("SmtpSink: cannot listen");
  port_ = ntohs(addr.sin_port);
  // Started last, because Run() uses the listening socket, the wake pipe and the TLS context
  // straight away.
  thread_ = std::thread(&SmtpSink::Run, this);
}

SmtpSink::~SmtpSink() {
  // The thread must be joined before the descriptors and the context it uses are released.
  Stop();
  if (listen_fd_ >= 0) close(listen_fd_);
  if (wake_[0] >= 0) close(wake_[0]);
  if (wake_[1] >= 0) close(wake_[1]);
  if (ctx_ != nullptr) SSL_CTX_free(ctx_);
}

void SmtpSink::Stop() {
  // Makes a second call harmless, such as the destructor's after a test has called Stop() itself.
  if (!thread_.joinable()) return;
  const char one = 1;
  // One byte is enough: nobody reads it, so the pipe stays readable for each later poll, first in
  // the session and then in Run().
  if (write(wake_[1], &one, 1) != 1) {
  }
  thread_.join();
}

void SmtpSink::Run() {
  // A client that went away must not kill the test program.
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGPIPE);
  // Write() passes MSG_NOSIGNAL for plain sends, but SSL_write has no such flag. The mask applies
  // to this thread only.
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  for (;;) {
    struct pollfd p[2] = {{listen_fd_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
    if (poll(p, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (p[1].revents != 0) return;
    const int fd = accept4(listen_fd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) continue;
    const int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    ++connections_;
    // Lives for one round of the loop, so its destructor closes the connection before the next
    // accept; other clients wait in the listen queue meanwhile.
    Session session(this, fd);
    session.Serve();
  }
}

std::vector<SmtpSink::Mail> SmtpSink::mails() const {
  std::lock_guard<std::mutex> lock(mu_);
  return mails_;
}

std::vector<std::string> SmtpSink::lines() const {
  std::lock_guard<std::mutex> lock(mu_);
  return lines_;
}

bool SmtpSink::MakeCertificate(const std::string& dir, std::string* certFile, std::string* keyFile) {
  *certFile = dir + "/smtp-cert.pem";
  *keyFile = dir + "/smtp-key.pem";
  std::string output;
  // The key is written without a passphrase (-nodes), so loading it in the constructor asks for
  // none.
  const int rc = RunCommand(
      "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2"
      " -subj /CN=localhost -addext subjectAltName=DNS:localhost,IP:127.0.0.1"
      " -keyout " +
          ShellQuote(*keyFile) + " -out " + ShellQuote(*certFile),
      &output);
  return rc == 0 && PathExists(*certFile) && PathExists(*keyFile);
}

}  // namespace toltest
