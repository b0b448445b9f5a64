#include "util/ProcessStop.h"

#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "util/Deadline.h"
#include "util/Limits.h"

namespace Tollomar {
namespace ProcessStop {

namespace {

// How long a standard error nobody reads may hold the end.
constexpr std::chrono::milliseconds kStderrBound{1000};

struct OpenPart {
  uint64_t id;
  std::string name;
};

// The parts open now, in the order they were marked. Never destroyed: the
// deadline's thread may read it while static destructors run.
struct Registry {
  // Held only to add or remove one entry, never across a wait.
  std::timed_mutex mutex;
  std::vector<OpenPart> open;
  uint64_t nextId = 1;
};

Registry& Parts() {
  static Registry* const registry = new Registry();
  return *registry;
}

std::atomic<bool> g_armed{false};

// The part marked last of those still open. The registry's lock is held
// for a push or an erase only; should it not come, the line names no part
// rather than wait.
std::string StuckPart() {
  Registry& parts = Parts();
  std::unique_lock<std::timed_mutex> lock(parts.mutex,
                                          std::chrono::milliseconds(Limits::kStuckPartLockMillis));
  if (!lock.owns_lock() || parts.open.empty()) return "the rest of the stop";
  return parts.open.back().name;
}

std::string BoundText(std::chrono::milliseconds bound) {
  if (bound.count() % 1000 == 0) {
    const long long seconds = static_cast<long long>(bound.count() / 1000);
    return std::to_string(seconds) + (seconds == 1 ? " second" : " seconds");
  }
  return std::to_string(static_cast<long long>(bound.count())) + " milliseconds";
}

// Writes the line to standard error; gives up on an output that takes no
// byte within kStderrBound.
void ToStderr(const std::string& text) {
  const SteadyClock::time_point deadline = SteadyClock::now() + kStderrBound;
  size_t done = 0;
  while (done < text.size()) {
    pollfd out{STDERR_FILENO, POLLOUT, 0};
    const int ready = poll(&out, 1, MillisecondsLeft(deadline));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0 || (out.revents & POLLOUT) == 0) return;
    const ssize_t written = write(STDERR_FILENO, text.data() + done, text.size() - done);
    if (written < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (written <= 0) return;
    done += static_cast<size_t>(written);
  }
}

// Hands the line to `copy` on a thread of its own and waits for it at most
// Limits::kStopCopyMillis. The state is shared, not owned: a copy still
// stuck when the process ends finds it alive.
void ToCopy(const Copy& copy, const std::string& line) {
  struct Done {
    std::mutex mutex;
    std::condition_variable cv;
    bool done = false;
  };
  const std::shared_ptr<Done> state = std::make_shared<Done>();
  try {
    std::thread([state, copy, line] {
      try {
        copy(line);
      } catch (...) {
      }
      std::lock_guard<std::mutex> lock(state->mutex);
      state->done = true;
      state->cv.notify_all();
    }).detach();
  } catch (...) {
    return;
  }
  std::unique_lock<std::mutex> lock(state->mutex);
  state->cv.wait_for(lock, std::chrono::milliseconds(Limits::kStopCopyMillis), [&] { return state->done; });
}

void Expire(std::chrono::milliseconds bound, const Copy& copy) {
  const std::string line = "FATAL The service did not stop within " + BoundText(bound) + ": " + StuckPart() +
                           " did not end; it ends now.";
  ToStderr(line + "\n");
  if (copy) ToCopy(copy, line);
  _exit(EXIT_FAILURE);
}

}  // namespace

Part::Part(std::string name) {
  Registry& parts = Parts();
  std::lock_guard<std::timed_mutex> lock(parts.mutex);
  m_id = parts.nextId++;
  parts.open.push_back(OpenPart{m_id, std::move(name)});
}

Part::~Part() {
  Registry& parts = Parts();
  std::lock_guard<std::timed_mutex> lock(parts.mutex);
  for (auto it = parts.open.end(); it != parts.open.begin();) {
    --it;
    if (it->id == m_id) {
      parts.open.erase(it);
      break;
    }
  }
}

void ArmWithin(std::chrono::milliseconds bound, Copy copy) {
  if (g_armed.exchange(true)) return;
  const SteadyClock::time_point deadline = SteadyClock::now() + bound;
  // Detached: the process ends before it wakes, or by it. It touches no
  // object that static destructors end.
  try {
    std::thread([deadline, bound, copy = std::move(copy)] {
      while (SteadyClock::now() < deadline) std::this_thread::sleep_until(deadline);
      Expire(bound, copy);
    }).detach();
  } catch (...) {
    // No thread: a later Arm tries again.
    g_armed = false;
  }
}

void Arm(Copy copy) { ArmWithin(std::chrono::seconds(Limits::kStopSeconds), std::move(copy)); }

}  // namespace ProcessStop
}  // namespace Tollomar
