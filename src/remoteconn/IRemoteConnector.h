// The TCP command interface as the core owns it: created during start-up
// when the remote connection is activated, stopped and deleted first when
// the core is destroyed.
#ifndef TOL_REMOTECONN_IREMOTECONNECTOR_H
#define TOL_REMOTECONN_IREMOTECONNECTOR_H

class TollomarCore;

// Owned by the core. Initialize reads the core's configuration, which the
// core keeps alive for the life of the connector (take
// TollomarCore::GetConfigSnapshot() again for settings changed by a
// reload). Called on the main thread; Stop returns when no connection
// thread runs any more.
class IRemoteConnector {
 public:
  virtual ~IRemoteConnector() {}
  virtual int Initialize(TollomarCore* core) = 0;
  // 1 when the listener runs, 0 when it could not be started.
  virtual int Start() = 0;
  virtual int Stop() = 0;
  // 0 not started, 2 listening, 3 stopped.
  virtual int GetStatus() = 0;
};

#endif
