#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "support/HeldLayout.h"
#include "support/AtAnyExit.h"
#include "support/TestSupport.h"
#include "util/AtomicFile.h"
#include "util/FileSystem.h"
#include "util/FolderEntry.h"
#include "util/UtilTestHelpers.h"

namespace {

using Tollomar::AtomicFile;
using Tollomar::AtomicFileOptions;
using toltest::ReadFile;
using toltest::TempDir;
using toltest::WriteFile;

// The file at `path` written as the service writes a file it knows by its
// path: the folder held (FolderEntry), then the entry written there.
bool Write(const std::string& path, const void* data, size_t length,
           const AtomicFileOptions& options = AtomicFileOptions()) {
  const Tollomar::FolderEntry at = Tollomar::FolderEntry::Of(path);
  return at.ok() && AtomicFile::WriteAt(at.folder(), at.name(), data, length, options);
}

bool WriteWith(const std::string& path, const AtomicFile::Filler& fill) {
  const Tollomar::FolderEntry at = Tollomar::FolderEntry::Of(path);
  return at.ok() && AtomicFile::WriteAtWith(at.folder(), at.name(), fill);
}

int CountEntries(const std::string& dir) {
  int n = 0;
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* e = readdir(d)) {
      std::string name = e->d_name;
      n += name != "." && name != "..";
    }
    closedir(d);
  }
  return n;
}

TEST(AtomicFile, WritesWithModeAndReplacesLinkNotTarget) {
  TempDir dir;
  const toltest::HeldLayout held({dir.path()});
  ASSERT_TRUE(Write(dir.file("cfg.xml"), "abc", 3));
  EXPECT_EQ("abc", ReadFile(dir.file("cfg.xml")));
  struct stat st;
  ASSERT_EQ(0, stat(dir.file("cfg.xml").c_str(), &st));
  EXPECT_EQ(0600u, st.st_mode & 0777);

  AtomicFileOptions exact;
  exact.mode = 0640;
  exact.exactMode = true;
  ASSERT_TRUE(Write(dir.file("out.pdf"), "", 0, exact));
  ASSERT_EQ(0, stat(dir.file("out.pdf").c_str(), &st));
  EXPECT_EQ(0640u, st.st_mode & 0777);
  EXPECT_EQ(0, st.st_size);

  // A link planted at the target is replaced; what it pointed to stays.
  TempDir other;
  const toltest::HeldLayout held_other({other.path()});
  WriteFile(other.file("victim"), "untouched");
  ASSERT_EQ(0, symlink(other.file("victim").c_str(), dir.file("link").c_str()));
  ASSERT_TRUE(Write(dir.file("link"), "new", 3));
  EXPECT_EQ("untouched", ReadFile(other.file("victim")));
  ASSERT_EQ(0, lstat(dir.file("link").c_str(), &st));
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(3, CountEntries(dir.path()));
}

TEST(AtomicFile, FailuresLeaveOldFileAndNoTemporary) {
  TempDir dir;
  const toltest::HeldLayout held({dir.path()});
  WriteFile(dir.file("f"), "old");
  AtomicFileOptions keep;
  keep.replace = false;
  EXPECT_FALSE(Write(dir.file("f"), "new", 3, keep));
  EXPECT_FALSE(WriteWith(dir.file("f"), [](int fd) {
    Tollomar::WriteAll(Tollomar::CurrentFileSystem(), fd, "partial", 7);
    return false;
  }));
  {
    toltest::FaultyFileSystem fs;
    fs.writeLimit = 2;  // the disk fills after two bytes
    EXPECT_FALSE(Write(dir.file("f"), "longer", 6));
  }
  EXPECT_EQ("old", ReadFile(dir.file("f")));
  EXPECT_EQ(1, CountEntries(dir.path()));
  EXPECT_FALSE(Write(dir.file("missing/f"), "x", 1));
  EXPECT_FALSE(Write(dir.path() + "/", "x", 1));

  // A failed sync of the file keeps the old file; a failed sync of the
  // folder after the rename is reported although the new file is in place.
  struct SecondSyncFails : toltest::FaultyFileSystem {
    int syncs = 0;
    int Fsync(int fd) override {
      if (++syncs == 2) {
        errno = EIO;
        return -1;
      }
      return Tollomar::FileSystem::Fsync(fd);
    }
  };
  {
    toltest::FaultyFileSystem fs;
    fs.failOp = toltest::FaultyFileSystem::kFsync;
    EXPECT_FALSE(Write(dir.file("f"), "new", 3));
    EXPECT_EQ("old", ReadFile(dir.file("f")));
  }
  SecondSyncFails fs;
  EXPECT_FALSE(Write(dir.file("f"), "new", 3));
  EXPECT_EQ("new", ReadFile(dir.file("f")));
  EXPECT_EQ(1, CountEntries(dir.path()));
}

// Threads that sync one folder at once share syncs, but each returns only
// after a sync that began after its change.
TEST(AtomicFile, AFolderSyncSharedByThreadsFollowsEachChange) {
  struct SlowSyncs : Tollomar::FileSystem {
    std::atomic<long> changes{0};
    std::atomic<long> covered{0};
    std::atomic<int> syncs{0};
    int Fsync(int fd) override {
      const long seen = changes.load();
      ++syncs;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
      const int result = Tollomar::FileSystem::Fsync(fd);
      long before = covered.load();
      while (before < seen && !covered.compare_exchange_weak(before, seen)) {
      }
      return result;
    }
  } fs;
  TempDir dir("tol-foldersync");
  const toltest::HeldLayout held({dir.path()});
  Tollomar::FileSystem* previous = Tollomar::SetFileSystem(&fs);
  const int kThreads = 8, kRounds = 40;
  std::atomic<int> uncovered{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      const int folder = open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      for (int i = 0; i < kRounds; ++i) {
        const long change = ++fs.changes;
        if (!AtomicFile::SyncFolderAt(folder) || fs.covered.load() < change) ++uncovered;
      }
      close(folder);
    });
  }
  for (std::thread& thread : threads) thread.join();
  Tollomar::SetFileSystem(previous);
  EXPECT_EQ(0, uncovered.load());
  EXPECT_LT(fs.syncs.load(), kThreads * kRounds);
}

// Syncs left for later: none while the pass only renames, each folder once
// before the pass removes a file, and at its end; without an active pass,
// at once.
TEST(AtomicFile, DeferredFolderSyncsWaitForTheEndOrTheNextRemoval) {
  struct CountingSyncs : Tollomar::FileSystem {
    int syncs = 0;
    int Fsync(int fd) override {
      ++syncs;
      return Tollomar::FileSystem::Fsync(fd);
    }
  } fs;
  TempDir dir("tol-deferred");
  const toltest::HeldLayout held({dir.path()});
  mkdir(dir.file("a").c_str(), 0755);
  mkdir(dir.file("b").c_str(), 0755);
  WriteFile(dir.file("gone"), "x");
  Tollomar::FileSystem* previous = Tollomar::SetFileSystem(&fs);
  const int a = open(dir.file("a").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  const int b = open(dir.file("b").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  EXPECT_TRUE(AtomicFile::SyncFolderSoon(a));
  EXPECT_EQ(1, fs.syncs);
  {
    Tollomar::DeferredFolderSyncs later;
    {
      const Tollomar::DeferredFolderSyncs::Active active(&later);
      for (int i = 0; i < 5; ++i) {
        EXPECT_TRUE(AtomicFile::SyncFolderSoon(a));
        EXPECT_TRUE(AtomicFile::SyncFolderSoon(b));
      }
      // Syncs that may not wait still sync at once.
      EXPECT_TRUE(AtomicFile::SyncFolderAt(a));
      EXPECT_EQ(2, fs.syncs);
      // A removal waits for the placements before it.
      EXPECT_EQ(0, Tollomar::FolderEntry::Of(dir.file("gone")).Unlink());
      EXPECT_EQ(4, fs.syncs);
      EXPECT_TRUE(AtomicFile::SyncFolderSoon(a));
      EXPECT_EQ(4, fs.syncs);
    }
    // A descriptor closed meanwhile: the pass holds its own.
    close(a);
    later.Flush();
    EXPECT_EQ(5, fs.syncs);
  }
  EXPECT_EQ(5, fs.syncs);
  close(b);
  Tollomar::SetFileSystem(previous);
}

// A flush that finds the pending syncs already taken by another thread's
// flush returns only once those syncs are done: whoever flushes before a
// removal may rely on them.
TEST(AtomicFile, DeferredFolderSyncsFlushWaitsForASyncInProgress) {
  struct HeldSync : Tollomar::FileSystem {
    std::atomic<bool> entered{false}, release{false}, done{false};
    int Fsync(int fd) override {
      entered = true;
      while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      const int result = Tollomar::FileSystem::Fsync(fd);
      done = true;
      return result;
    }
  } fs;
  TempDir dir("tol-deferred-race");
  const toltest::HeldLayout held({dir.path()});
  const int folder = open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  {
    const toltest::FileSystemScope scope(&fs);
    Tollomar::DeferredFolderSyncs later;
    {
      const Tollomar::DeferredFolderSyncs::Active active(&later);
      EXPECT_TRUE(AtomicFile::SyncFolderSoon(folder));
    }
    const auto release = [&fs] { fs.release = true; };
    toltest::JoinedThread first([&later] { later.Flush(); }, release);
    ASSERT_TRUE(toltest::WaitFor([&] { return fs.entered.load(); }, std::chrono::seconds(30)));
    std::atomic<bool> secondReturned{false};
    toltest::JoinedThread second(
        [&] {
          later.Flush();
          secondReturned = true;
          // Nothing it relies on is still in flight.
          EXPECT_TRUE(fs.done);
        },
        release);
    // The second flush does not return while the sync is held.
    EXPECT_FALSE(toltest::WaitFor([&] { return secondReturned.load(); }, std::chrono::milliseconds(300)));
    fs.release = true;
    first.join();
    second.join();
    EXPECT_TRUE(secondReturned);
  }
  close(folder);
}

TEST(AtomicFile, TemporaryNames) {
  EXPECT_TRUE(AtomicFile::IsTemporaryName(".doc.pdf.tol-1234abcd.tmp"));
  // The document library's, e.g. of a signed copy in the work folder.
  EXPECT_TRUE(AtomicFile::IsTemporaryName(".doc.pdf.1a2b3c4d5e6f.processing.tmp-0123456789ab"));
  for (const char* other : {"doc.pdf", ".upload", "doc.pdf.tmp-0123456789ab", ".doc.pdf.tmp-0123456789",
                            ".doc.pdf.tmp-0123456789abc", ".doc.pdf.tmp-0123456789ag", ".tmp-0123456789ab"})
    EXPECT_FALSE(AtomicFile::IsTemporaryName(other)) << other;

  // A very long name still gets a temporary the file system accepts.
  TempDir dir;
  const toltest::HeldLayout held({dir.path()});
  std::string name(250, 'n');
  EXPECT_TRUE(Write(dir.file(name), "x", 1));
}

}  // namespace
