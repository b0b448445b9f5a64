// A caller's stop, looked at before each chunk by every long loop over a
// document's bytes: hashing, copying, signing and checking. A loop that
// sees it ends at once with a failure, which the library reports as
// ErrorCode::STOPPED; what the operation was writing goes (no partial
// output), and its source stays as it was. Header only: the service's own
// file utilities take the same token.
//
// Every such loop takes the token as a required argument; work that nobody
// stops (tools, tests, records of a few bytes) passes Never().
//
// Ownership: the flag a token follows belongs to the caller and must
// outlive every use of the token. Once a token reads stopped it stays so
// for the caller's operation. Threads: stopped() from any thread.
#ifndef OSTRELAPI_CORE_STOPTOKEN_H
#define OSTRELAPI_CORE_STOPTOKEN_H

#include <atomic>

namespace ostrelapi {
namespace core {

class StopToken {
 public:
  // Stopped once `flag` is true.
  explicit StopToken(const std::atomic<bool>& flag) : flag_(&flag) {}
  virtual ~StopToken() = default;
  // Passed by reference only: a copy of a derived token would lose it.
  StopToken(const StopToken&) = delete;
  StopToken& operator=(const StopToken&) = delete;

  // The token of work that nobody stops.
  static const StopToken& Never() {
    static const StopToken never;
    return never;
  }

  virtual bool stopped() const { return flag_ != nullptr && flag_->load(std::memory_order_relaxed); }

 protected:
  StopToken() = default;

 private:
  const std::atomic<bool>* flag_ = nullptr;
};

}  // namespace core
}  // namespace ostrelapi

#endif
