// Failed log-ons of the command interface, counted per peer (ConnectionPeer)
// over all of its connections and per user name over all peers, and the
// peers that are trusted.
//
// Each count gives a delay: none for the first ConnectionLimits::
// freeFailures failures, then throttleFirstDelayMs, twice as long with each
// further failure, up to throttleMaxDelayMs. A PASSWD waits before it is
// checked, right or wrong alike, so that the wait tells nothing of the
// password: for its peer's delay, and, unless the peer is trusted, for its
// user name's turn: the checks of a name from untrusted peers are at least
// the name's delay apart, however many connections wait. An episode ends
// failureMemorySeconds after its last failure; a peer's also with a
// successful log-on from the peer by the one name all of the episode's
// failures were for. Its start is reported once.
//
// Trusted are local accounts (one peer each whatever address they use, so
// the peer's count limits them) and peers some user logged on from since
// the start (the Limits::kMaxKnownPeers latest): an operator there never waits for
// failures that others sprayed at his name, while a sprayer, however many
// addresses it uses, gets one check of the name per delay. A remote peer
// skips the turns only of the names that logged on from it (the
// Limits::kMaxNamesPerPeer latest): a log-on by one name, however weak its
// rights, lifts nothing for the tries of another, neither their turns nor
// the peer's count.
//
// At most Limits::kMaxThrottledPeers untrusted peers and Limits::kMaxThrottledNames names have a record. A
// delayed one keeps its record until its episode ends: when the table is
// full, the record of one not delayed yet that failed longest ago makes
// room, and when every record is delayed, those without a record share one
// further record (delayed together; a success does not end that one's
// episode). Trusted peers are counted in a table of their own, which
// others' failures cannot fill, and never share a record: one without a
// record in it (at most Limits::kMaxTrustedPeers have one) is not delayed.
//
// Ownership: owned by TCPSocketServer; connections and the listener borrow
// it.
//
// Threads: any; the reports run on the failing connection's thread,
// outside the throttle's lock.
#ifndef TOL_REMOTECONN_LOGONTHROTTLE_H
#define TOL_REMOTECONN_LOGONTHROTTLE_H

#include <wx/string.h>

#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "remoteconn/ConnectionLimits.h"
#include "remoteconn/ConnectionPeer.h"

namespace LogonThrottleDetail {

using Clock = std::chrono::steady_clock;

// The failure counts of one kind of key (peers or user names). REQUIRES:
// the owner's lock held for every call.
template <typename Key, typename Hash>
class FailureTable {
 public:
  // With `shared`, keys without room in a full table share one record;
  // without, they have none (no delay, failures not counted).
  FailureTable(const ConnectionLimits& limits, size_t capacity, bool shared)
      : m_limits(limits), m_capacity(capacity), m_shared(shared) {}

  std::chrono::milliseconds DelayFor(const Key& key, Clock::time_point now);
  // How long a try of `key` waits for its turn; 0 takes the turn, and the
  // next one comes the key's delay later.
  std::chrono::milliseconds TakeTurn(const Key& key, Clock::time_point now);
  // Counts a failure of `key` for the user name `name`; true when it
  // starts the key's delays. Not counted when the table has no room and no
  // shared record.
  bool Fail(const Key& key, Clock::time_point now, const std::string& name = std::string());
  // Ends the episode of `key` when all of its failures were for `name`
  // (never that of the shared record).
  void Forget(const Key& key, const std::string& name);
  // Hands the record of `key`, its episode going on, to `to` (where it
  // has room): the key is counted there from now on.
  void MoveTo(const Key& key, FailureTable& to, Clock::time_point now);

 private:
  struct Record {
    int failures = 0;
    Clock::time_point last;
    Clock::time_point nextTurn;
    // The user name of the first failure; `mixed` once another followed.
    std::string name;
    bool mixed = false;
  };
  std::chrono::milliseconds Delay(const Record& record) const;
  // The record counting `key` (the shared one when the table has no room
  // for it and shares), or null when it has none; an ended episode is
  // dropped first.
  Record* Find(const Key& key, Clock::time_point now);
  // Drops ended episodes when the table is full; true when it holds fewer
  // than m_capacity records or one not delayed.
  bool HasRoom(Clock::time_point now);
  // REQUIRES: HasRoom. A new record for `key`, in place of the record not
  // delayed that failed longest ago when full.
  Record& Make(const Key& key);
  bool Expired(const Record& record, Clock::time_point now) const {
    return record.failures > 0 && now - record.last > std::chrono::seconds(m_limits.failureMemorySeconds);
  }
  bool Delayed(const Record& record) const { return record.failures >= m_limits.freeFailures; }

  const ConnectionLimits m_limits;
  const size_t m_capacity;
  const bool m_shared;
  std::unordered_map<Key, Record, Hash> m_records;
  Record m_overflow;
};

}  // namespace LogonThrottleDetail

class LogonThrottle {
 public:
  using Clock = std::chrono::steady_clock;
  // Called with the peer's text, or the user name, when its tries start to
  // be delayed.
  using Report = std::function<void(const wxString& text)>;

  LogonThrottle(const ConnectionLimits& limits, Report peerReport, Report userReport = nullptr);

  // How long the next PASSWD from `peer` waits for the peer's own count.
  std::chrono::milliseconds DelayFor(const ConnectionPeer& peer);
  // Then how long it waits for its turn for `user`: 0 takes the turn
  // (always 0 for a trusted peer). Ask again after the wait.
  std::chrono::milliseconds TakeTurn(const ConnectionPeer& peer, const wxString& user);
  // A failed PASSWD from `peer` for `user` (empty: counted for the peer
  // only).
  void Failed(const ConnectionPeer& peer, const wxString& peerText, const wxString& user = wxString());
  // A successful log-on from `peer` as `user`: the peer's episode ends if
  // all of its failures were for `user`; the peer is trusted, and skips
  // the turns of `user`.
  void Succeeded(const ConnectionPeer& peer, const wxString& user);
  // A local account, or a peer some user logged on from since the start.
  bool Trusted(const ConnectionPeer& peer);

 private:
  struct NameHash {
    size_t operator()(const std::string& name) const { return std::hash<std::string>()(name); }
  };
  using PeerTable = LogonThrottleDetail::FailureTable<ConnectionPeer, ConnectionPeer::Hasher>;

  // REQUIRES: m_mutex held.
  bool TrustedLocked(const ConnectionPeer& peer) const { return peer.IsLocal() || m_known.count(peer) != 0; }
  // The table that counts `peer`. REQUIRES: m_mutex held.
  PeerTable& PeersOf(const ConnectionPeer& peer) { return TrustedLocked(peer) ? m_trustedPeers : m_peers; }

  const Report m_peerReport;
  const Report m_userReport;
  std::mutex m_mutex;
  PeerTable m_peers;
  PeerTable m_trustedPeers;
  // Keyed by the name's UTF-8 bytes, known to the configuration or not:
  // the delays tell nothing of which names exist.
  LogonThrottleDetail::FailureTable<std::string, NameHash> m_names;
  // Trusted peers: the time of their latest log-on and the names that
  // logged on from them, the latest last.
  struct Known {
    Clock::time_point last;
    std::vector<std::string> names;
  };
  std::unordered_map<ConnectionPeer, Known, ConnectionPeer::Hasher> m_known;
};

#endif
