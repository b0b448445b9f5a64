// One open file descriptor, closed when the holder goes. Move-only.
#ifndef TOL_UTIL_UNIQUEFD_H
#define TOL_UTIL_UNIQUEFD_H

#include <unistd.h>

namespace Tollomar {

class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  ~UniqueFd() { Reset(); }
  UniqueFd(UniqueFd&& other) noexcept : fd_(other.Release()) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    // The other holder is emptied before the descriptor held here is closed, so exactly one of the
    // two ever owns the moved one.
    if (this != &other) Reset(other.Release());
    return *this;
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;

  int get() const { return fd_; }
  bool ok() const { return fd_ >= 0; }
  // Gives up ownership.
  int Release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }
  // Closes what is held, then takes `fd`, which must not be the one already held.
  void Reset(int fd = -1) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }

 private:
  int fd_ = -1;
};

}  // namespace Tollomar

#endif
