// Failed log-ons of the command interface, counted per peer (ConnectionPeer)
// over all of its connections. After ConnectionLimits::freeFailures failures
// each further PASSWD from that peer waits before it is checked, the first
// delayed one throttleFirstDelayMs, each later one twice as long as the one
// before, up to throttleMaxDelayMs. The episode ends with a successful
// log-on from the peer or failureMemorySeconds after its last failure; its
// start is reported once.
//
// At most kMaxPeers peers have a record. A delayed peer keeps its record
// until its episode ends: when the table is full, the record of a peer not
// delayed yet that failed longest ago makes room, and when every record is
// of a delayed peer, the peers without a record share one further record
// (delayed together; a success does not end that one's episode).
//
// Ownership: owned by TCPSocketServer; connections borrow it.
//
// Threads: any; the report runs on the failing connection's thread,
// outside the throttle's lock.
#ifndef TOL_REMOTECONN_LOGONTHROTTLE_H
#define TOL_REMOTECONN_LOGONTHROTTLE_H

#include <wx/string.h>

#include <chrono>
#include <functional>
#include <mutex>
#include <unordered_map>

#include "remoteconn/ConnectionLimits.h"
#include "remoteconn/ConnectionPeer.h"

class LogonThrottle {
 public:
  using Clock = std::chrono::steady_clock;
  // Called with the peer's text when its tries start to be delayed.
  using Report = std::function<void(const wxString& peer)>;
  static constexpr size_t kMaxPeers = 4096;

  LogonThrottle(const ConnectionLimits& limits, Report report);

  // How long the next PASSWD from `peer` waits.
  std::chrono::milliseconds DelayFor(const ConnectionPeer& peer);
  void Failed(const ConnectionPeer& peer, const wxString& peerText);
  void Succeeded(const ConnectionPeer& peer);

 private:
  struct Record {
    int failures = 0;
    Clock::time_point last;
  };
  // REQUIRES: m_mutex held. The record counting `peer`'s failures (the
  // shared one when the table has no room for it), or null when a failure
  // would make one; an ended episode is dropped first.
  Record* Find(const ConnectionPeer& peer, Clock::time_point now);
  // REQUIRES: m_mutex held. Drops ended episodes when the table is full;
  // true when it holds fewer than kMaxPeers records or one of a peer not
  // delayed.
  bool HasRoom(Clock::time_point now);
  // REQUIRES: m_mutex held, HasRoom true. A new record for `peer`, in place
  // of the record of a peer not delayed that failed longest ago when full.
  Record& Make(const ConnectionPeer& peer);
  bool Expired(const Record& record, Clock::time_point now) const;
  bool Delayed(const Record& record) const { return record.failures >= m_limits.freeFailures; }

  const ConnectionLimits m_limits;
  const Report m_report;
  std::mutex m_mutex;
  std::unordered_map<ConnectionPeer, Record, ConnectionPeer::Hasher> m_peers;
  // The shared record of peers that found the table full of delayed ones.
  Record m_overflow;
};

#endif
