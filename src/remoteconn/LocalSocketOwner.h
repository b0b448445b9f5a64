// The local account behind a TCP client on this host: the uid that owns
// the client's end of an accepted connection, asked of the kernel's socket
// diagnostics (NETLINK_SOCK_DIAG, the interface `ss` uses). A client
// elsewhere has no end on this host and gets no answer.
//
// Ownership: owns its netlink socket. Threads: one thread at a time (the
// listener's).
#ifndef TOL_REMOTECONN_LOCALSOCKETOWNER_H
#define TOL_REMOTECONN_LOCALSOCKETOWNER_H

#include <sys/socket.h>

#include <cstdint>

#include "util/UniqueFd.h"

class LocalSocketOwner {
 public:
  // Without a netlink socket every Find answers -1.
  LocalSocketOwner();

  // The uid owning the client's end of the connection `remote` -> `local`
  // (both AF_INET, or AF_INET6 with IPv4-mapped addresses taken as IPv4),
  // or -1: the client is not on this host, its socket is already closing
  // or owned by no process, or the kernel did not answer within a few
  // milliseconds.
  long long Find(const sockaddr_storage& remote, const sockaddr_storage& local);

 private:
  Tollomar::UniqueFd m_socket;
  uint32_t m_sequence = 0;
};

#endif
