// A sync begun ahead runs beside its caller, on a descriptor of its own,
// and Wait() tells whether the file reached the disk.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

#include "support/TestSupport.h"
#include "util/FileSync.h"
#include "util/FileSystem.h"
#include "util/UniqueFd.h"

namespace {

using toltest::TempDir;

// Syncs wait for Release(); each notes the file and thread it ran on.
struct HeldSyncs : Tollomar::FileSystem {
  std::mutex mutex;
  std::condition_variable changed;
  bool released = false;
  bool failing = false;
  int started = 0;
  ino_t inode = 0;
  std::thread::id thread;

  int Fsync(int fd) override {
    struct stat st {};
    fstat(fd, &st);
    std::unique_lock<std::mutex> lock(mutex);
    ++started;
    inode = st.st_ino;
    thread = std::this_thread::get_id();
    changed.notify_all();
    changed.wait(lock, [this] { return released; });
    if (failing) {
      errno = EIO;
      return -1;
    }
    return Tollomar::FileSystem::Fsync(fd);
  }
  void Release() {
    std::lock_guard<std::mutex> lock(mutex);
    released = true;
    changed.notify_all();
  }
  bool WaitStarted() {
    std::unique_lock<std::mutex> lock(mutex);
    return changed.wait_for(lock, std::chrono::seconds(30), [this] { return started > 0; });
  }
};

TEST(FileSync, RunsBesideTheCallerOnItsOwnDescriptorAndTellsTheOutcome) {
  TempDir dir("tol-filesync");
  for (const bool failing : {false, true}) {
    SCOPED_TRACE(failing ? "the sync fails" : "the sync succeeds");
    HeldSyncs fs;
    fs.failing = failing;
    Tollomar::FileSystem* previous = Tollomar::SetFileSystem(&fs);
    Tollomar::UniqueFd file(open(dir.file("copy").c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
    ASSERT_TRUE(file.ok());
    ASSERT_EQ(4, write(file.get(), "data", 4));
    struct stat st {};
    ASSERT_EQ(0, fstat(file.get(), &st));
    {
      Tollomar::FileSync sync;
      EXPECT_FALSE(sync.Wait()) << "nothing begun yet";
      ASSERT_TRUE(sync.Start(file.get()));
      EXPECT_FALSE(sync.Start(file.get())) << "one sync per object";
      // The caller goes on (and lets its descriptor go) while the sync waits.
      file.Reset();
      ASSERT_TRUE(fs.WaitStarted());
      EXPECT_EQ(st.st_ino, fs.inode);
      EXPECT_NE(std::this_thread::get_id(), fs.thread);
      fs.Release();
      EXPECT_EQ(!failing, sync.Wait());
      EXPECT_FALSE(sync.started());
    }
    Tollomar::SetFileSystem(previous);
  }
  Tollomar::FileSync none;
  EXPECT_FALSE(none.Start(-1));
  EXPECT_FALSE(none.started());
}

}  // namespace
