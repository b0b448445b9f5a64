/*
 * Runs the accept loop behind the command port: one thread polls the listening socket and an
 * eventfd, takes in waiting connections and clears away ended ones. Start opens both descriptors
 * before it launches Entry; AddConnection asks ConnectionAdmission whether a new socket is served,
 * refused or takes the place of an older one. Connection threads report their end through the
 * eventfd. The connection list changes under m_mutex, and Stop joins the listener before it
 * empties that list.
 */
#include "remoteconn/TCPSocketServerWorker.h"

#include <arpa/inet.h>
#include <errno.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <vector>

#include "remoteconn/ConnectionAdmission.h"
#include "remoteconn/LogonThrottle.h"
#include "remoteconn/TCPSocketServer.h"
#include "util/Logging.h"

log4cxx::LoggerPtr TCPSocketServerWorker::logger = Tollomar::GetClassLogger("TCPSocketServerWorker");

namespace {

using Clock = std::chrono::steady_clock;

// Room for a burst while the listener is busy; it takes them all at once.
const int kBacklog = 128;
// Poll reports the socket again while connections still wait: 100 of them are taken as 64 and then
// 36, with a Reap in between.
const int kAcceptBatch = 64;
const int kNoteSeconds = 10;

// Closed with a reset: a flood of refused connections leaves no TIME_WAIT
// entries behind.
void Reset(int socket) {
  // Linger switched on with a time of zero makes close drop unsent data and send a reset.
  const linger now = {1, 0};
  setsockopt(socket, SOL_SOCKET, SO_LINGER, &now, sizeof now);
  close(socket);
}

}  // namespace

TCPSocketServerWorker::TCPSocketServerWorker(TCPSocketServer* server, int acceptPeriodSeconds)
    : m_server(server), m_acceptPeriodSeconds(acceptPeriodSeconds) {}

// The eventfd outlives Stop because connection threads may call Wake until they are joined; closed
// earlier, its number could be reused and the write would reach another descriptor.
TCPSocketServerWorker::~TCPSocketServerWorker() {
  Stop();
  if (m_wake >= 0) close(m_wake);
}

int TCPSocketServerWorker::InitServerConnector() {
  const int port = m_server->GetPort();
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = m_server->GetBindAddress();
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return errno;
  const int on = 1;
  if (setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0 ||
      bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(fd, kBacklog) != 0) {
    // Saved first, since close may overwrite errno.
    const int error = errno;
    close(fd);
    return error;
  }
  m_listenSocket = fd;
  return 0;
}

int TCPSocketServerWorker::Start() {
  m_stop = false;
  const int error = InitServerConnector();
  if (error != 0) return error;
  m_wake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (m_wake < 0) return errno;
  // std::thread reports failure by exception; its code becomes the return value, so the caller
  // handles one kind of error.
  try {
    m_thread = std::thread(&TCPSocketServerWorker::Entry, this);
  } catch (const std::system_error& e) {
    return e.code().value();
  }
  return 0;
}

// The eventfd adds up what is written, so several wake-ups before one read merge into one. It
// never blocks, and a write that fails on a full counter loses nothing: the descriptor is readable
// already.
void TCPSocketServerWorker::Wake() {
  if (m_wake < 0) return;
  const uint64_t one = 1;
  (void)!write(m_wake, &one, sizeof one);
}

void TCPSocketServerWorker::ConnectionEnded() { Wake(); }

int TCPSocketServerWorker::ActiveConnections() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  int live = 0;
  for (const auto& item : m_connections)
    if (item->GetHandler()->IsLive()) ++live;
  return live;
}

void TCPSocketServerWorker::Entry() {
  pollfd fds[2] = {{m_listenSocket, POLLIN, 0}, {m_wake, POLLIN, 0}};
  while (!m_stop) {
    // Woken by a new connection, an ended one or Stop; the period only
    // bounds a missed wake-up.
    const int ready = poll(fds, 2, m_acceptPeriodSeconds * 1000);
    if (m_stop) break;
    if (ready < 0) continue;
    // Drained before Reap: a wake-up that comes after this read leaves the descriptor readable,
    // and the next poll returns at once.
    if ((fds[1].revents & POLLIN) != 0) {
      uint64_t count;
      (void)!read(m_wake, &count, sizeof count);
    }
    Reap(false);
    if ((fds[0].revents & POLLIN) == 0) continue;
    // All that waits, up to a batch: a flood must not fill the backlog
    // before the operator's connection is seen.
    for (int i = 0; i < kAcceptBatch && !m_stop; ++i) {
      sockaddr_storage remote{};
      socklen_t length = sizeof remote;
      const int fd = accept4(m_listenSocket, reinterpret_cast<sockaddr*>(&remote), &length,
                             SOCK_NONBLOCK | SOCK_CLOEXEC);
      // The listening socket does not block, so an empty queue ends the batch here, as does an
      // accept error.
      if (fd < 0) break;
      AddConnection(fd, remote);
    }
  }
}

// Notes at 0, 3, 7 and 12 seconds give two lines: the first, and the one at 12, which reports 2
// left out. A default m_lastNote means that nothing was logged yet, so the first note always
// passes.
void TCPSocketServerWorker::Note(const std::string& text, bool warning) {
  const Clock::time_point now = Clock::now();
  if (m_lastNote != Clock::time_point() && now - m_lastNote < std::chrono::seconds(kNoteSeconds)) {
    ++m_notesLeftOut;
    return;
  }
  std::string line = text;
  if (m_notesLeftOut > 0)
    line += " (" + std::to_string(m_notesLeftOut) + " notes of the connection limits left out before)";
  m_lastNote = now;
  m_notesLeftOut = 0;
  if (warning)
    LOG4CXX_WARN(logger, line);
  else
    LOG4CXX_INFO(logger, line);
}

void TCPSocketServerWorker::AddConnection(int socket, const sockaddr_storage& remote) {
  sockaddr_storage local{};
  socklen_t length = sizeof local;
  if (getsockname(socket, reinterpret_cast<sockaddr*>(&local), &length) != 0) local.ss_family = AF_UNSPEC;
  const ConnectionPeer peer = ConnectionPeer::Of(remote, m_owners.Find(remote, local));
  const bool trusted = m_server->GetThrottle()->Trusted(peer);
  const ConnectionLimits limits = m_server->GetLimits();
  const std::string from = Tollomar::ToLog(AddressText(remote));
  // A connection chosen to give way may log on just before; then the
  // choice is made again, a few times at most.
  for (int round = 0;; ++round) {
    std::vector<ConnectionAdmission::Served> served;
    // Safe to use after the lock: entries are deleted only by Reap, on
    // this thread.
    std::vector<TCPConnectionHandler*> handlers;
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      for (const auto& item : m_connections) {
        TCPConnectionHandler* handler = item->GetHandler();
        if (!handler->IsLive()) continue;
        served.push_back({handler->Peer(), handler->AcceptedAt(), !handler->HasLoggedOn(),
                          handler->MayGiveWay(), handler->Trusted()});
        // Kept in step with served, because the decision names the connection to displace by its
        // index; an entry skipped in one must be skipped in both.
        handlers.push_back(handler);
      }
    }
    const ConnectionAdmission::Decision decision =
        ConnectionAdmission::Decide(served, peer, Clock::now(), limits, trusted);
    // Rounds 0 to 2 may each fail to displace a connection; round 3 refuses whatever the decision
    // is, which bounds the loop.
    if (decision.kind == ConnectionAdmission::Decision::REFUSE_PEER_FULL || round == 3) {
      Note("Too many connections from " + from + " wait for their log-on; a new one is closed", true);
      Reset(socket);
      return;
    }
    if (decision.kind == ConnectionAdmission::Decision::REFUSE_FULL) {
      Note("Connection limit reached; a new connection from " + from + " is closed", true);
      Reset(socket);
      return;
    }
    if (decision.giveWay < 0) break;
    TCPConnectionHandler* old = handlers[static_cast<size_t>(decision.giveWay)];
    if (old->GiveWay()) {
      Note("A connection from " + old->AddressForLog() + " that had not logged on gives way to one from " +
               from,
           false);
      break;
    }
  }
  std::unique_ptr<ConnectionItem> item(new ConnectionItem(new TCPConnectionHandler(
      this, m_server->GetCmdProcessor(), m_server->GetThrottle(), socket, remote, peer, trusted, limits)));
  if (!item->GetHandler()->Start()) return;  // the item closes the socket
  // Listed only once its thread runs. If it ends before this point, its wake-up stays in the
  // eventfd for the next poll.
  std::lock_guard<std::mutex> lock(m_mutex);
  m_connections.push_back(std::move(item));
}

void TCPSocketServerWorker::Reap(bool all) {
  std::list<std::unique_ptr<ConnectionItem>> done;
  {
    // Entries are only moved out under the lock; joining here would hold up ActiveConnections for
    // as long as a connection takes to end.
    std::lock_guard<std::mutex> lock(m_mutex);
    for (auto it = m_connections.begin(); it != m_connections.end();) {
      if (all || (*it)->GetHandler()->IsFinished()) {
        done.push_back(std::move(*it));
        it = m_connections.erase(it);
      } else {
        ++it;
      }
    }
  }
  // Told first, then joined: a stop takes as long as the slowest
  // connection, not their sum.
  for (auto& item : done) item->GetHandler()->Stop();
  done.clear();
}

int TCPSocketServerWorker::Stop() {
  // The flag is set before the wake-up, or the listener could drain the eventfd, see no stop and
  // sleep for another period. The join comes before Reap, as the listener could still add
  // connections, and before the socket is closed, as the listener polls it.
  m_stop = true;
  Wake();
  if (m_thread.joinable()) m_thread.join();
  Reap(true);
  if (m_listenSocket >= 0) {
    close(m_listenSocket);
    m_listenSocket = -1;
  }
  return 0;
}
