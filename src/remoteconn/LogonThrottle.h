// Failed log-ons of the command interface, counted per peer address over
// all of its connections. After ConnectionLimits::freeFailures failures
// each further PASSWD from that address waits before it is checked, the
// first delayed one throttleFirstDelayMs, each later one twice as long as
// the one before, up to throttleMaxDelayMs. The episode ends with a
// successful log-on from the address or failureMemorySeconds after its last
// failure; its start is reported once.
//
// Ownership: owned by TCPSocketServer; connections borrow it.
//
// Threads: any; the report runs on the failing connection's thread,
// outside the throttle's lock.
#ifndef TOL_REMOTECONN_LOGONTHROTTLE_H
#define TOL_REMOTECONN_LOGONTHROTTLE_H

#include <wx/string.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <unordered_map>

#include "remoteconn/ConnectionLimits.h"

class LogonThrottle {
 public:
  using Clock = std::chrono::steady_clock;
  // Called with the peer's address text when its tries start to be delayed.
  using Report = std::function<void(const wxString& peer)>;
  // Peers remembered at once; when full, the one that failed longest ago
  // is forgotten first.
  static constexpr size_t kMaxPeers = 4096;

  LogonThrottle(const ConnectionLimits& limits, Report report);

  // How long the next PASSWD from `peer` (IPv4, network byte order) waits.
  std::chrono::milliseconds DelayFor(uint32_t peer);
  void Failed(uint32_t peer, const wxString& peerText);
  void Succeeded(uint32_t peer);

 private:
  struct Record {
    int failures = 0;
    Clock::time_point last;
  };
  // REQUIRES: m_mutex held.
  void ForgetOld(Clock::time_point now);

  const ConnectionLimits m_limits;
  const Report m_report;
  std::mutex m_mutex;
  std::unordered_map<uint32_t, Record> m_peers;
};

#endif
