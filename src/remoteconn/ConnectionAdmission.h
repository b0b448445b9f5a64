// Whether the listener takes a new connection, and which waiting one gives
// up its place for it. Connections that have logged on never give way; one
// that has not logged on yet ("waiting") may, to a newer one. A waiting
// connection younger than ConnectionLimits::pendingGraceSeconds gives way
// only to another peer that ends up with no more waiting than its own: a
// flood from one peer cannot push out the newest connections of that peer
// (an operator's among them) before they had their grace to log on, nor
// take other peers' share.
//
// The rule, for a newcomer from peer P with n connections waiting:
// - n at the per-peer limit: P's oldest waiting connection past its grace
//   gives way, else the newcomer is refused;
// - else below the overall limit: taken;
// - else a waiting connection of a peer Q gives way when Q has at least
//   n + 2 waiting (any age), or n + 1 or Q is P (past its grace); the
//   largest Q first, then the oldest. Else refused.
// A connection in the middle of a password check never gives way.
//
// A pure function; any thread.
#ifndef TOL_REMOTECONN_CONNECTIONADMISSION_H
#define TOL_REMOTECONN_CONNECTIONADMISSION_H

#include <chrono>
#include <vector>

#include "remoteconn/ConnectionLimits.h"
#include "remoteconn/ConnectionPeer.h"

namespace ConnectionAdmission {

using Clock = std::chrono::steady_clock;

// A connection being served.
struct Served {
  ConnectionPeer peer;
  Clock::time_point accepted;
  // Not logged on yet.
  bool waiting = false;
  // Waiting and not in the middle of a password check: it may give way.
  bool movable = false;
};

struct Decision {
  enum Kind { TAKE, REFUSE_PEER_FULL, REFUSE_FULL };
  Kind kind = TAKE;
  // With TAKE: the index in `served` of the connection that gives way, or -1.
  int giveWay = -1;
};

Decision Decide(const std::vector<Served>& served, const ConnectionPeer& newcomer, Clock::time_point now,
                const ConnectionLimits& limits);

}  // namespace ConnectionAdmission

#endif
