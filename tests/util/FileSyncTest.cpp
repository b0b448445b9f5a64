// A file's sync is decided once: begun ahead on the sync thread (beside
// its caller, on a descriptor of its own) or run when it is waited for,
// and Wait() tells the first outcome ever after.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <mutex>
#include <string>
#include <thread>

#include "support/AtAnyExit.h"
#include "support/Gate.h"
#include "support/TestSupport.h"
#include "util/FileSync.h"
#include "util/FileSystem.h"
#include "util/UniqueFd.h"

namespace {

using toltest::TempDir;

// Syncs pass `gate` (when `held`); the first fails when asked; each notes
// the file and thread it ran on.
struct HeldSyncs : Tollomar::FileSystem {
  toltest::Gate gate;
  bool held = true;
  bool firstFails = false;
  std::mutex mutex;
  int started = 0;
  ino_t inode = 0;
  std::thread::id thread;

  int Fsync(int fd) override {
    struct stat st {};
    fstat(fd, &st);
    bool fail = false;
    {
      std::lock_guard<std::mutex> lock(mutex);
      fail = firstFails && started == 0;
      ++started;
      inode = st.st_ino;
      thread = std::this_thread::get_id();
    }
    if (held) gate.Pass();
    if (fail) {
      errno = EIO;
      return -1;
    }
    return Tollomar::FileSystem::Fsync(fd);
  }
};

Tollomar::UniqueFd MakeFile(const std::string& path) {
  Tollomar::UniqueFd file(open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
  if (file.ok() && write(file.get(), "data", 4) != 4) file.Reset();
  return file;
}

TEST(FileSync, BegunAheadItRunsBesideTheCallerOnItsOwnDescriptor) {
  TempDir dir("tol-filesync");
  for (const bool fails : {false, true}) {
    SCOPED_TRACE(fails ? "the sync fails" : "the sync succeeds");
    HeldSyncs fs;
    fs.firstFails = fails;
    const toltest::FileSystemScope scope(&fs);
    Tollomar::UniqueFd file(MakeFile(dir.file("copy")));
    ASSERT_TRUE(file.ok());
    struct stat st {};
    ASSERT_EQ(0, fstat(file.get(), &st));
    {
      Tollomar::FileSync sync(file.get());
      // Its end waits for the sync begun.
      const toltest::OnExit open([&fs] { fs.gate.Open(); });
      // The caller goes on (and lets its descriptor go) while the sync waits.
      file.Reset();
      ASSERT_TRUE(sync.Start());
      EXPECT_FALSE(sync.Start()) << "one sync per file";
      ASSERT_TRUE(toltest::WaitFor([&] { return fs.gate.Waiting(); }, std::chrono::seconds(30)));
      {
        std::lock_guard<std::mutex> lock(fs.mutex);
        EXPECT_EQ(st.st_ino, fs.inode);
        EXPECT_NE(std::this_thread::get_id(), fs.thread);
      }
      fs.gate.Open();
      EXPECT_EQ(!fails, sync.Wait());
      // A later sync could succeed where this one failed: never asked.
      EXPECT_EQ(!fails, sync.Wait());
      EXPECT_EQ(1, fs.started);
    }
  }
}

TEST(FileSync, NotBegunItRunsWhenWaitedForAndOnlyThen) {
  TempDir dir("tol-filesync");
  HeldSyncs fs;
  fs.held = false;
  fs.firstFails = true;
  const toltest::FileSystemScope scope(&fs);
  Tollomar::UniqueFd file(MakeFile(dir.file("copy")));
  ASSERT_TRUE(file.ok());
  { Tollomar::FileSync unused(file.get()); }
  EXPECT_EQ(0, fs.started) << "a file never waited for is never synced";
  {
    Tollomar::FileSync sync(file.get());
    EXPECT_FALSE(sync.Wait());
    EXPECT_EQ(std::this_thread::get_id(), fs.thread);
    EXPECT_FALSE(sync.Start()) << "decided already";
    EXPECT_FALSE(sync.Wait());
    EXPECT_EQ(1, fs.started);
  }
  Tollomar::FileSync none(-1);
  EXPECT_FALSE(none.Start());
  EXPECT_FALSE(none.Wait());
}

// Without a second descriptor the file cannot be synced; without a thread
// it is synced when waited for. No descriptor is left behind. Each case
// runs in a child process, whose limits it lowers.
TEST(FileSync, WithoutADescriptorOrAThread) {
  TempDir dir("tol-filesync");
  enum Short { Descriptors, Threads };
  for (const Short shortOf : {Descriptors, Threads}) {
    SCOPED_TRACE(shortOf == Descriptors ? "no descriptor left" : "no thread can be made");
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      const int file = open(dir.file("copy").c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
      // The lowest free descriptor: where a second one would go.
      const int next = fcntl(file, F_DUPFD_CLOEXEC, 0);
      if (file < 0 || next < 0 || close(next) != 0) _exit(10);
      if (shortOf == Descriptors) {
        const rlimit none{static_cast<rlim_t>(next), static_cast<rlim_t>(next)};
        if (setrlimit(RLIMIT_NOFILE, &none) != 0) _exit(11);
      } else {
        // A limit on processes binds only a user without privileges.
        const rlimit none{0, 0};
        if (setrlimit(RLIMIT_NPROC, &none) != 0) _exit(12);
        if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(12);
      }
      {
        Tollomar::FileSync sync(file);
        if (sync.Start()) _exit(13);
        if (sync.Wait() != (shortOf == Threads)) _exit(14);
      }
      if (fcntl(next, F_GETFD) != -1) _exit(15);
      _exit(0);
    }
    int status = 0;
    ASSERT_EQ(child, waitpid(child, &status, 0));
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(0, WEXITSTATUS(status));
  }
}

}  // namespace
