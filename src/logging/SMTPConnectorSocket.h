// The TCP connection of SMTPConnector: non-blocking POSIX socket, every
// wait bounded, replies read line by line, optional TLS on the same socket.
#ifndef TOL_LOGGING_SMTPCONNECTORSOCKET_H
#define TOL_LOGGING_SMTPCONNECTORSOCKET_H

#include <chrono>
#include <cstddef>
#include <string>

struct ssl_st;
struct ssl_ctx_st;

// One connection, used by one thread. Closed by Close or the destructor.
// A write to a connection the peer has closed fails with kError; it never
// raises SIGPIPE.
class SMTPConnectorSocket {
 public:
  enum Status {
    kOk = 0,
    kTimeout,       // the time limit passed
    kError,         // the system or TLS layer reported an error
    kClosed,        // the peer closed the connection before sending anything
    kNotConnected,  // no connection stands
  };

  SMTPConnectorSocket();
  ~SMTPConnectorSocket();
  SMTPConnectorSocket(const SMTPConnectorSocket&) = delete;
  SMTPConnectorSocket& operator=(const SMTPConnectorSocket&) = delete;

  // A descriptor (borrowed; -1 for none) that, once readable, makes every
  // later wait fail at once with kError: another thread's way to end a
  // dialogue before its time limits.
  void SetCancelFd(int fd) { m_cancelFd = fd; }

  // Resolves the host and connects to the first of its addresses that
  // accepts within `timeoutMs` (one limit for all of them). On failure
  // `error` says why and no connection stands.
  Status Connect(const std::string& host, int port, int timeoutMs, std::string* error);
  bool IsConnected() const { return m_fd >= 0; }

  // Writes all bytes within `timeoutMs`; `written` counts what went out.
  Status Write(const char* data, size_t length, int timeoutMs, size_t* written);

  // Reads one reply within `timeoutMs`: lines ("ddd-" continues, anything
  // else ends the reply), ended by LF (a CR before it is kept). `reply`
  // gets the reply's bytes up to the final line's LF; bytes after it stay
  // for the next call. kClosed when the peer closed before the first byte;
  // kError when it closed in the middle of a reply or the reply is longer
  // than Limits::kMaxSmtpReplyBytes. `reply` is empty after any failure.
  Status ReadReply(std::string* reply, int timeoutMs);

  // Reads everything the peer sends until it closes the connection, all
  // within `timeoutMs`: kOk at the peer's orderly close (`data` holds every
  // byte, possibly none); kTimeout when the limit passed first; kError on
  // a failure of the connection (a reset included), a cancel, or more than
  // `max` bytes. After a failure `data` holds what had arrived.
  Status ReadUntilClosed(std::string* data, size_t max, int timeoutMs);

  // TLS handshake as client on this connection. Input received but not yet
  // read is discarded first (it was sent before the handshake). With
  // `verify`, the server's chain is checked against `caFile` (PEM) or,
  // when that is empty, the system CA store, and its name against `host`
  // (an IP address is checked as such). On failure `error` says why; the
  // connection is then closed.
  Status StartTls(const std::string& host, bool verify, const std::string& caFile, int timeoutMs,
                  std::string* error);
  bool IsTls() const { return m_ssl != nullptr; }
  // "TLSv1.3 TLS_AES_256_GCM_SHA384" while TLS is on; empty otherwise.
  std::string TlsDescription() const;

  // Ends TLS (without waiting for the peer) and closes the socket. Safe to
  // call when nothing is open.
  void Close();

 private:
  // > 0 bytes read, 0 end of stream, -1 error, -2 time-out.
  long ReadSome(char* buffer, size_t size, std::chrono::steady_clock::time_point deadline);
  // 1 ready, 0 time-out, -1 error.
  int WaitFor(short events, std::chrono::steady_clock::time_point deadline);

  int m_fd;
  int m_cancelFd;
  ssl_ctx_st* m_ctx;
  ssl_st* m_ssl;
  bool m_tlsBroken;
  std::string m_pending;
};

#endif
