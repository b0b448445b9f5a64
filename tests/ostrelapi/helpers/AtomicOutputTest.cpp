// The library's output files: its one copy into an output (a signed PDF or
// TIFF is the original's bytes and an appended part) keeps a hole of the
// original a hole, and the digest taken on the way covers its zeros; an
// output is seen whole or not at all; a file written whole is reported
// written only once its folder is synced.
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "ostrelapi/core/HelperFileOps.h"
#include "ostrelapi/core/OutputTarget.h"
#include "support/AtAnyExit.h"
#include "support/TestSupport.h"

namespace {

using ostrelapi::core::HelperFileOps;
using ostrelapi::core::helperio::AtomicOutput;

std::vector<std::string> Entries(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) names.push_back(entry.path().filename());
  return names;
}

std::string Sha256(const std::vector<std::pair<const char*, size_t>>& parts) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr);
  for (const auto& part : parts) EVP_DigestUpdate(ctx, part.first, part.second);
  EVP_DigestFinal_ex(ctx, md, &n);
  EVP_MD_CTX_free(ctx);
  return std::string(reinterpret_cast<char*>(md), n);
}

TEST(AtomicOutput, CopyKeepsHolesAndDigestsTheirZeros) {
  const off_t kMiB = 1 << 20;
  toltest::TempDir dir("tol-output");
  const std::string source = dir.file("original.pdf");
  const std::string head = "%PDF-1.7 head", tail = "tail %%EOF\n";
  {
    const int fd = open(source.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(0, ftruncate(fd, 32 * kMiB));
    ASSERT_EQ(static_cast<ssize_t>(head.size()), pwrite(fd, head.data(), head.size(), 0));
    ASSERT_EQ(static_cast<ssize_t>(tail.size()), pwrite(fd, tail.data(), tail.size(), 16 * kMiB));
    close(fd);
  }
  // From the middle of the first segment to the end (a trailing hole), then
  // an appended revision.
  const int in = open(source.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(in, 0);
  const std::string target = dir.file("signed.pdf");
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr);
  {
    AtomicOutput out(target);
    ASSERT_TRUE(out.Open(nullptr));
    ASSERT_TRUE(out.CopyFrom(
        in, 4, 32 * kMiB - 4, ostrelapi::core::StopToken::Never(),
        [&](const char* data, size_t length) { return EVP_DigestUpdate(ctx, data, length) == 1; }));
    ASSERT_TRUE(out.Append("revision"));
    // Past the source's end is nothing to copy.
    EXPECT_FALSE(out.CopyFrom(in, 32 * kMiB - 1, 2, ostrelapi::core::StopToken::Never()));
    ASSERT_TRUE(out.Commit(nullptr));
  }
  close(in);
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  EVP_DigestFinal_ex(ctx, md, &n);
  EVP_MD_CTX_free(ctx);

  std::string expected(32 * kMiB - 4, '\0');
  expected.replace(0, head.size() - 4, head.substr(4));
  expected.replace(16 * kMiB - 4, tail.size(), tail);
  EXPECT_EQ(Sha256({{expected.data(), expected.size()}}), std::string(reinterpret_cast<char*>(md), n));
  EXPECT_EQ(expected + "revision", toltest::ReadFile(target));
  struct stat st;
  ASSERT_EQ(0, stat(target.c_str(), &st));
  // Three small pieces of data, not 32 MiB (512-byte blocks).
  EXPECT_LT(st.st_blocks, 256);
}

// Nothing of an output is seen in its folder until it is whole: while it
// is written the folder holds only the earlier target, and the output is
// read back through tempPath. A failure at any step leaves the earlier
// target and no temporary behind.
TEST(AtomicOutput, WholeUnderItsNameOrNotAtAll) {
  enum class Fail { Nothing, Fsync, Rename };
  struct Failing : HelperFileOps {
    Fail fail = Fail::Nothing;
    int Fsync(int fd) override { return fail == Fail::Fsync ? (errno = EIO, -1) : HelperFileOps::Fsync(fd); }
    int Rename(const char* from, const char* to) override {
      return fail == Fail::Rename ? (errno = EIO, -1) : HelperFileOps::Rename(from, to);
    }
  };
  for (const Fail fail : {Fail::Nothing, Fail::Fsync, Fail::Rename}) {
    SCOPED_TRACE(static_cast<int>(fail));
    toltest::TempDir dir("tol-output");
    const std::string target = dir.file("doc.p7s");
    toltest::WriteFile(target, "earlier");
    Failing ops;
    ops.fail = fail;
    {
      HelperFileOps::SetForTesting(&ops);
      const toltest::OnExit restore([] { HelperFileOps::SetForTesting(nullptr); });
      AtomicOutput out(target);
      ASSERT_TRUE(out.Open(nullptr, 0640, true));
      ASSERT_TRUE(out.Append("signature"));
      EXPECT_EQ(std::vector<std::string>{"doc.p7s"}, Entries(dir.path()));
      EXPECT_EQ("signature", toltest::ReadFile(out.tempPath()));
      EXPECT_EQ(fail == Fail::Nothing, out.Commit(nullptr));
    }
    EXPECT_EQ(std::vector<std::string>{"doc.p7s"}, Entries(dir.path()));
    EXPECT_EQ(fail == Fail::Nothing ? "signature" : "earlier", toltest::ReadFile(target));
    struct stat st;
    ASSERT_EQ(0, stat(target.c_str(), &st));
    if (fail == Fail::Nothing) {
      EXPECT_EQ(0640u, st.st_mode & 07777);
    }
  }
}

// A sweep of stale temporaries (another instance's, sharing the folder)
// takes one that no writer holds locked for what a dead run left: the
// output's temporary is locked from its creation until its rename, also
// once its writing descriptor is closed, in a held folder as by path.
TEST(AtomicOutput, ItsTemporaryStaysLockedUntilItsRename) {
  struct Probe : HelperFileOps {
    std::vector<bool> locked;
    // As a sweep looks: a descriptor of its own, a lock it may not wait for.
    void Look(int folder, const char* temp) {
      const int fd = openat(folder, temp, O_RDONLY | O_CLOEXEC);
      locked.push_back(fd >= 0 && flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK);
      if (fd >= 0) close(fd);
    }
    int Rename(const char* from, const char* to) override {
      Look(AT_FDCWD, from);
      return HelperFileOps::Rename(from, to);
    }
    int RenameAt(int fromFolder, const char* from, int toFolder, const char* to) override {
      Look(fromFolder, from);
      return HelperFileOps::RenameAt(fromFolder, from, toFolder, to);
    }
  };
  for (const bool held : {false, true}) {
    SCOPED_TRACE(held);
    toltest::TempDir dir("tol-output");
    const int folder = open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(folder, 0);
    const toltest::OnExit closeFolder([folder] { close(folder); });
    const std::string target = dir.file("doc.p7s");
    Probe probe;
    {
      HelperFileOps::SetForTesting(&probe);
      const toltest::OnExit restore([] { HelperFileOps::SetForTesting(nullptr); });
      AtomicOutput out(held ? ostrelapi::core::OutputTarget::InFolder(folder, "doc.p7s", target)
                            : ostrelapi::core::OutputTarget(target));
      ASSERT_TRUE(out.Open(nullptr));
      ASSERT_TRUE(out.Append("signature"));
      EXPECT_TRUE(out.Commit(nullptr));
    }
    EXPECT_EQ(std::vector<bool>{true}, probe.locked);
    EXPECT_EQ("signature", toltest::ReadFile(target));
    EXPECT_EQ(std::vector<std::string>{"doc.p7s"}, Entries(dir.path()));
  }
}

// A file written whole (WriteFileAtomic: configuration, key and XML files)
// is reported written only once its folder is synced too: a folder sync
// that fails is its failure, while a file system that cannot sync folders
// at all (EINVAL, ENOTSUP) is no failure. An output document's writer
// (WriteOutputFile) does not require the folder sync.
TEST(AtomicOutput, AWholeFileFailsWithTheSyncOfItsFolder) {
  struct FolderSyncFails : HelperFileOps {
    int error = 0;
    int Fsync(int fd) override {
      struct stat st {};
      if (error != 0 && fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) return errno = error, -1;
      return HelperFileOps::Fsync(fd);
    }
  };
  const struct {
    int error;
    bool written;
  } rows[] = {{0, true}, {EIO, false}, {ENOSPC, false}, {EINVAL, true}, {ENOTSUP, true}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.error == 0 ? "the folder syncs" : strerror(row.error));
    toltest::TempDir dir("tol-output");
    const std::string target = dir.file("config.xml");
    FolderSyncFails ops;
    ops.error = row.error;
    HelperFileOps::SetForTesting(&ops);
    const toltest::OnExit restore([] { HelperFileOps::SetForTesting(nullptr); });
    std::string error;
    EXPECT_EQ(row.written, ostrelapi::core::helperio::WriteFileAtomic(target, "whole", 0600, &error));
    EXPECT_EQ(row.written ? "" : "fsync of the folder: " + std::string(strerror(row.error)), error);
    // Renamed into place either way: what is not known durable is reported.
    EXPECT_EQ("whole", toltest::ReadFile(target));
    EXPECT_EQ(std::vector<std::string>{"config.xml"}, Entries(dir.path()));
    EXPECT_TRUE(ostrelapi::core::helperio::WriteOutputFile(dir.file("signed.pdf"), "doc", 3));
  }
}

}  // namespace
