// The bounds of the command interface's connections and log-ons.
#ifndef TOL_REMOTECONN_CONNECTIONLIMITS_H
#define TOL_REMOTECONN_CONNECTIONLIMITS_H

#include "util/Limits.h"

struct ConnectionLimits {
  // Past the limits a new connection takes the place of one that has not
  // logged on (ConnectionAdmission), or is closed without greeting. A
  // connection younger than this keeps its place against newcomers of its
  // own peer: the time an operator has to log on while the peer is
  // flooded.
  static constexpr int kPendingGraceSeconds = 5;
  // A connection that has not logged on this long after opening is closed.
  static constexpr int kLogonSeconds = 30;
  // A reply or greeting that makes no progress this long drops the
  // connection.
  static constexpr int kWriteStallSeconds = 30;
  // A failed PASSWD is answered this much later (that connection only).
  static constexpr int kFailedLogonDelayMs = 1000;
  // Failed log-ons from one peer (over all its connections), or for one
  // user name (over all peers), before further tries are delayed
  // (LogonThrottle).
  static constexpr int kFreeFailures = 3;
  // The delay of the first delayed try; it doubles with each further
  // failure up to the cap.
  static constexpr int kThrottleFirstDelayMs = 1000;
  static constexpr int kThrottleMaxDelayMs = 30000;
  // Failures are forgotten this long after the last one; a peer's also at
  // its next successful log-on.
  static constexpr int kFailureMemorySeconds = 900;

  int maxConnections = Tollomar::Limits::kMaxConnections;
  int maxPendingPerPeer = Tollomar::Limits::kMaxPendingPerPeer;
  int pendingGraceSeconds = kPendingGraceSeconds;
  int logonSeconds = kLogonSeconds;
  int writeStallSeconds = kWriteStallSeconds;
  int failedLogonDelayMs = kFailedLogonDelayMs;
  int freeFailures = kFreeFailures;
  int throttleFirstDelayMs = kThrottleFirstDelayMs;
  int throttleMaxDelayMs = kThrottleMaxDelayMs;
  int failureMemorySeconds = kFailureMemorySeconds;
};

#endif
