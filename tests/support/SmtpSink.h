// An SMTP server for the tests: 127.0.0.1 on a port of its own, run by one
// thread inside the test program, one connection at a time. Plain
// dialogue, EHLO or HELO, AUTH LOGIN with credential check, STARTTLS, and
// scripted answers per step (split, multi-line, error codes, silence,
// closing).
#ifndef TOL_TESTS_SUPPORT_SMTPSINK_H
#define TOL_TESTS_SUPPORT_SMTPSINK_H

#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

struct ssl_ctx_st;

namespace toltest {

class SmtpSink {
 public:
  // What the server writes at one step in place of its normal answer.
  struct Reply {
    std::vector<std::string> chunks;  // written in turn, pauseMs apart
    int pauseMs = 0;
    bool silent = false;  // writes nothing; waits until the client goes
    bool close = false;   // closes the connection after the chunks
  };
  struct Options {
    bool ehlo = true;            // false: EHLO is answered 502 (an old server)
    bool offerAuthLogin = true;  // EHLO lists "AUTH PLAIN LOGIN"
    // When `user` is not empty, MAIL needs a logon with these credentials.
    std::string user;
    std::string password;
    // When both are set, EHLO offers STARTTLS (until TLS is on).
    std::string certFile;
    std::string keyFile;
    // By step: "GREETING", "EHLO", "EHLO-TLS" (EHLO after STARTTLS),
    // "HELO", "STARTTLS", "AUTH" (the whole logon is then replaced by this
    // answer), "USER", "PASS", "MAIL", "RCPT", "DATA", "MESSAGE" (after
    // the final "."), "QUIT".
    std::map<std::string, Reply> script;
  };
  struct Mail {
    std::string from;  // envelope addresses, without "<" ">"
    std::string to;
    std::string data;  // as received, up to the line "." (not included)
    // A mail is kept only when the answer to it begins with "2".
    bool tls = false;
    std::string user;  // who had logged on, or empty
  };

  explicit SmtpSink(const Options& options);
  ~SmtpSink();
  SmtpSink(const SmtpSink&) = delete;
  SmtpSink& operator=(const SmtpSink&) = delete;

  int port() const { return port_; }
  // Ends the connection in progress and the thread; called by the destructor.
  void Stop();

  std::vector<Mail> mails() const;
  // Every line any client sent, in order, without its line end.
  std::vector<std::string> lines() const;
  int connections() const { return connections_; }

  // A self-signed certificate for "localhost" and 127.0.0.1 and its key,
  // made in `dir` with the openssl tool; false when that failed.
  static bool MakeCertificate(const std::string& dir, std::string* certFile, std::string* keyFile);

 private:
  class Session;
  void Run();

  Options options_;
  int listen_fd_ = -1;
  int wake_[2] = {-1, -1};
  int port_ = 0;
  ssl_ctx_st* ctx_ = nullptr;
  std::atomic<int> connections_{0};
  std::thread thread_;
  mutable std::mutex mu_;
  std::vector<Mail> mails_;
  std::vector<std::string> lines_;
};

}  // namespace toltest

#endif
