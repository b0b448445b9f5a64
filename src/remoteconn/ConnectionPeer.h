// Who a command connection comes from, as the connection limits and the
// log-on throttle count it.
//
// A client on this host is one peer per local account, whatever address it
// connects from: every local user may bind any of 127.0.0.0/8 and of the
// host's own addresses, so the address tells nothing. When its account
// cannot be learnt, every loopback client (127.0.0.0/8, ::1, ::ffff:127.0.0.0/104)
// is the one peer "local host". Any other client is one peer per IPv4
// address (an IPv4-mapped IPv6 address counts as the IPv4 one) or per IPv6
// /64, the block a single host is given.
//
// A value; safe to copy between threads.
#ifndef TOL_REMOTECONN_CONNECTIONPEER_H
#define TOL_REMOTECONN_CONNECTIONPEER_H

#include <sys/socket.h>
#include <wx/string.h>

#include <array>
#include <cstddef>
#include <cstdint>

class ConnectionPeer {
 public:
  // Unknown account.
  static constexpr long long kNoAccount = -1;

  ConnectionPeer() = default;
  // The peer of a connection from `remote` (AF_INET or AF_INET6). `account`
  // is the uid owning the client's socket when that socket is on this host
  // (LocalSocketOwner), else kNoAccount.
  static ConnectionPeer Of(const sockaddr_storage& remote, long long account);

  // A client on this host.
  bool IsLocal() const { return m_local; }
  long long Account() const { return m_account; }
  bool operator==(const ConnectionPeer& other) const {
    return m_local == other.m_local && m_account == other.m_account && m_key == other.m_key;
  }
  bool operator!=(const ConnectionPeer& other) const { return !(*this == other); }
  size_t Hash() const;
  struct Hasher {
    size_t operator()(const ConnectionPeer& peer) const { return peer.Hash(); }
  };

 private:
  bool m_local = false;
  long long m_account = kNoAccount;
  // Remote peers: the IPv6 form of the address (::ffff:a.b.c.d for IPv4),
  // an IPv6 address cut to its /64. Zero for local ones.
  std::array<uint8_t, 16> m_key{};
};

// The address is on the loopback network: 127.0.0.0/8, ::1 or an
// IPv4-mapped 127.0.0.0/8.
bool IsLoopbackAddress(const sockaddr_storage& address);
// The address as text, an IPv4-mapped one in dotted-decimal form.
wxString AddressText(const sockaddr_storage& address);

#endif
