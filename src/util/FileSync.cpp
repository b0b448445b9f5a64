#include "util/FileSync.h"

#include <fcntl.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

#include "util/FileSystem.h"
#include "util/ProcessId.h"
#include "util/UniqueFd.h"

namespace Tollomar {

struct FileSync::State {
  UniqueFd file;
  std::mutex mutex;
  std::condition_variable ended;
  bool begun = false;
  bool decided = false;
  bool synced = false;

  // On whichever thread runs it; once.
  void Run(FileSystem* fs) {
    const bool ok = file.ok() && fs->Fsync(file.get()) == 0;
    std::lock_guard<std::mutex> lock(mutex);
    decided = true;
    synced = ok;
    ended.notify_all();
  }
};

namespace {

struct Job {
  std::shared_ptr<FileSync::State> state;
  FileSystem* fs = nullptr;
};

// The syncs begun in the process, one after another on a thread of their
// own.
class SyncThread {
 public:
  // The process's own: a child of fork gets a fresh one and never touches
  // its parent's, whose lock another thread may have held at the fork.
  // Never destroyed: its thread waits for work to the process's end.
  static SyncThread& Instance() {
    static std::atomic<SyncThread*> current{nullptr};
    const pid_t self = CurrentProcessId();
    SyncThread* now = current.load(std::memory_order_acquire);
    while (now == nullptr || now->owner_ != self) {
      std::unique_ptr<SyncThread> made(new SyncThread(self));
      if (current.compare_exchange_weak(now, made.get(), std::memory_order_acq_rel)) return *made.release();
    }
    return *now;
  }

  bool Submit(Job job) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!started_) {
      try {
        std::thread(&SyncThread::Run, this).detach();
      } catch (const std::system_error&) {
        return false;
      }
      started_ = true;
    }
    jobs_.push_back(std::move(job));
    wake_.notify_one();
    return true;
  }

 private:
  explicit SyncThread(pid_t owner) : owner_(owner) {}

  void Run() {
    for (;;) {
      Job job;
      {
        std::unique_lock<std::mutex> lock(mutex_);
        wake_.wait(lock, [this] { return !jobs_.empty(); });
        job = std::move(jobs_.front());
        jobs_.pop_front();
      }
      job.state->Run(job.fs);
    }
  }

  const pid_t owner_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<Job> jobs_;
  bool started_ = false;
};

}  // namespace

FileSync::FileSync(int fd) : state_(std::make_shared<State>()) {
  if (fd >= 0) state_->file.Reset(fcntl(fd, F_DUPFD_CLOEXEC, 0));
}

FileSync::~FileSync() {
  std::unique_lock<std::mutex> lock(state_->mutex);
  state_->ended.wait(lock, [this] { return !state_->begun || state_->decided; });
}

bool FileSync::Start() {
  {
    std::lock_guard<std::mutex> lock(state_->mutex);
    if (state_->begun || state_->decided || !state_->file.ok()) return false;
    state_->begun = true;
  }
  if (SyncThread::Instance().Submit(Job{state_, CurrentFileSystem()})) return true;
  std::lock_guard<std::mutex> lock(state_->mutex);
  state_->begun = false;
  return false;
}

bool FileSync::Wait() {
  std::unique_lock<std::mutex> lock(state_->mutex);
  if (!state_->begun && !state_->decided) {
    state_->begun = true;
    lock.unlock();
    state_->Run(CurrentFileSystem());
    lock.lock();
  }
  state_->ended.wait(lock, [this] { return state_->decided; });
  return state_->synced;
}

}  // namespace Tollomar
