// tollomard stopped while it hashes a document far too large to finish:
// the stop ends the document at its next chunk, the process exits at once,
// the document stays in in/ as it was, and the next start signs it.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "HotFolderTestSupport.h"
#include "config/entities/CConfiguration.h"
#include "config/entities/CSignatureModeDescriptor.h"

namespace stoptest {

// The largest file offset at which the process `pid` reads `path` through
// any descriptor it holds open on it; -1 while it holds none.
long long ReadOffset(pid_t pid, const std::string& path) {
  const std::string proc = "/proc/" + std::to_string(pid);
  DIR* dir = opendir((proc + "/fd").c_str());
  if (dir == nullptr) return -1;
  long long offset = -1;
  while (const dirent* entry = readdir(dir)) {
    char target[4096];
    const std::string link = proc + "/fd/" + entry->d_name;
    const ssize_t n = readlink(link.c_str(), target, sizeof target - 1);
    if (n <= 0 || std::string(target, static_cast<size_t>(n)) != path) continue;
    const std::string info = toltest::ReadFile(proc + "/fdinfo/" + entry->d_name);
    const std::string::size_type pos = info.find("pos:");
    if (pos != std::string::npos) offset = std::max(offset, std::atoll(info.c_str() + pos + 4));
  }
  closedir(dir);
  return offset;
}

// Regular files below `folder`, hidden ones included; none when it is missing.
std::vector<std::string> FilesBelow(const std::string& folder) {
  std::vector<std::string> files;
  std::error_code error;
  for (std::filesystem::recursive_directory_iterator it(folder, error), end; !error && it != end;
       it.increment(error))
    if (it->is_regular_file()) files.push_back(it->path().string());
  return files;
}

void WriteAt(const std::string& path, off_t offset, const std::string& text) {
  const int fd = open(path.c_str(), O_WRONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(static_cast<ssize_t>(text.size()), pwrite(fd, text.data(), text.size(), offset));
  close(fd);
}

std::string ReadAt(const std::string& path, off_t offset, size_t length) {
  std::string text(length, '\0');
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  const ssize_t n = fd >= 0 ? pread(fd, &text[0], length, offset) : -1;
  if (fd >= 0) close(fd);
  text.resize(n > 0 ? static_cast<size_t>(n) : 0);
  return text;
}

}  // namespace stoptest

using hotfolder::DaemonHome;

TEST(HotFolderDaemonStop, StopWhileHashingEndsTheDocumentAndTheNextStartSignsIt) {
  DaemonHome home("tol-hfstop");
  // With the check of the new signature: the document would be read twice
  // more after its hash.
  home.Configure([](Tollomar::Configuration::CConfiguration& config) {
    config.GetSignatureMode()->SetCheckSignature(true);
  });
  // 64 GiB of holes: nothing on disk, yet read byte by byte, far longer
  // than the bound below at any hashing speed.
  const off_t size = off_t(64) << 30;
  const std::string big = home.In("big.bin");
  hotfolder::Put(big, "head");
  if (truncate(big.c_str(), size) != 0) GTEST_SKIP() << "the test folder's file system takes no 64 GiB file";
  stoptest::WriteAt(big, size - 4, "tail");
  struct stat before;
  ASSERT_EQ(0, stat(big.c_str(), &before));
  if (static_cast<long long>(before.st_blocks) * 512 > (16LL << 20))
    GTEST_SKIP() << "the test folder's file system keeps no holes";
  hotfolder::Age(big);
  ASSERT_EQ(0, stat(big.c_str(), &before));

  home.Start();
  ASSERT_TRUE(home.WaitUntilSigning(std::chrono::seconds(300))) << home.Stderr() << home.Stdout();
  // The hash has begun once the service has read into the document.
  const bool reading =
      hotfolder::WaitFor([&] { return !home.Running() || stoptest::ReadOffset(home.pid(), big) > 0; },
                         std::chrono::seconds(120));
  ASSERT_TRUE(reading && home.Running()) << home.Stdout();

  const auto stopped = std::chrono::steady_clock::now();
  ASSERT_EQ(0, kill(home.pid(), SIGTERM));
  // A few seconds at most; a hash run to its end would take minutes.
  const bool ended = hotfolder::WaitFor([&] { return !home.Running(); }, std::chrono::seconds(20));
  if (!ended) home.Kill();
  ASSERT_TRUE(ended) << "still running 20 s after SIGTERM\n" << home.Stdout();
  const long long took =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - stopped)
          .count();
  EXPECT_EQ(0, home.ExitStatus()) << home.Stderr();
  RecordProperty("exit_ms", std::to_string(took));

  // The document as it was, and nothing made of it anywhere.
  struct stat after;
  ASSERT_EQ(0, stat(big.c_str(), &after));
  EXPECT_EQ(before.st_ino, after.st_ino);
  EXPECT_EQ(before.st_size, after.st_size);
  EXPECT_EQ(before.st_mtim.tv_sec, after.st_mtim.tv_sec);
  EXPECT_EQ(before.st_mtim.tv_nsec, after.st_mtim.tv_nsec);
  EXPECT_EQ(before.st_ctim.tv_sec, after.st_ctim.tv_sec);
  EXPECT_EQ(before.st_ctim.tv_nsec, after.st_ctim.tv_nsec);
  EXPECT_EQ("head", stoptest::ReadAt(big, 0, 4));
  EXPECT_EQ("tail", stoptest::ReadAt(big, size - 4, 4));
  EXPECT_EQ(std::vector<std::string>{big}, stoptest::FilesBelow(home.path() + "/in"));
  EXPECT_TRUE(stoptest::FilesBelow(home.path() + "/out").empty());
  EXPECT_TRUE(stoptest::FilesBelow(home.path() + "/error").empty());
  const std::string events = home.Stdout();
  EXPECT_EQ(std::string::npos, events.find("[TOLCORE] ERROR")) << events;
  EXPECT_EQ(std::string::npos, events.find("[TOLCORE] FATAL")) << events;

  // The same document, cut down to a size that signs in a moment: the next
  // start takes it up as any other.
  ASSERT_EQ(0, truncate(big.c_str(), 8192));
  stoptest::WriteAt(big, 8188, "tail");
  const std::string content = toltest::ReadFile(big);
  hotfolder::Age(big);
  home.Start();
  ASSERT_TRUE(home.WaitUntilSigning(std::chrono::seconds(300))) << home.Stderr() << home.Stdout();
  ASSERT_TRUE(hotfolder::WaitFor(
      [&] { return !hotfolder::Exists(big) && hotfolder::Exists(home.Out("big.bin.p7s")); },
      std::chrono::seconds(60)))
      << home.Stdout();
  EXPECT_EQ(content, toltest::ReadFile(home.Out("big.bin")));
  std::string output;
  EXPECT_TRUE(hotfolder::CmsValid(home.Out("big.bin.p7s"), home.Out("big.bin"), &output)) << output;
  EXPECT_TRUE(home.Stop()) << home.Stderr();
}
