/*
 * Serves one client on a thread of its own: Entry sends the greeting, Serve reads bytes into the
 * framer, and AnswerLines passes complete lines to the processor and writes the replies. Password
 * tries go through the throttle first, and their outcome is counted before the reply leaves. Two
 * atomics coordinate with other threads: m_status says when to end, and m_logon decides between a
 * password check and giving way. An eventfd polled beside the socket lets Stop interrupt a wait.
 */
#include "remoteconn/TCPConnectionHandler.h"

#include <errno.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>

#include "remoteconn/CmdProcessor.h"
#include "remoteconn/LogonThrottle.h"
#include "remoteconn/TCPSocketServerWorker.h"
#include "util/Deadline.h"
#include "util/Logging.h"

log4cxx::LoggerPtr TCPConnectionHandler::logger = Tollomar::GetClassLogger("TCPConnectionHandler");

namespace {

using Clock = std::chrono::steady_clock;

// The length is passed along so that a zero character inside the text does not cut the result
// short.
std::string Utf8(const wxString& text) {
  const wxScopedCharBuffer bytes = text.utf8_str();
  return std::string(bytes.data(), bytes.length());
}

// The address, and for a client on this host the account it counts for.
wxString PeerText(const wxString& address, const ConnectionPeer& peer) {
  if (peer.Account() == ConnectionPeer::kNoAccount) return address;
  return wxString::Format("%s (uid %lld)", address, peer.Account());
}

}  // namespace

// The initialisers build on each other: m_peerText is made from m_peer, and m_addressLog from
// m_peerText. Members are initialised in the order of their declaration, so these three must stay
// in that order in the header. A failed eventfd leaves -1 in m_wake, which Start checks.
TCPConnectionHandler::TCPConnectionHandler(TCPSocketServerWorker* listener, CmdProcessor* processor,
                                           LogonThrottle* throttle, int socket,
                                           const sockaddr_storage& address, const ConnectionPeer& peer,
                                           bool trusted, const ConnectionLimits& limits)
    : m_listener(listener),
      m_processor(processor),
      m_throttle(throttle),
      m_socket(socket),
      m_wake(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)),
      m_peerKey(peer),
      m_trusted(trusted),
      m_accepted(Clock::now()),
      m_peer(AddressText(address)),
      m_peerText(PeerText(m_peer, peer)),
      m_addressLog(Utf8(m_peerText)),
      m_loopbackPeer(IsLoopbackAddress(address)),
      m_limits(limits) {}

// Must not run on the connection's own thread, which cannot join itself. The thread polls m_wake
// until it ends, so the descriptor is closed after Join. A thread that ran has set m_socket to -1
// already.
TCPConnectionHandler::~TCPConnectionHandler() {
  Stop();
  Join();
  if (m_socket >= 0) close(m_socket);
  if (m_wake >= 0) close(m_wake);
}

// On false no thread exists and the socket is still open; the destructor closes it.
bool TCPConnectionHandler::Start() {
  if (m_wake < 0) return false;
  try {
    m_thread = std::thread(&TCPConnectionHandler::Entry, this);
  } catch (const std::system_error&) {
    LOG4CXX_WARN(logger, "No thread for a new connection; it is closed");
    return false;
  }
  return true;
}

// The status is set before the eventfd is written, so a thread woken by it finds STATUS_ENDING.
// Nothing reads the eventfd back: it stays readable, and later waits end at once too.
void TCPConnectionHandler::Stop() {
  m_status = STATUS_ENDING;
  if (m_wake >= 0) {
    const uint64_t one = 1;
    // Only fails when the counter is full: then it is signalled already.
    (void)!write(m_wake, &one, sizeof one);
  }
}

// The exchange succeeds for one side, this call or BeginCheck, so a connection cannot be dropped
// while its password is checked.
bool TCPConnectionHandler::GiveWay() {
  int waiting = LOGON_WAITING;
  if (!m_logon.compare_exchange_strong(waiting, LOGON_GAVE_WAY)) return false;
  m_live = false;
  Stop();
  return true;
}

// A failed exchange stores the current value in `waiting`. A connection that has logged on before
// may therefore check another password and stays LOGON_DONE, while one that gave way gets false.
bool TCPConnectionHandler::BeginCheck() {
  int waiting = LOGON_WAITING;
  return m_logon.compare_exchange_strong(waiting, LOGON_CHECKING) || waiting == LOGON_DONE;
}

void TCPConnectionHandler::Join() {
  if (m_thread.joinable()) m_thread.join();
}

// A signal restarts the wait with the full time-out. When the socket and the eventfd are ready
// together, the stop wins.
int TCPConnectionHandler::Wait(short events, int timeoutMs) {
  pollfd fds[2] = {{m_socket, events, 0}, {m_wake, POLLIN, 0}};
  for (;;) {
    if (m_status == STATUS_ENDING) return -1;
    const int ready = poll(fds, 2, timeoutMs);
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0 || (fds[1].revents & POLLIN) != 0) return -1;
    if (ready == 0) return 0;
    // Errors and hang-ups show in the following read or write.
    return 1;
  }
}

bool TCPConnectionHandler::SendAll(const std::string& bytes) {
  size_t sent = 0;
  while (sent < bytes.size()) {
    // MSG_NOSIGNAL turns a write to a closed peer into an error instead of a SIGPIPE, which would
    // by default end the process. Short writes are normal: of 5000 bytes 3000 may go out, and the
    // next round starts at offset 3000.
    const ssize_t n = send(m_socket, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n > 0) {
      sent += static_cast<size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) return false;
    // Each wait starts anew: the limit is on a write that makes no progress.
    if (Wait(POLLOUT, m_limits.writeStallSeconds * 1000) != 1) {
      LOG4CXX_INFO(logger, "A reply to " << Tollomar::ToLog(m_peer) << " made no progress; the connection is dropped");
      return false;
    }
  }
  return true;
}

// Polls the eventfd alone, so input from the client stays unread meanwhile. The end is fixed at
// the start and the time left is computed again each round, so signals do not lengthen the pause.
bool TCPConnectionHandler::Pause(long long ms) {
  if (ms <= 0) return m_status != STATUS_ENDING;
  const Clock::time_point end = Clock::now() + std::chrono::milliseconds(ms);
  for (;;) {
    if (m_status == STATUS_ENDING) return false;
    const int left = Tollomar::MillisecondsLeft(end);
    if (left == 0) return true;
    pollfd wake = {m_wake, POLLIN, 0};
    const int ready = poll(&wake, 1, left);
    if (ready < 0 && errno == EINTR) continue;
    if (ready != 0) return false;
  }
}

bool TCPConnectionHandler::Answer(const wxString& reply) {
  if (m_session.delayReply) {
    m_session.delayReply = false;
    // Only this connection waits; a Stop ends the wait.
    if (!Pause(m_limits.failedLogonDelayMs)) return false;
  }
  return SendAll(Utf8(reply) + "\r\n");
}

bool TCPConnectionHandler::AnswerLines() {
  std::string line;
  while (m_framer.NextLine(&line)) {
    // A password try from a peer, or for a name, with failures behind it
    // waits before it is checked, whether it is right or wrong.
    const bool logonTry =
        m_session.state == CmdSession::STATE_USER_NAMED &&
        CmdProcessor::decodeCommand(wxString::FromUTF8(line.data(), line.size())) == CmdProcessor::CMD_PASSWD;
    // The peer's delay comes before the turn, because a turn is taken as soon as TakeTurn returns
    // 0 and would be used up while this connection still waits.
    if (logonTry && !Pause(m_throttle->DelayFor(m_peerKey).count())) return false;
    // A wait reserves nothing. If two connections are told to wait 2000 ms for the same name, one
    // gets 0 afterwards and the other is told to wait again.
    while (logonTry) {
      const long long wait = m_throttle->TakeTurn(m_peerKey, m_session.user).count();
      if (wait <= 0) break;
      if (!Pause(wait)) return false;
    }
    // Given way meanwhile: the password is not checked.
    if (logonTry && !BeginCheck()) return false;
    int code = 0;
    const wxString reply = m_processor->executeLine(m_session, line, code);
    // Counted before the reply is sent, so a client that reacts to the reply meets the new delay.
    // The name is read from the session after the call; if it were empty, a failure would count
    // for the peer alone.
    if (logonTry && m_session.state == CmdSession::STATE_AUTHENTICATED)
      m_throttle->Succeeded(m_peerKey, m_session.user);
    if (logonTry && m_session.state == CmdSession::STATE_NOT_AUTHENTICATED)
      m_throttle->Failed(m_peerKey, m_peerText, m_session.user);
    if (m_session.state == CmdSession::STATE_AUTHENTICATED) {
      m_logon = LOGON_DONE;
    } else if (logonTry) {
      // Opens the connection to giving way again after a failed try. If an earlier log-on
      // succeeded, the value is LOGON_DONE, the exchange fails and that stays.
      int checking = LOGON_CHECKING;
      m_logon.compare_exchange_strong(checking, LOGON_WAITING);
    }
    // Lines received together with QUIT are still answered.
    if (m_session.state == CmdSession::STATE_QUIT) m_quit = true;
    if (!Answer(reply)) return false;
  }
  if (m_framer.IsOverlong()) {
    int code = 0;
    Answer(m_processor->lineTooLong(m_session, code));
    return false;
  }
  return !m_quit;
}

// The log-on deadline is fixed here and lines sent do not extend it. It is looked at between
// reads, so a password try already waiting in the throttle may finish later. After a log-on the
// wait has no limit.
void TCPConnectionHandler::Serve() {
  const Clock::time_point logonDeadline = Clock::now() + std::chrono::seconds(m_limits.logonSeconds);
  char buffer[CommandLineFramer::kBufferSize];
  while (m_status != STATUS_ENDING) {
    int timeoutMs = -1;
    if (!HasLoggedOn()) {
      timeoutMs = Tollomar::MillisecondsLeft(logonDeadline);
      if (timeoutMs == 0) {
        LOG4CXX_INFO(logger, "The connection from " << Tollomar::ToLog(m_peer) << " did not log on in time");
        return;
      }
    }
    const int ready = Wait(POLLIN, timeoutMs);
    if (ready < 0) return;
    if (ready == 0) continue;
    // The free space must be above 0, since a read of no bytes returns 0 and would look like a
    // close. A line that overfills the buffer ends the connection in AnswerLines before that.
    const ssize_t n = recv(m_socket, buffer, m_framer.FreeSpace(), 0);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) continue;
    // The peer closed or the read failed: what arrived is still answered.
    const bool ended = n <= 0;
    if (n > 0) m_framer.Append(buffer, static_cast<size_t>(n));
    if (!AnswerLines() || ended) return;
  }
}

void TCPConnectionHandler::Entry() {
  const wxString greeting = m_processor->connectionEstablished(m_session, m_peer, m_loopbackPeer);
  // A Stop may have come before the thread got here. The exchange leaves STATUS_ENDING in place,
  // where a plain store would lose the stop.
  int connected = STATUS_CONNECTED;
  m_status.compare_exchange_strong(connected, STATUS_STARTED);
  if (SendAll(Utf8(greeting) + "\r\n")) Serve();
  m_status = STATUS_ENDING;
  m_processor->connectionClosed(m_session);
  // Before the peer can see the close: a client that connects again at
  // once finds this connection no longer counted.
  m_live = false;
  shutdown(m_socket, SHUT_RDWR);
  close(m_socket);
  // Keeps the destructor from closing the number again, which by then may belong to another
  // descriptor.
  m_socket = -1;
  // Set before the listener is told, so that it finds this connection finished when it reacts.
  m_finished = true;
  m_listener->ConnectionEnded();
}
