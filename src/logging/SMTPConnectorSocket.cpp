/*
 * Carries the bytes of the mail dialogue over one TCP connection, first in plain text and, after
 * StartTls, through OpenSSL. The descriptor is non-blocking: each operation tries its call first
 * and, when that would block, sleeps in WaitFor until the socket is ready, the deadline passes or
 * the cancel descriptor becomes readable. Received bytes gather in m_pending, from which ReadReply
 * cuts whole replies and keeps the rest for the next call. Connect must come before the other
 * operations, and StartTls works on the connection it opened. Close releases everything and leaves
 * the object ready for another Connect.
 */
#include "logging/SMTPConnectorSocket.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netdb.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <signal.h>
#include <string.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <chrono>

#include "util/Deadline.h"
#include "util/Limits.h"
#include "util/SmallFile.h"
#include "util/TrustedFile.h"

namespace {

// The certificates of the PEM file `caFile` into the context's store: the
// file opened once through the trusted-file check and read from that
// descriptor, as every file that decides what is trusted.
bool LoadTrustedCertificates(SSL_CTX* ctx, const std::string& caFile, std::string* error) {
  const Tollomar::TrustedFile file = Tollomar::TrustedFile::Open(caFile);
  if (file.status() != Tollomar::TrustedFile::Status::Opened) {
    *error = "cannot load the trusted certificates: " +
             (file.status() == Tollomar::TrustedFile::Status::Missing ? caFile + ": no such file"
              : file.status() == Tollomar::TrustedFile::Status::Refused
                  ? caFile + " is not used: users other than the service user may change it (" + file.why() + ")"
                  : file.why());
    return false;
  }
  std::string bytes;
  if (Tollomar::ReadSmallFd(file.fd(), Tollomar::Limits::kMaxMailCaFileBytes, &bytes) !=
      Tollomar::SmallFileResult::Read) {
    *error = "cannot load the trusted certificates: " + caFile + " cannot be read";
    return false;
  }
  // The BIO reads from `bytes` without copying, so the string must outlive it.
  BIO* bio = BIO_new_mem_buf(bytes.data(), static_cast<int>(bytes.size()));
  X509_STORE* store = SSL_CTX_get_cert_store(ctx);
  int added = 0;
  // The loop ends at the first failed read, be it the end of the file or a damaged block;
  // certificates added before that stay in the store.
  for (X509* cert; bio != nullptr && (cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr)) != nullptr;) {
    if (X509_STORE_add_cert(store, cert) == 1) ++added;
    // The store holds its own reference, so this one is released whether or not adding worked.
    X509_free(cert);
  }
  BIO_free(bio);
  // The read that ends the loop leaves an error in OpenSSL's queue, which would otherwise turn up
  // in a later error text.
  ERR_clear_error();
  if (added == 0) {
    *error = "cannot load the trusted certificates: " + caFile + " holds no PEM certificate";
    return false;
  }
  return true;
}

// A fixed end point lets several waits share one limit. Zero or a negative limit gives a deadline
// of now, so a wait only looks once.
std::chrono::steady_clock::time_point DeadlineIn(int timeoutMs) {
  return std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs > 0 ? timeoutMs : 0);
}

// OpenSSL writes to the socket with write(2), which raises SIGPIPE when the
// peer has gone; the service must not die of a vanished mail server. The
// signal is blocked on this thread for the duration and a SIGPIPE raised
// meanwhile is taken off again.
class SigpipeBlock {
 public:
  SigpipeBlock() {
    sigemptyset(&m_set);
    sigaddset(&m_set, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &m_set, &m_old);
    sigset_t pending;
    sigpending(&pending);
    // A SIGPIPE that was already pending is not ours, so the destructor must leave it in place.
    m_pendingBefore = sigismember(&pending, SIGPIPE) == 1;
  }
  ~SigpipeBlock() {
    if (!m_pendingBefore) {
      sigset_t pending;
      sigpending(&pending);
      if (sigismember(&pending, SIGPIPE) == 1) {
        const struct timespec zero = {0, 0};
        // Takes the signal off without waiting. This must precede restoring the mask, since
        // unblocking would deliver it.
        sigtimedwait(&m_set, nullptr, &zero);
      }
    }
    pthread_sigmask(SIG_SETMASK, &m_old, nullptr);
  }

 private:
  sigset_t m_set;
  sigset_t m_old;
  bool m_pendingBefore;
};

// Empties this thread's OpenSSL error queue, oldest entry first, joined by "; ". A second call
// gives an empty string.
std::string OpenSslErrors() {
  std::string text;
  unsigned long code;
  while ((code = ERR_get_error()) != 0) {
    char buffer[256];
    ERR_error_string_n(code, buffer, sizeof buffer);
    if (!text.empty()) text += "; ";
    text += buffer;
  }
  return text;
}

// A connect to a local port nobody listens on can meet itself: when the
// kernel picks that very port as the socket's own, the socket is joined to
// itself and would read back what it writes.
bool IsSelfConnected(int fd) {
  struct sockaddr_storage local, peer;
  socklen_t localLength = sizeof local, peerLength = sizeof peer;
  if (getsockname(fd, reinterpret_cast<struct sockaddr*>(&local), &localLength) != 0 ||
      getpeername(fd, reinterpret_cast<struct sockaddr*>(&peer), &peerLength) != 0)
    return false;
  return localLength == peerLength && memcmp(&local, &peer, localLength) == 0;
}

bool IsIpAddress(const std::string& host) {
  unsigned char buffer[sizeof(struct in6_addr)];
  return inet_pton(AF_INET, host.c_str(), buffer) == 1 || inet_pton(AF_INET6, host.c_str(), buffer) == 1;
}

}  // namespace

SMTPConnectorSocket::SMTPConnectorSocket()
    : m_fd(-1), m_cancelFd(-1), m_ctx(nullptr), m_ssl(nullptr), m_tlsBroken(false) {}

SMTPConnectorSocket::~SMTPConnectorSocket() { Close(); }

// Drops an earlier connection, then tries the resolved addresses in turn until one connects or the
// limit is reached. On failure m_fd is -1 and *error holds the reason; on success *error is empty.
SMTPConnectorSocket::Status SMTPConnectorSocket::Connect(const std::string& host, int port, int timeoutMs,
                                                         std::string* error) {
  Close();
  if (host.empty()) {
    *error = "no server configured";
    return kError;
  }
  if (port < 1 || port > 65535) {
    *error = "port out of range";
    return kError;
  }
  // Checked ahead of the name lookup, because getaddrinfo does not watch the cancel descriptor.
  if (m_cancelFd >= 0) {
    struct pollfd p = {m_cancelFd, POLLIN, 0};
    if (poll(&p, 1, 0) > 0) {
      *error = "cancelled";
      return kError;
    }
  }
  struct addrinfo hints;
  memset(&hints, 0, sizeof hints);
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_NUMERICSERV;
  struct addrinfo* addresses = nullptr;
  const std::string service = std::to_string(port);
  const int rc = getaddrinfo(host.c_str(), service.c_str(), &hints, &addresses);
  if (rc != 0) {
    *error = std::string("cannot resolve host: ") + gai_strerror(rc);
    return kError;
  }
  // The clock starts after the name lookup and runs for all addresses together: with 15000 ms, an
  // address that fails after 10 seconds leaves 5 for the rest.
  const auto deadline = DeadlineIn(timeoutMs);
  Status status = kError;
  *error = "no address";
  for (struct addrinfo* a = addresses; a != nullptr; a = a->ai_next) {
    // Non-blocking, so that connect, send and recv return at once and the waiting happens in
    // WaitFor. Close-on-exec keeps the connection out of programs the process starts.
    const int fd = socket(a->ai_family, a->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, a->ai_protocol);
    if (fd < 0) {
      *error = strerror(errno);
      continue;
    }
    if (connect(fd, a->ai_addr, a->ai_addrlen) == 0) {
      m_fd = fd;
      status = kOk;
      break;
    }
    if (errno != EINPROGRESS) {
      *error = strerror(errno);
      close(fd);
      continue;
    }
    // WaitFor polls m_fd, so it is set before the connection stands and taken back below if the
    // attempt fails.
    m_fd = fd;
    const int ready = WaitFor(POLLOUT, deadline);
    int soError = 0;
    socklen_t length = sizeof soError;
    // A failed connect makes the socket writable as well; only SO_ERROR tells the two outcomes
    // apart.
    if (ready > 0 && getsockopt(fd, SOL_SOCKET, SO_ERROR, &soError, &length) == 0 && soError == 0) {
      status = kOk;
      break;
    }
    m_fd = -1;
    close(fd);
    if (ready == 0) {
      *error = "time limit reached";
      status = kTimeout;
      break;  // the limit covers all addresses
    }
    *error = strerror(soError != 0 ? soError : errno);
  }
  freeaddrinfo(addresses);
  // Reported as a refused connection, which is what a port without a listener normally gives.
  if (status == kOk && IsSelfConnected(m_fd)) {
    close(m_fd);
    m_fd = -1;
    *error = strerror(ECONNREFUSED);
    status = kError;
  }
  if (status == kOk) error->clear();
  return status;
}

// Returns 1 when the socket is ready, 0 when the deadline has passed, and -1 on cancellation or a
// poll error.
int SMTPConnectorSocket::WaitFor(short events, std::chrono::steady_clock::time_point deadline) {
  for (;;) {
    struct pollfd p[2];
    p[0].fd = m_fd;
    p[0].events = events;
    p[0].revents = 0;
    p[1].fd = m_cancelFd;  // ignored by poll when -1
    p[1].events = POLLIN;
    p[1].revents = 0;
    const int left = Tollomar::MillisecondsLeft(deadline);
    const int rc = poll(p, 2, left);
    // Looked at before the socket's result, so cancellation wins even when data is ready.
    if (p[1].revents != 0) return -1;
    if (rc > 0) return 1;  // also POLLERR / POLLHUP: the next call tells
    if (rc == 0 && left == 0) return 0;
    // poll ended while time was still left when it began; the next round computes the rest anew.
    if (rc == 0) continue;
    if (errno != EINTR) return -1;
  }
}

// One deadline covers the whole text, however many pieces it takes. *written counts the bytes
// handed over, also when the call fails part way.
SMTPConnectorSocket::Status SMTPConnectorSocket::Write(const char* data, size_t length, int timeoutMs,
                                                       size_t* written) {
  *written = 0;
  if (m_fd < 0) return kNotConnected;
  const auto deadline = DeadlineIn(timeoutMs);
  while (*written < length) {
    const char* from = data + *written;
    const size_t rest = length - *written;
    if (m_ssl != nullptr) {
      SigpipeBlock block;
      // SSL_get_error also looks at the error queue, so a stale entry could make a mere "try
      // again" look fatal.
      ERR_clear_error();
      // SSL_write takes an int length, so larger texts go in pieces of at most 0x40000000 bytes.
      // After a "want" result, data and length are the same on the next try, as OpenSSL requires
      // by default.
      const int chunk = rest > 0x40000000 ? 0x40000000 : static_cast<int>(rest);
      const int n = SSL_write(m_ssl, from, chunk);
      if (n > 0) {
        *written += static_cast<size_t>(n);
        continue;
      }
      const int e = SSL_get_error(m_ssl, n);
      int ready;
      if (e == SSL_ERROR_WANT_WRITE)
        ready = WaitFor(POLLOUT, deadline);
      else if (e == SSL_ERROR_WANT_READ)
        ready = WaitFor(POLLIN, deadline);
      else {
        // Tells Close to leave out the TLS shutdown.
        m_tlsBroken = true;
        return kError;
      }
      if (ready == 0) return kTimeout;
      if (ready < 0) return kError;
    } else {
      // MSG_NOSIGNAL does for the plain socket what SigpipeBlock does for SSL_write.
      const ssize_t n = send(m_fd, from, rest, MSG_NOSIGNAL);
      if (n > 0) {
        *written += static_cast<size_t>(n);
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
        const int ready = WaitFor(POLLOUT, deadline);
        if (ready == 0) return kTimeout;
        if (ready < 0) return kError;
        continue;
      }
      return kError;
    }
  }
  return kOk;
}

// Returns the number of bytes read, 0 at the end of the stream, -2 when the deadline passed and -1
// on failure or cancellation.
long SMTPConnectorSocket::ReadSome(char* buffer, size_t size,
                                   std::chrono::steady_clock::time_point deadline) {
  for (;;) {
    if (m_ssl != nullptr) {
      ERR_clear_error();
      // Reading comes before waiting because OpenSSL may already hold decrypted bytes, which poll
      // on the descriptor cannot see.
      const int n = SSL_read(m_ssl, buffer, static_cast<int>(size));
      if (n > 0) return n;
      const int e = SSL_get_error(m_ssl, n);
      int ready;
      if (e == SSL_ERROR_ZERO_RETURN) return 0;
      if (e == SSL_ERROR_WANT_READ)
        ready = WaitFor(POLLIN, deadline);
      else if (e == SSL_ERROR_WANT_WRITE)
        ready = WaitFor(POLLOUT, deadline);
      else {
        m_tlsBroken = true;
        return -1;
      }
      if (ready == 0) return -2;
      if (ready < 0) return -1;
    } else {
      const ssize_t n = recv(m_fd, buffer, size, 0);
      if (n >= 0) return static_cast<long>(n);
      if (errno == EINTR) continue;
      if (errno != EAGAIN && errno != EWOULDBLOCK) return -1;
      const int ready = WaitFor(POLLIN, deadline);
      if (ready == 0) return -2;
      if (ready < 0) return -1;
    }
  }
}

// For "250-mail" followed by "250 AUTH LOGIN", the "-" in the first line announces more and the
// second line ends the reply, so both are returned with their line ends. After a timeout the bytes
// received so far stay in m_pending.
SMTPConnectorSocket::Status SMTPConnectorSocket::ReadReply(std::string* reply, int timeoutMs) {
  reply->clear();
  if (m_fd < 0) return kNotConnected;
  const auto deadline = DeadlineIn(timeoutMs);
  size_t lineStart = 0;  // start of the line being examined in m_pending
  for (;;) {
    // Take every complete line already received.
    size_t end;
    while ((end = m_pending.find('\n', lineStart)) != std::string::npos) {
      const std::string line = m_pending.substr(lineStart, end - lineStart);
      lineStart = end + 1;
      // A line too short to hold a fourth character ends the reply as well.
      const bool more = line.size() >= 4 && line[3] == '-';
      if (!more) {
        reply->assign(m_pending, 0, lineStart);
        // Bytes behind the reply stay for the next call.
        m_pending.erase(0, lineStart);
        return kOk;
      }
    }
    // Tested only after the lines were scanned, so a reply that is already complete is still
    // returned. The limit stops a peer that never ends its reply.
    if (m_pending.size() > Tollomar::Limits::kMaxSmtpReplyBytes) {
      m_pending.clear();
      return kError;
    }
    char buffer[1024];
    const long n = ReadSome(buffer, sizeof buffer, deadline);
    if (n == -2) return kTimeout;
    if (n < 0) return kError;
    if (n == 0) {
      // A peer that closed between replies is not an error of the reply.
      const bool nothing = m_pending.empty();
      m_pending.clear();
      return nothing ? kClosed : kError;
    }
    m_pending.append(buffer, static_cast<size_t>(n));
  }
}

// Bytes left over from ReadReply come first, and the previous content of *data is discarded. kOk
// means that the peer ended the stream.
SMTPConnectorSocket::Status SMTPConnectorSocket::ReadUntilClosed(std::string* data, size_t max,
                                                                int timeoutMs) {
  data->swap(m_pending);
  m_pending.clear();
  if (m_fd < 0) return kNotConnected;
  const auto deadline = DeadlineIn(timeoutMs);
  char buffer[16384];
  for (;;) {
    // Tested after each append, so on this error *data already holds more than `max` bytes.
    if (data->size() > max) return kError;
    const long n = ReadSome(buffer, sizeof buffer, deadline);
    if (n == 0) return kOk;
    if (n == -2) return kTimeout;
    if (n < 0) return kError;
    data->append(buffer, static_cast<size_t>(n));
  }
}

// Expects a connection that is still plain, because m_ctx and m_ssl are assigned anew. Once past
// the first check, each failure closes the connection, so the dialogue cannot go on unencrypted.
SMTPConnectorSocket::Status SMTPConnectorSocket::StartTls(const std::string& host, bool verify,
                                                          const std::string& caFile, int timeoutMs,
                                                          std::string* error) {
  if (m_fd < 0) return kNotConnected;
  // Bytes that arrived before the handshake are not from the TLS peer
  // (a reply injected after "220"); they must not be read as its answers.
  m_pending.clear();
  ERR_clear_error();
  m_ctx = SSL_CTX_new(TLS_client_method());
  if (m_ctx == nullptr) {
    *error = "cannot create the TLS context: " + OpenSslErrors();
    Close();
    return kError;
  }
  // Replies carry their own framing; a close without close_notify after
  // "QUIT" is an ordinary end of stream.
  SSL_CTX_set_options(m_ctx, SSL_OP_IGNORE_UNEXPECTED_EOF);
  if (verify) {
    SSL_CTX_set_verify(m_ctx, SSL_VERIFY_PEER, nullptr);
    const bool loaded = caFile.empty() ? SSL_CTX_set_default_verify_paths(m_ctx) == 1
                                       : LoadTrustedCertificates(m_ctx, caFile, error);
    if (!loaded) {
      if (caFile.empty()) *error = "cannot load the trusted certificates: " + OpenSslErrors();
      Close();
      return kError;
    }
  } else {
    SSL_CTX_set_verify(m_ctx, SSL_VERIFY_NONE, nullptr);
  }
  m_ssl = SSL_new(m_ctx);
  if (m_ssl == nullptr || SSL_set_fd(m_ssl, m_fd) != 1) {
    *error = "cannot create the TLS session: " + OpenSslErrors();
    Close();
    return kError;
  }
  const bool ip = IsIpAddress(host);
  // The server name extension carries host names only, not IP addresses.
  if (!ip) SSL_set_tlsext_host_name(m_ssl, host.c_str());
  if (verify) {
    // Without an expected name, a valid certificate issued for some other host would pass the
    // chain check.
    const int named = ip ? X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(m_ssl), host.c_str())
                         : SSL_set1_host(m_ssl, host.c_str());
    if (named != 1) {
      *error = "cannot set the expected server name";
      Close();
      return kError;
    }
  }
  const auto deadline = DeadlineIn(timeoutMs);
  for (;;) {
    SigpipeBlock block;
    ERR_clear_error();
    const int rc = SSL_connect(m_ssl);
    if (rc == 1) return kOk;
    const int e = SSL_get_error(m_ssl, rc);
    // Stays -1 for errors other than the two "want" cases, so these and a cancelled wait share the
    // failure path below.
    int ready = -1;
    if (e == SSL_ERROR_WANT_READ)
      ready = WaitFor(POLLIN, deadline);
    else if (e == SSL_ERROR_WANT_WRITE)
      ready = WaitFor(POLLOUT, deadline);
    if (ready > 0) continue;
    if (ready == 0) {
      *error = "time limit reached during the TLS handshake";
      Close();
      return kTimeout;
    }
    // Read before Close frees the session. It separates a rejected certificate from other
    // handshake failures.
    const long verifyResult = SSL_get_verify_result(m_ssl);
    *error = verifyResult != X509_V_OK ? std::string("server certificate not accepted: ") +
                                             X509_verify_cert_error_string(verifyResult)
                                       : "TLS handshake failed: " + OpenSslErrors();
    Close();
    return kError;
  }
}

// Protocol and cipher, such as "TLSv1.3 TLS_AES_256_GCM_SHA384"; empty while the connection is
// plain.
std::string SMTPConnectorSocket::TlsDescription() const {
  if (m_ssl == nullptr) return std::string();
  return std::string(SSL_get_version(m_ssl)) + " " + SSL_get_cipher_name(m_ssl);
}

// May be called repeatedly, since each part is released only if present. The cancel descriptor is
// borrowed and stays open.
void SMTPConnectorSocket::Close() {
  if (m_ssl != nullptr) {
    // After a fatal TLS error OpenSSL forbids a shutdown.
    if (m_fd >= 0 && !m_tlsBroken && SSL_is_init_finished(m_ssl)) {
      SigpipeBlock block;
      ERR_clear_error();
      SSL_shutdown(m_ssl);  // one close_notify; the answer is not awaited
    }
    // Does not close the descriptor, because SSL_set_fd leaves it with the caller; it is closed
    // below, after the shutdown message has used it.
    SSL_free(m_ssl);
    m_ssl = nullptr;
  }
  if (m_ctx != nullptr) {
    SSL_CTX_free(m_ctx);
    m_ctx = nullptr;
  }
  if (m_fd >= 0) {
    close(m_fd);
    m_fd = -1;
  }
  // Leftover bytes must not be taken for the greeting of the next connection.
  m_pending.clear();
  m_tlsBroken = false;
  ERR_clear_error();
}
