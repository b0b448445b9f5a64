#include "remoteconn/LogonThrottle.h"

#include <algorithm>
#include <iterator>

LogonThrottle::LogonThrottle(const ConnectionLimits& limits, Report report)
    : m_limits(limits), m_report(std::move(report)) {}

bool LogonThrottle::Expired(const Record& record, Clock::time_point now) const {
  return record.failures > 0 && now - record.last > std::chrono::seconds(m_limits.failureMemorySeconds);
}

bool LogonThrottle::HasRoom(Clock::time_point now) {
  if (m_peers.size() < kMaxPeers) return true;
  for (auto it = m_peers.begin(); it != m_peers.end();)
    it = Expired(it->second, now) ? m_peers.erase(it) : std::next(it);
  if (m_peers.size() < kMaxPeers) return true;
  return std::any_of(m_peers.begin(), m_peers.end(),
                     [this](const auto& entry) { return !Delayed(entry.second); });
}

LogonThrottle::Record* LogonThrottle::Find(const ConnectionPeer& peer, Clock::time_point now) {
  if (Expired(m_overflow, now)) m_overflow = Record();
  const auto found = m_peers.find(peer);
  if (found != m_peers.end()) {
    if (!Expired(found->second, now)) return &found->second;
    m_peers.erase(found);
  }
  return HasRoom(now) ? nullptr : &m_overflow;
}

LogonThrottle::Record& LogonThrottle::Make(const ConnectionPeer& peer) {
  if (m_peers.size() >= kMaxPeers) {
    auto oldest = m_peers.end();
    for (auto it = m_peers.begin(); it != m_peers.end(); ++it)
      if (!Delayed(it->second) && (oldest == m_peers.end() || it->second.last < oldest->second.last))
        oldest = it;
    m_peers.erase(oldest);
  }
  return m_peers[peer];
}

std::chrono::milliseconds LogonThrottle::DelayFor(const ConnectionPeer& peer) {
  std::lock_guard<std::mutex> lock(m_mutex);
  const Record* record = Find(peer, Clock::now());
  if (record == nullptr) return std::chrono::milliseconds(0);
  const int over = record->failures - m_limits.freeFailures;
  if (over < 0) return std::chrono::milliseconds(0);
  long long delay = m_limits.throttleFirstDelayMs;
  for (int i = 0; i < over && delay < m_limits.throttleMaxDelayMs; ++i) delay *= 2;
  return std::chrono::milliseconds(std::min<long long>(delay, m_limits.throttleMaxDelayMs));
}

void LogonThrottle::Failed(const ConnectionPeer& peer, const wxString& peerText) {
  bool episodeStarts = false;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    const Clock::time_point now = Clock::now();
    Record* found = Find(peer, now);
    Record& record = found != nullptr ? *found : Make(peer);
    record.last = now;
    // Saturated well above the cap's failure count.
    if (record.failures < 1000) ++record.failures;
    episodeStarts = record.failures == m_limits.freeFailures;
  }
  if (episodeStarts && m_report) m_report(peerText);
}

void LogonThrottle::Succeeded(const ConnectionPeer& peer) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_peers.erase(peer);
}
