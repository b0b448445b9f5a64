/*
 * Counts failed log-ons per peer and per user name and turns the counts into growing delays. One
 * table template keeps the records, bounded in number and dropped once expired; the throttle holds
 * three such tables, for ordinary peers, trusted peers and names, under one mutex. A failure
 * raises the counts, and a success may clear the peer's record or move it between the peer tables.
 */
#include "remoteconn/LogonThrottle.h"

#include <algorithm>
#include <iterator>

#include "util/Deadline.h"
#include "util/Limits.h"

namespace LogonThrottleDetail {

// Room is a free place or a record that Make may evict. Expired records are swept only when the
// table is full, so the usual call needs no scan.
template <typename Key, typename Hash>
bool FailureTable<Key, Hash>::HasRoom(Clock::time_point now) {
  if (m_records.size() < m_capacity) return true;
  for (auto it = m_records.begin(); it != m_records.end();)
    it = Expired(it->second, now) ? m_records.erase(it) : std::next(it);
  if (m_records.size() < m_capacity) return true;
  return std::any_of(m_records.begin(), m_records.end(),
                     [this](const auto& entry) { return !Delayed(entry.second); });
}

// Gives the key's live record, the common m_overflow record when a sharing table has no room for
// the key, or null. An expired record is erased on the way.
template <typename Key, typename Hash>
typename FailureTable<Key, Hash>::Record* FailureTable<Key, Hash>::Find(const Key& key,
                                                                        Clock::time_point now) {
  if (Expired(m_overflow, now)) m_overflow = Record();
  const auto found = m_records.find(key);
  if (found != m_records.end()) {
    if (!Expired(found->second, now)) return &found->second;
    m_records.erase(found);
  }
  return !m_shared || HasRoom(now) ? nullptr : &m_overflow;
}

// Call only after HasRoom has returned true: a full table must hold an undelayed record to evict,
// or `oldest` stays at end(), which erase does not accept. The one with the earliest last failure
// goes.
template <typename Key, typename Hash>
typename FailureTable<Key, Hash>::Record& FailureTable<Key, Hash>::Make(const Key& key) {
  if (m_records.size() >= m_capacity) {
    auto oldest = m_records.end();
    for (auto it = m_records.begin(); it != m_records.end(); ++it)
      if (!Delayed(it->second) && (oldest == m_records.end() || it->second.last < oldest->second.last))
        oldest = it;
    m_records.erase(oldest);
  }
  return m_records[key];
}

// With the default limits, 2 failures give 0, 3 give 1000 ms, 4 give 2000 ms, and 8 reach 32000
// and are cut to 30000. The loop stops at the cap, so a high count cannot overflow the delay.
template <typename Key, typename Hash>
std::chrono::milliseconds FailureTable<Key, Hash>::Delay(const Record& record) const {
  const int over = record.failures - m_limits.freeFailures;
  if (over < 0) return std::chrono::milliseconds(0);
  long long delay = m_limits.throttleFirstDelayMs;
  for (int i = 0; i < over && delay < m_limits.throttleMaxDelayMs; ++i) delay *= 2;
  return std::chrono::milliseconds(std::min<long long>(delay, m_limits.throttleMaxDelayMs));
}

template <typename Key, typename Hash>
std::chrono::milliseconds FailureTable<Key, Hash>::DelayFor(const Key& key, Clock::time_point now) {
  const Record* record = Find(key, now);
  return record == nullptr ? std::chrono::milliseconds(0) : Delay(*record);
}

// Zero grants the try and, for a delayed record, books the next turn; a positive result is the
// time left and books nothing. With 4 failures, a try granted at 0 s sets the next turn to 2 s,
// and another at 0.5 s is told 1500 ms.
template <typename Key, typename Hash>
std::chrono::milliseconds FailureTable<Key, Hash>::TakeTurn(const Key& key, Clock::time_point now) {
  Record* record = Find(key, now);
  if (record == nullptr) return std::chrono::milliseconds(0);
  const std::chrono::milliseconds delay = Delay(*record);
  if (delay.count() == 0) return delay;
  if (now < record->nextTurn) {
    // Rounded up: a wait that ends early would only ask again.
    return std::chrono::milliseconds(Tollomar::MillisecondsLeft(record->nextTurn, now));
  }
  record->nextTurn = now + delay;
  return std::chrono::milliseconds(0);
}

template <typename Key, typename Hash>
bool FailureTable<Key, Hash>::Fail(const Key& key, Clock::time_point now, const std::string& name) {
  Record* found = Find(key, now);
  // No record from a sharing table means room; from the other, maybe none.
  if (found == nullptr && !m_shared && !HasRoom(now)) return false;
  Record& record = found != nullptr ? *found : Make(key);
  record.last = now;
  // The record remembers the first name tried; a different one marks it mixed, which stops Forget
  // from erasing it.
  if (record.failures == 0)
    record.name = name;
  else if (record.name != name)
    record.mixed = true;
  // Saturated well above the cap's failure count.
  if (record.failures < Tollomar::Limits::kMaxCountedLogonFailures) ++record.failures;
  // Equality instead of >= makes the caller report the failure that starts the delay, not the
  // later ones.
  return record.failures == m_limits.freeFailures;
}

// Erases only a record whose failures were all for this name, so logging on to one account does
// not wipe out guesses at others.
template <typename Key, typename Hash>
void FailureTable<Key, Hash>::Forget(const Key& key, const std::string& name) {
  const auto found = m_records.find(key);
  if (found != m_records.end() && !found->second.mixed && found->second.name == name) m_records.erase(found);
}

template <typename Key, typename Hash>
void FailureTable<Key, Hash>::MoveTo(const Key& key, FailureTable& to, Clock::time_point now) {
  const auto found = m_records.find(key);
  if (found == m_records.end()) return;
  // Copied because the erase destroys the original. Where the target already has the key, the
  // higher failure count wins; without room there, the record is dropped.
  const Record record = found->second;
  m_records.erase(found);
  if (Expired(record, now)) return;
  const auto there = to.m_records.find(key);
  if (there != to.m_records.end()) {
    if (there->second.failures < record.failures) there->second = record;
  } else if (to.HasRoom(now)) {
    to.Make(key) = record;
  }
}

}  // namespace LogonThrottleDetail

namespace {

// Built from pointer and length, so a zero byte inside the name stays part of the key.
std::string NameKey(const wxString& user) {
  const wxScopedCharBuffer bytes = user.utf8_str();
  return std::string(bytes.data(), bytes.length());
}

}  // namespace

// The last argument sets sharing: the trusted table, with false, leaves a new key uncounted when
// it has no room, while the other two count it in m_overflow.
LogonThrottle::LogonThrottle(const ConnectionLimits& limits, Report peerReport, Report userReport)
    : m_peerReport(std::move(peerReport)),
      m_userReport(std::move(userReport)),
      m_peers(limits, Tollomar::Limits::kMaxThrottledPeers, true),
      m_trustedPeers(limits, Tollomar::Limits::kMaxTrustedPeers, false),
      m_names(limits, Tollomar::Limits::kMaxThrottledNames, true) {}

std::chrono::milliseconds LogonThrottle::DelayFor(const ConnectionPeer& peer) {
  std::lock_guard<std::mutex> lock(m_mutex);
  return PeersOf(peer).DelayFor(peer, Clock::now());
}

// Local peers, and peers that have logged on under this name before, skip the per-name delay, so
// failures made elsewhere cannot hold them up.
std::chrono::milliseconds LogonThrottle::TakeTurn(const ConnectionPeer& peer, const wxString& user) {
  if (peer.IsLocal()) return std::chrono::milliseconds(0);
  const std::string name = NameKey(user);
  std::lock_guard<std::mutex> lock(m_mutex);
  const auto known = m_known.find(peer);
  if (known != m_known.end() &&
      std::find(known->second.names.begin(), known->second.names.end(), name) != known->second.names.end())
    return std::chrono::milliseconds(0);
  return m_names.TakeTurn(name, Clock::now());
}

void LogonThrottle::Failed(const ConnectionPeer& peer, const wxString& peerText, const wxString& user) {
  const std::string name = NameKey(user);
  bool peerDelayed = false;
  bool userDelayed = false;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    const Clock::time_point now = Clock::now();
    peerDelayed = PeersOf(peer).Fail(peer, now, name);
    // An empty name is counted against the peer only.
    if (!name.empty()) userDelayed = m_names.Fail(name, now);
  }
  // The reports run after the lock is released, so a callback may use the throttle without
  // deadlock.
  if (peerDelayed && m_peerReport) m_peerReport(peerText);
  if (userDelayed && m_userReport) m_userReport(user);
}

void LogonThrottle::Succeeded(const ConnectionPeer& peer, const wxString& user) {
  const std::string name = NameKey(user);
  std::lock_guard<std::mutex> lock(m_mutex);
  // The count in m_names is left alone: a success from one peer does not lift the name's delay for
  // others.
  m_peers.Forget(peer, name);
  m_trustedPeers.Forget(peer, name);
  if (peer.IsLocal()) return;
  const Clock::time_point now = Clock::now();
  // A peer that changes tables takes its episode along: trust ends no
  // count, and neither does its loss.
  if (m_known.count(peer) == 0) {
    if (m_known.size() >= Tollomar::Limits::kMaxKnownPeers) {
      auto oldest = m_known.begin();
      for (auto it = m_known.begin(); it != m_known.end(); ++it)
        if (it->second.last < oldest->second.last) oldest = it;
      // Copied because erasing the entry destroys the key that MoveTo still needs.
      const ConnectionPeer dropped = oldest->first;
      m_known.erase(oldest);
      m_trustedPeers.MoveTo(dropped, m_peers, now);
    }
    m_peers.MoveTo(peer, m_trustedPeers, now);
  }
  Known& known = m_known[peer];
  known.last = now;
  const auto had = std::find(known.names.begin(), known.names.end(), name);
  // Removing and re-adding keeps the least recently used name in front, where the limit drops it:
  // a, b, c becomes a, c, b after a log-on as b.
  if (had != known.names.end()) known.names.erase(had);
  if (known.names.size() >= Tollomar::Limits::kMaxNamesPerPeer) known.names.erase(known.names.begin());
  known.names.push_back(name);
}

// Local peers are answered without the lock; they are never entered in m_known.
bool LogonThrottle::Trusted(const ConnectionPeer& peer) {
  if (peer.IsLocal()) return true;
  std::lock_guard<std::mutex> lock(m_mutex);
  return TrustedLocked(peer);
}
