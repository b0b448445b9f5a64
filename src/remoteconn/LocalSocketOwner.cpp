#include "remoteconn/LocalSocketOwner.h"

#include <errno.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>

#include <cstring>

namespace {

// Fills the family and the addresses of `id` from one end; false for an
// address family the lookup cannot take.
bool Describe(const sockaddr_storage& address, uint8_t* family, __be16* port, __be32* bytes) {
  if (address.ss_family == AF_INET) {
    const auto& v4 = reinterpret_cast<const sockaddr_in&>(address);
    *family = AF_INET;
    *port = v4.sin_port;
    std::memcpy(bytes, &v4.sin_addr, 4);
    return true;
  }
  if (address.ss_family != AF_INET6) return false;
  const auto& v6 = reinterpret_cast<const sockaddr_in6&>(address);
  *port = v6.sin6_port;
  if (IN6_IS_ADDR_V4MAPPED(&v6.sin6_addr)) {
    // A dual-stack listener sees an IPv4 client in this form; its socket is IPv4.
    *family = AF_INET;
    std::memcpy(bytes, v6.sin6_addr.s6_addr + 12, 4);
  } else {
    *family = AF_INET6;
    std::memcpy(bytes, &v6.sin6_addr, 16);
  }
  return true;
}

}  // namespace

LocalSocketOwner::LocalSocketOwner()
    : m_socket(socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, NETLINK_SOCK_DIAG)) {}

long long LocalSocketOwner::Find(const sockaddr_storage& remote, const sockaddr_storage& local) {
  if (!m_socket.ok()) return -1;
  struct {
    nlmsghdr header;
    inet_diag_req_v2 request;
  } message{};
  uint8_t remoteFamily = 0;
  uint8_t localFamily = 0;
  // The client's socket has the remote address as its source.
  if (!Describe(remote, &remoteFamily, &message.request.id.idiag_sport, message.request.id.idiag_src) ||
      !Describe(local, &localFamily, &message.request.id.idiag_dport, message.request.id.idiag_dst) ||
      remoteFamily != localFamily)
    return -1;
  message.header.nlmsg_len = sizeof message;
  message.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
  message.header.nlmsg_flags = NLM_F_REQUEST;
  message.header.nlmsg_seq = ++m_sequence;
  message.request.sdiag_family = remoteFamily;
  message.request.sdiag_protocol = IPPROTO_TCP;
  message.request.idiag_states = ~0u;
  message.request.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
  message.request.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;
  sockaddr_nl kernel{};
  kernel.nl_family = AF_NETLINK;
  if (sendto(m_socket.get(), &message, sizeof message, 0, reinterpret_cast<sockaddr*>(&kernel),
             sizeof kernel) != static_cast<ssize_t>(sizeof message))
    return -1;
  // The kernel answers at once; a late answer to an earlier question is
  // skipped by its sequence number.
  alignas(nlmsghdr) char buffer[4096];
  for (;;) {
    pollfd ready = {m_socket.get(), POLLIN, 0};
    if (poll(&ready, 1, 20) <= 0) return -1;
    const ssize_t n = recv(m_socket.get(), buffer, sizeof buffer, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return -1;
    unsigned int left = static_cast<unsigned int>(n);
    for (nlmsghdr* reply = reinterpret_cast<nlmsghdr*>(buffer); NLMSG_OK(reply, left);
         reply = NLMSG_NEXT(reply, left)) {
      if (reply->nlmsg_seq != m_sequence) continue;
      if (reply->nlmsg_type != SOCK_DIAG_BY_FAMILY || reply->nlmsg_len < NLMSG_LENGTH(sizeof(inet_diag_msg)))
        return -1;
      const auto* socketInfo = static_cast<const inet_diag_msg*>(NLMSG_DATA(reply));
      // A socket no process holds any more (closing, time-wait) reports no
      // owner worth trusting.
      const bool held = socketInfo->idiag_inode != 0 && (socketInfo->idiag_state == TCP_ESTABLISHED ||
                                                         socketInfo->idiag_state == TCP_CLOSE_WAIT);
      return held ? static_cast<long long>(socketInfo->idiag_uid) : -1;
    }
  }
}
