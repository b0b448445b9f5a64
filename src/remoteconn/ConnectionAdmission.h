// Whether the listener takes a new connection, and which waiting one gives
// up its place for it. Connections that have logged on never give way; one
// that has not logged on yet ("waiting") may, to a newer one.
//
// Trusted peers (LogonThrottle::Trusted: local accounts, peers some user
// logged on from) come first: a flood from any number of other addresses
// cannot keep them out, and each of them is bounded by the per-peer limit.
// Among peers of one kind, a waiting connection younger than
// ConnectionLimits::pendingGraceSeconds keeps its place unless its peer
// holds a larger share: the time an operator has to log on.
//
// The rule, for a newcomer from peer P with n connections waiting:
// - n at the per-peer limit: P's oldest waiting connection past its grace
//   gives way, else the newcomer is refused;
// - else below the overall limit: taken;
// - else a waiting connection of a peer Q gives way, any age, when Q is
//   untrusted and P trusted, or Q has at least n + 2 waiting; past its
//   grace when Q is P or of P's kind, whoever Q is. Untrusted ones first,
//   then the largest Q, then the oldest. Else refused.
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
  // Its peer was trusted when it was taken.
  bool trusted = false;
};

struct Decision {
  enum Kind { TAKE, REFUSE_PEER_FULL, REFUSE_FULL };
  Kind kind = TAKE;
  // With TAKE: the index in `served` of the connection that gives way, or -1.
  int giveWay = -1;
};

Decision Decide(const std::vector<Served>& served, const ConnectionPeer& newcomer, Clock::time_point now,
                const ConnectionLimits& limits, bool newcomerTrusted = false);

}  // namespace ConnectionAdmission

#endif
