// The bounds of the command interface's connections.
#ifndef TOL_REMOTECONN_CONNECTIONLIMITS_H
#define TOL_REMOTECONN_CONNECTIONLIMITS_H

struct ConnectionLimits {
  // Connections served at once; a further one is closed without greeting.
  static constexpr int kMaxConnections = 32;
  // A connection that has not logged on this long after opening is closed.
  static constexpr int kLogonSeconds = 120;
  // A reply or greeting that makes no progress this long drops the
  // connection.
  static constexpr int kWriteStallSeconds = 30;
  // A failed PASSWD is answered this much later (that connection only).
  static constexpr int kFailedLogonDelayMs = 1000;

  int maxConnections = kMaxConnections;
  int logonSeconds = kLogonSeconds;
  int writeStallSeconds = kWriteStallSeconds;
  int failedLogonDelayMs = kFailedLogonDelayMs;
};

#endif
