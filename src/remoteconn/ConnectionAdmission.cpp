/*
 * Chooses the waiting connection, if any, that makes room for a newcomer, working only on the list
 * and the time passed in. It counts waiting connections per peer, then one pass keeps the best
 * eligible candidate. That candidate is used only when a limit has been reached.
 */
#include "remoteconn/ConnectionAdmission.h"

#include <unordered_map>

namespace ConnectionAdmission {

Decision Decide(const std::vector<Served>& served, const ConnectionPeer& newcomer, Clock::time_point now,
                const ConnectionLimits& limits, bool newcomerTrusted) {
  std::unordered_map<ConnectionPeer, int, ConnectionPeer::Hasher> waiting;
  for (const Served& s : served)
    if (s.waiting) ++waiting[s.peer];
  auto waitingOf = [&waiting](const ConnectionPeer& peer) {
    const auto found = waiting.find(peer);
    return found == waiting.end() ? 0 : found->second;
  };
  const int own = waitingOf(newcomer);
  const auto grace = std::chrono::seconds(limits.pendingGraceSeconds);

  // May served[i] give way to the newcomer?
  auto eligible = [&](const Served& s) {
    if (!s.movable) return false;
    const bool pastGrace = now - s.accepted >= grace;
    if (s.peer == newcomer) return pastGrace;
    // Past this line the newcomer is below its own limit, so a peer at its limit can displace only
    // itself.
    if (own >= limits.maxPendingPerPeer) return false;
    if (newcomerTrusted && !s.trusted) return true;
    // The margin of two keeps near-equal peers from displacing each other: with own 1, a peer
    // holding 3 gives way and both end at 2, while one holding 2 is not touched by this test.
    if (waitingOf(s.peer) >= own + 2) return true;
    return pastGrace && s.trusted == newcomerTrusted;
  };
  // Does served[i] give way before served[j]?
  auto before = [&](const Served& i, const Served& j) {
    if (i.trusted != j.trusted) return !i.trusted;
    const int size = waitingOf(i.peer);
    const int otherSize = waitingOf(j.peer);
    if (size != otherSize) return size > otherSize;
    return i.accepted < j.accepted;
  };
  int best = -1;
  for (int i = 0; i < static_cast<int>(served.size()); ++i)
    if (eligible(served[i]) && (best < 0 || before(served[i], served[best]))) best = i;

  Decision decision;
  if (own >= limits.maxPendingPerPeer) {
    // Only the newcomer's own peer is eligible here.
    decision.kind = best < 0 ? Decision::REFUSE_PEER_FULL : Decision::TAKE;
    decision.giveWay = best;
  } else if (static_cast<int>(served.size()) >= limits.maxConnections) {
    decision.kind = best < 0 ? Decision::REFUSE_FULL : Decision::TAKE;
    decision.giveWay = best;
  }
  return decision;
}

}  // namespace ConnectionAdmission
