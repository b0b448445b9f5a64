// A TCP port on 127.0.0.1 where nobody listens, for tests of peers that
// cannot be reached: a socket of the kernel's choice of port that is bound
// but never listens. A connection to it is refused, and no other program
// can bind the port while the object lives (unlike a port found free and
// let go, which another program may take meanwhile).
#ifndef TOL_TESTS_SUPPORT_CLOSEDPORT_H
#define TOL_TESTS_SUPPORT_CLOSEDPORT_H

namespace toltest {

// Closes the socket when it goes away. Not copyable.
class ClosedPort {
 public:
  ClosedPort();
  ~ClosedPort();
  ClosedPort(const ClosedPort&) = delete;
  ClosedPort& operator=(const ClosedPort&) = delete;

  // 0 when no socket could be bound.
  int port() const { return port_; }

 private:
  int fd_ = -1;
  int port_ = 0;
};

}  // namespace toltest

#endif
