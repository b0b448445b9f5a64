#include "remoteconn/LogonThrottle.h"

#include <algorithm>
#include <iterator>

LogonThrottle::LogonThrottle(const ConnectionLimits& limits, Report report)
    : m_limits(limits), m_report(std::move(report)) {}

void LogonThrottle::ForgetOld(Clock::time_point now) {
  const auto memory = std::chrono::seconds(m_limits.failureMemorySeconds);
  for (auto it = m_peers.begin(); it != m_peers.end();)
    it = now - it->second.last > memory ? m_peers.erase(it) : std::next(it);
}

std::chrono::milliseconds LogonThrottle::DelayFor(uint32_t peer) {
  std::lock_guard<std::mutex> lock(m_mutex);
  const auto found = m_peers.find(peer);
  if (found == m_peers.end()) return std::chrono::milliseconds(0);
  const Record& record = found->second;
  if (Clock::now() - record.last > std::chrono::seconds(m_limits.failureMemorySeconds)) {
    m_peers.erase(found);
    return std::chrono::milliseconds(0);
  }
  const int over = record.failures - m_limits.freeFailures;
  if (over < 0) return std::chrono::milliseconds(0);
  long long delay = m_limits.throttleFirstDelayMs;
  for (int i = 0; i < over && delay < m_limits.throttleMaxDelayMs; ++i) delay *= 2;
  return std::chrono::milliseconds(std::min<long long>(delay, m_limits.throttleMaxDelayMs));
}

void LogonThrottle::Failed(uint32_t peer, const wxString& peerText) {
  bool episodeStarts = false;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    const Clock::time_point now = Clock::now();
    auto found = m_peers.find(peer);
    if (found != m_peers.end() && now - found->second.last > std::chrono::seconds(m_limits.failureMemorySeconds)) {
      m_peers.erase(found);
      found = m_peers.end();
    }
    if (found == m_peers.end()) {
      if (m_peers.size() >= kMaxPeers) ForgetOld(now);
      if (m_peers.size() >= kMaxPeers) {
        m_peers.erase(std::min_element(m_peers.begin(), m_peers.end(), [](const auto& a, const auto& b) {
          return a.second.last < b.second.last;
        }));
      }
      found = m_peers.emplace(peer, Record()).first;
    }
    Record& record = found->second;
    record.last = now;
    // Saturated well above the cap's failure count.
    if (record.failures < 1000) ++record.failures;
    episodeStarts = record.failures == m_limits.freeFailures;
  }
  if (episodeStarts && m_report) m_report(peerText);
}

void LogonThrottle::Succeeded(uint32_t peer) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_peers.erase(peer);
}
