/*
 * Holds one listening socket from construction to destruction.
 */
#include "support/LoopbackListener.h"

#include <unistd.h>

#include "support/TestSupport.h"

namespace toltest {

LoopbackListener::LoopbackListener(int backlog) {
  int port = 0;
  fd_ = ListenLoopback(backlog, &port);
  // Otherwise port_ stays 0, by which ok() reports the failure.
  if (fd_ >= 0) port_ = port;
}

LoopbackListener::~LoopbackListener() {
  if (fd_ >= 0) close(fd_);
}

}  // namespace toltest
