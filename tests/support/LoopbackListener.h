// A TCP socket listening on 127.0.0.1 at a port the kernel chose, for tests
// of peers that never answer: connections wait in the backlog (or are
// taken by the test) and hear nothing.
#ifndef TOL_TESTS_SUPPORT_LOOPBACKLISTENER_H
#define TOL_TESTS_SUPPORT_LOOPBACKLISTENER_H

namespace toltest {

// Closes the socket when it goes away. Not copyable.
class LoopbackListener {
 public:
  explicit LoopbackListener(int backlog = 16);
  ~LoopbackListener();
  LoopbackListener(const LoopbackListener&) = delete;
  LoopbackListener& operator=(const LoopbackListener&) = delete;

  // False when the socket could not be made, bound or put to listen.
  bool ok() const { return port_ > 0; }
  int fd() const { return fd_; }
  int port() const { return port_; }

 private:
  int fd_ = -1;
  int port_ = 0;
};

}  // namespace toltest

#endif
