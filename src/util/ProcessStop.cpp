#include "util/ProcessStop.h"

#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <thread>
#include <utility>
#include <vector>

#include "util/Deadline.h"
#include "util/Limits.h"

namespace Tollomar {
namespace ProcessStop {

namespace {

// How long standard error may hold the end.
constexpr std::chrono::milliseconds kStderrBound{1000};
// Room for a part's name in the line (bytes); a longer one is cut.
constexpr size_t kNameMax = 192;
constexpr size_t kLineMax = 512;
const char kNoPart[] = "the rest of the stop";
const char kTail[] = " did not end; it ends now.\n";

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

// The name of the part marked last of those open, for the timer's handler,
// which takes no lock: written under the registry's lock, its sequence
// number odd while it changes. Static storage, nothing to destroy.
struct LastName {
  std::atomic<unsigned> sequence{0};
  std::atomic<size_t> size{0};
  std::atomic<char> text[kNameMax];
};
LastName g_lastName;

void PublishLast(const Registry& parts) {
  const unsigned sequence = g_lastName.sequence.load(std::memory_order_relaxed);
  g_lastName.sequence.store(sequence + 1, std::memory_order_relaxed);
  std::atomic_thread_fence(std::memory_order_release);
  const std::string* name = parts.open.empty() ? nullptr : &parts.open.back().name;
  const size_t size = name == nullptr ? 0 : std::min(name->size(), kNameMax);
  for (size_t i = 0; i < size; ++i) g_lastName.text[i].store((*name)[i], std::memory_order_relaxed);
  g_lastName.size.store(size, std::memory_order_relaxed);
  g_lastName.sequence.store(sequence + 2, std::memory_order_release);
}

// Async-signal-safe. A read that meets a change again and again (the
// handler interrupted the change) takes what it read last.
size_t ReadLast(char* out) {
  size_t size = 0;
  for (int attempt = 0; attempt < Limits::kStopNameReadAttempts; ++attempt) {
    const unsigned before = g_lastName.sequence.load(std::memory_order_acquire);
    size = std::min(g_lastName.size.load(std::memory_order_relaxed), kNameMax);
    for (size_t i = 0; i < size; ++i) out[i] = g_lastName.text[i].load(std::memory_order_relaxed);
    std::atomic_thread_fence(std::memory_order_acquire);
    if ((before & 1) == 0 && g_lastName.sequence.load(std::memory_order_relaxed) == before) break;
  }
  return size;
}

// The part marked last of those still open, into `out` (kNameMax bytes).
// The registry's lock is held for a push or an erase only; should it not
// come, the line names no part rather than wait.
size_t StuckPart(char* out) {
  Registry& parts = Parts();
  std::unique_lock<std::timed_mutex> lock(parts.mutex, std::chrono::milliseconds(Limits::kStuckPartLockMillis));
  const char* name = kNoPart;
  size_t size = sizeof kNoPart - 1;
  if (lock.owns_lock() && !parts.open.empty()) {
    name = parts.open.back().name.data();
    size = std::min(parts.open.back().name.size(), kNameMax);
  }
  std::memcpy(out, name, size);
  return size;
}

// "30 seconds", "300 milliseconds" into `out`; no allocation.
void BoundText(std::chrono::milliseconds bound, char* out, size_t room) {
  const long long millis = static_cast<long long>(bound.count());
  if (millis % 1000 == 0)
    std::snprintf(out, room, "%lld %s", millis / 1000, millis == 1000 ? "second" : "seconds");
  else
    std::snprintf(out, room, "%lld milliseconds", millis);
}

// Writes all of `text`; async-signal-safe. May block.
void WriteAll(const char* text, size_t size) {
  size_t done = 0;
  while (done < size) {
    const ssize_t written = write(STDERR_FILENO, text + done, size - done);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return;
    done += static_cast<size_t>(written);
  }
}

// Without a thread to write on: gives up on an output that takes no byte
// within kStderrBound (a frozen terminal may still hold one write).
void WriteBounded(const char* text, size_t size) {
  const SteadyClock::time_point deadline = SteadyClock::now() + kStderrBound;
  size_t done = 0;
  while (done < size) {
    pollfd out{STDERR_FILENO, POLLOUT, 0};
    const int ready = poll(&out, 1, MillisecondsLeft(deadline));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0 || (out.revents & POLLOUT) == 0) return;
    const ssize_t written = write(STDERR_FILENO, text + done, size - done);
    if (written < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (written <= 0) return;
    done += static_cast<size_t>(written);
  }
}

std::atomic<Testing::StderrWrite> g_stderrWrite{&WriteAll};
std::atomic<bool> g_refuseThreads{false};

// Makes a detached thread named `name` (at most 15 bytes) running `body`.
template <typename Body>
bool MakeThread(const char* name, Body body) {
  if (g_refuseThreads) return false;
  try {
    std::thread thread(std::move(body));
    pthread_setname_np(thread.native_handle(), name);
    thread.detach();
    return true;
  } catch (...) {
    return false;
  }
}

struct Crew;

// A thread made ahead of need that runs one task when told.
struct Teller {
  std::mutex mutex;
  std::condition_variable cv;
  bool told = false;
  bool done = false;
  std::atomic<bool> made{false};
};

// The stop's threads of one process and what arming hands them. Never
// destroyed: the threads outlive static destructors.
struct Crew {
  explicit Crew(pid_t p) : pid(p) {}
  const pid_t pid;
  std::atomic<bool> deadlineThread{false};
  Teller err;
  Teller copier;

  std::mutex mutex;
  std::condition_variable cv;
  // Set once, under `mutex`, with the three below.
  bool armed = false;
  SteadyClock::time_point deadline;
  std::chrono::milliseconds bound{0};
  Copy copy;
};

// The line, made once by the deadline's thread before it tells the
// tellers (their lock orders it before their reads).
char g_line[kLineMax];
size_t g_lineSize = 0;

// Makes the crew and its threads; held while a crew is made or armed.
std::mutex g_makeMutex;
Crew* g_crew = nullptr;
// The deadline was armed by the timer (no crew could be had).
bool g_timerArmed = false;

void RunTeller(Teller* teller, void (*task)(Crew*), Crew* crew) {
  {
    std::unique_lock<std::mutex> lock(teller->mutex);
    teller->cv.wait(lock, [teller] { return teller->told; });
  }
  task(crew);
  std::lock_guard<std::mutex> lock(teller->mutex);
  teller->done = true;
  teller->cv.notify_all();
}

void LineToStderr(Crew*) { g_stderrWrite.load()(g_line, g_lineSize); }

void LineToCopy(Crew* crew) {
  try {
    crew->copy(std::string(g_line, g_lineSize - 1));
  } catch (...) {
  }
}

bool MakeTeller(Crew* crew, Teller* teller, const char* name, void (*task)(Crew*)) {
  if (!teller->made) teller->made = MakeThread(name, [crew, teller, task] { RunTeller(teller, task, crew); });
  return teller->made;
}

// Tells the teller to run its task and waits for it at most `bound`.
void Tell(Teller* teller, std::chrono::milliseconds bound) {
  std::unique_lock<std::mutex> lock(teller->mutex);
  teller->told = true;
  teller->cv.notify_all();
  teller->cv.wait_for(lock, bound, [teller] { return teller->done; });
}

void Expire(Crew* crew) {
  char name[kNameMax];
  const size_t nameSize = StuckPart(name);
  char bound[48];
  BoundText(crew->bound, bound, sizeof bound);
  const int size = std::snprintf(g_line, kLineMax, "FATAL The service did not stop within %s: %.*s%s", bound,
                                 static_cast<int>(nameSize), name, kTail);
  g_lineSize = size < 0 ? 0 : std::min(static_cast<size_t>(size), kLineMax - 1);
  if (g_lineSize == 0) _exit(EXIT_FAILURE);
  g_line[g_lineSize - 1] = '\n';
  // Tellers not made before are tried once more; without one, standard
  // error is written here, bounded, and the copy is left out.
  if (MakeTeller(crew, &crew->err, "tol-stop-err", &LineToStderr))
    Tell(&crew->err, kStderrBound);
  else
    WriteBounded(g_line, g_lineSize);
  if (crew->copy && MakeTeller(crew, &crew->copier, "tol-stop-copy", &LineToCopy))
    Tell(&crew->copier, std::chrono::milliseconds(Limits::kStopCopyMillis));
  _exit(EXIT_FAILURE);
}

void Watch(Crew* crew) {
  std::unique_lock<std::mutex> lock(crew->mutex);
  crew->cv.wait(lock, [crew] { return crew->armed; });
  const SteadyClock::time_point deadline = crew->deadline;
  lock.unlock();
  while (SteadyClock::now() < deadline) std::this_thread::sleep_until(deadline);
  Expire(crew);
}

// This process's crew with its threads made, as far as they can be; null
// when it has no deadline's thread. A crew made before a fork has no
// threads here: the child makes its own. g_makeMutex held.
Crew* ReadyCrew() {
  if (g_crew == nullptr || g_crew->pid != getpid()) {
    Crew* crew = new (std::nothrow) Crew(getpid());
    if (crew == nullptr) return nullptr;
    g_crew = crew;
  }
  Crew* crew = g_crew;
  MakeTeller(crew, &crew->err, "tol-stop-err", &LineToStderr);
  MakeTeller(crew, &crew->copier, "tol-stop-copy", &LineToCopy);
  if (!crew->deadlineThread) crew->deadlineThread = MakeThread("tol-stop", [crew] { Watch(crew); });
  return crew->deadlineThread ? crew : nullptr;
}

// The timer's part of the line, made when it is armed.
char g_timerHead[kLineMax];
size_t g_timerHeadSize = 0;
std::atomic<int> g_timerRings{0};
static_assert(std::atomic<int>::is_always_lock_free, "written by a signal handler");

void OnStopTimer(int) {
  // The second ring: the write below is stuck.
  if (g_timerRings.fetch_add(1) > 0) _exit(EXIT_FAILURE);
  itimerval again{};
  again.it_value.tv_sec = kStderrBound.count() / 1000;
  again.it_value.tv_usec = static_cast<suseconds_t>(kStderrBound.count() % 1000 * 1000);
  setitimer(ITIMER_REAL, &again, nullptr);
  char name[kNameMax];
  size_t size = ReadLast(name);
  WriteAll(g_timerHead, g_timerHeadSize);
  if (size == 0)
    WriteAll(kNoPart, sizeof kNoPart - 1);
  else
    WriteAll(name, size);
  WriteAll(kTail, sizeof kTail - 1);
  _exit(EXIT_FAILURE);
}

// No thread could be made: SIGALRM at the deadline ends the process from
// its handler (SA_NODEFER: a second ring interrupts a stuck write).
void ArmTimer(std::chrono::milliseconds bound) {
  char text[48];
  BoundText(bound, text, sizeof text);
  const int size = std::snprintf(g_timerHead, kLineMax, "FATAL The service did not stop within %s: ", text);
  g_timerHeadSize = size < 0 ? 0 : std::min(static_cast<size_t>(size), kLineMax - 1);
  struct sigaction action {};
  action.sa_handler = &OnStopTimer;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_NODEFER;
  sigaction(SIGALRM, &action, nullptr);
  // At least the arming thread takes it, whatever the others block.
  sigset_t alarm;
  sigemptyset(&alarm);
  sigaddset(&alarm, SIGALRM);
  pthread_sigmask(SIG_UNBLOCK, &alarm, nullptr);
  const long long millis = std::max<long long>(bound.count(), 1);
  itimerval value{};
  value.it_value.tv_sec = static_cast<time_t>(millis / 1000);
  value.it_value.tv_usec = static_cast<suseconds_t>(millis % 1000 * 1000);
  setitimer(ITIMER_REAL, &value, nullptr);
  g_timerArmed = true;
}

}  // namespace

Part::Part(std::string name) {
  Registry& parts = Parts();
  std::lock_guard<std::timed_mutex> lock(parts.mutex);
  m_id = parts.nextId++;
  parts.open.push_back(OpenPart{m_id, std::move(name)});
  PublishLast(parts);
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
  PublishLast(parts);
}

bool Prepare() {
  std::lock_guard<std::mutex> lock(g_makeMutex);
  return ReadyCrew() != nullptr;
}

void ArmWithin(std::chrono::milliseconds bound, Copy copy) {
  std::lock_guard<std::mutex> lock(g_makeMutex);
  if (g_timerArmed) return;
  if (g_crew != nullptr && g_crew->pid == getpid()) {
    std::lock_guard<std::mutex> armLock(g_crew->mutex);
    if (g_crew->armed) return;
  }
  Crew* const crew = ReadyCrew();
  if (crew == nullptr) {
    ArmTimer(bound);
    return;
  }
  {
    std::lock_guard<std::mutex> armLock(crew->mutex);
    if (crew->armed) return;
    crew->armed = true;
    crew->deadline = SteadyClock::now() + bound;
    crew->bound = bound;
    crew->copy = std::move(copy);
  }
  crew->cv.notify_all();
}

void Arm(Copy copy) { ArmWithin(std::chrono::seconds(Limits::kStopSeconds), std::move(copy)); }

namespace Testing {

void SetStderrWrite(StderrWrite write) { g_stderrWrite = write; }

void RefuseThreads(bool refuse) { g_refuseThreads = refuse; }

Status Now() {
  std::lock_guard<std::mutex> lock(g_makeMutex);
  Status status{false, g_timerArmed, g_timerArmed};
  if (g_crew != nullptr && g_crew->pid == getpid()) {
    status.deadlineThread = g_crew->deadlineThread;
    std::lock_guard<std::mutex> armLock(g_crew->mutex);
    status.armed = status.armed || g_crew->armed;
  }
  return status;
}

}  // namespace Testing

}  // namespace ProcessStop
}  // namespace Tollomar
