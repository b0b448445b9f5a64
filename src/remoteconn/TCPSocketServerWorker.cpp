#include "remoteconn/TCPSocketServerWorker.h"

#include <arpa/inet.h>
#include <errno.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "remoteconn/TCPSocketServer.h"
#include "util/Logging.h"

log4cxx::LoggerPtr TCPSocketServerWorker::logger = Tollomar::GetClassLogger("TCPSocketServerWorker");

namespace {

const int kBacklog = 16;

[[noreturn]] void FailListening(int port) {
  std::fprintf(stderr, "FATAL Could not initialize socket server at port: %d\n", port);
  std::fflush(stderr);
  std::abort();
}

}  // namespace

TCPSocketServerWorker::TCPSocketServerWorker(TCPSocketServer* server, int acceptPeriodSeconds)
    : m_server(server), m_acceptPeriodSeconds(acceptPeriodSeconds) {}

TCPSocketServerWorker::~TCPSocketServerWorker() {
  Stop();
  if (m_wake >= 0) close(m_wake);
}

void TCPSocketServerWorker::InitServerConnector() {
  const int port = m_server->GetPort();
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = m_server->GetBindAddress();
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  const int on = 1;
  if (fd < 0 || setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0 ||
      bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(fd, kBacklog) != 0)
    FailListening(port);
  m_listenSocket = fd;
}

bool TCPSocketServerWorker::Start() {
  m_stop = false;
  m_wake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  InitServerConnector();
  if (m_wake < 0) return false;
  try {
    m_thread = std::thread(&TCPSocketServerWorker::Entry, this);
  } catch (const std::system_error&) {
    return false;
  }
  return true;
}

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
    if ((fds[1].revents & POLLIN) != 0) {
      uint64_t count;
      (void)!read(m_wake, &count, sizeof count);
    }
    Reap(false);
    if ((fds[0].revents & POLLIN) == 0) continue;
    sockaddr_in peer{};
    socklen_t length = sizeof peer;
    const int fd = accept4(m_listenSocket, reinterpret_cast<sockaddr*>(&peer), &length, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd >= 0) AddConnection(fd, peer);
  }
}

void TCPSocketServerWorker::AddConnection(int socket, const sockaddr_in& peer) {
  const ConnectionLimits limits = m_server->GetLimits();
  int live = 0;
  int pendingFromPeer = 0;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    for (const auto& item : m_connections) {
      const TCPConnectionHandler* handler = item->GetHandler();
      if (!handler->IsLive()) continue;
      ++live;
      if (handler->PeerAddress() == peer.sin_addr.s_addr && !handler->HasLoggedOn()) ++pendingFromPeer;
    }
  }
  if (live >= limits.maxConnections) {
    LOG4CXX_WARN(logger, "Connection limit reached; a new connection is closed");
    close(socket);
    return;
  }
  if (pendingFromPeer >= limits.maxPendingPerPeer) {
    char text[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &peer.sin_addr, text, sizeof text);
    LOG4CXX_WARN(logger, "Too many connections from " << text << " wait for their log-on; a new one is closed");
    close(socket);
    return;
  }
  std::unique_ptr<ConnectionItem> item(new ConnectionItem(
      new TCPConnectionHandler(this, m_server->GetCmdProcessor(), m_server->GetThrottle(), socket, peer, limits)));
  if (!item->GetHandler()->Start()) return;  // the item closes the socket
  std::lock_guard<std::mutex> lock(m_mutex);
  m_connections.push_back(std::move(item));
}

void TCPSocketServerWorker::Reap(bool all) {
  std::list<std::unique_ptr<ConnectionItem>> done;
  {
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
