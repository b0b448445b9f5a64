// Copies keep holes: every copy the service makes (its private copy,
// backups, staged and cross-file-system copies) goes through
// FileSystem::CopyData, which copies the data segments only.
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "support/HeldLayout.h"
#include "support/TestSupport.h"
#include "util/AtomicFile.h"
#include "util/FolderEntry.h"
#include "util/FileSystem.h"
#include "util/TreeFolder.h"
#include "util/UniqueFd.h"

namespace {

using Tollomar::UniqueFd;

const off_t kMiB = 1 << 20;

// A file of `size` bytes holding `text` at each of `at` and holes between.
void MakeSparse(const std::string& path, off_t size, const std::vector<off_t>& at, const std::string& text) {
  UniqueFd fd(open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0640));
  ASSERT_TRUE(fd.ok());
  ASSERT_EQ(0, ftruncate(fd.get(), size));
  for (off_t offset : at)
    ASSERT_EQ(static_cast<ssize_t>(text.size()), pwrite(fd.get(), text.data(), text.size(), offset));
}

struct stat StatOf(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(0, stat(path.c_str(), &st)) << path;
  return st;
}

bool SameBytes(const std::string& a, const std::string& b) {
  UniqueFd x(open(a.c_str(), O_RDONLY | O_CLOEXEC)), y(open(b.c_str(), O_RDONLY | O_CLOEXEC));
  if (!x.ok() || !y.ok()) return false;
  std::vector<char> p(kMiB), q(kMiB);
  for (;;) {
    const ssize_t n = read(x.get(), p.data(), p.size());
    const ssize_t m = read(y.get(), q.data(), q.size());
    if (n != m || n < 0) return false;
    if (n == 0) return true;
    if (std::char_traits<char>::compare(p.data(), q.data(), static_cast<size_t>(n)) != 0) return false;
  }
}

// The kernel copies no ranges here: the copy reads and writes.
class NoRangeCopies : public Tollomar::FileSystem {
 public:
  ssize_t CopyRange(int, int, size_t) override {
    errno = EXDEV;
    return -1;
  }
  int Clone(int, int) override {
    errno = EOPNOTSUPP;
    return -1;
  }
};

class Installed {
 public:
  explicit Installed(Tollomar::FileSystem* fs) : previous_(Tollomar::SetFileSystem(fs)) {}
  ~Installed() { Tollomar::SetFileSystem(previous_); }

 private:
  Tollomar::FileSystem* previous_;
};

// Every layout of data and holes, through the copies the service makes,
// with the kernel's copy and with reads and writes: the copy holds the
// same bytes and no more disk than the source (a little slack for the
// file system's own blocks).
TEST(SparseCopy, EveryCopyKeepsTheHoles) {
  const std::string data(4096, 'd');
  const struct {
    const char* name;
    off_t size;
    std::vector<off_t> at;
  } layouts[] = {
      {"data, hole, data", 8 * kMiB + 4096, {0, 8 * kMiB}},
      {"a hole first", 6 * kMiB + 4096, {6 * kMiB}},
      {"a hole at the end", 8 * kMiB, {0}},
      {"only a hole", 8 * kMiB, {}},
      {"data only", 4096, {0}},
      {"empty", 0, {}},
  };
  toltest::TempDir dir("tol-sparse");
  const toltest::HeldLayout held({dir.path()});
  Tollomar::PlacementTrees trees;
  trees.Add(wxString(dir.path().c_str(), wxConvFile));
  const struct {
    const char* name;
    std::function<bool(const std::string& source, const std::string& copy)> copy;
  } copies[] = {
      {"atomic copy by its folder entry",
       [](const std::string& source, const std::string& copy) {
         UniqueFd in(open(source.c_str(), O_RDONLY | O_CLOEXEC));
         const Tollomar::FolderEntry at = Tollomar::FolderEntry::Of(copy);
         return in.ok() && at.ok() &&
                Tollomar::AtomicFile::CopyFromAt(in.get(), at.folder(), at.name(), true, Tollomar::StopToken::Never());
       }},
      {"placed in a tree folder",
       [&](const std::string& source, const std::string& copy) {
         Tollomar::TreeFolder folder;
         UniqueFd in(open(source.c_str(), O_RDONLY | O_CLOEXEC));
         return trees.OpenFolder(wxString(dir.path().c_str(), wxConvFile), &folder) ==
                    Tollomar::TreeFolder::Status::Opened &&
                folder.PlaceCopy(in.get(), copy.substr(copy.rfind('/') + 1), Tollomar::StopToken::Never());
       }},
      {"appended after a head",
       [](const std::string& source, const std::string& copy) {
         // As an index split appends: from the source's start to the
         // target's end.
         toltest::WriteFile(copy, "head");
         UniqueFd in(open(source.c_str(), O_RDONLY | O_CLOEXEC));
         UniqueFd out(open(copy.c_str(), O_WRONLY | O_CLOEXEC));
         return in.ok() && out.ok() && lseek(out.get(), 0, SEEK_END) == 4 &&
                Tollomar::CurrentFileSystem()->CopyData(in.get(), out.get(), Tollomar::StopToken::Never());
       }},
  };
  NoRangeCopies readsAndWrites;
  for (Tollomar::FileSystem* fs : {static_cast<Tollomar::FileSystem*>(nullptr),
                                   static_cast<Tollomar::FileSystem*>(&readsAndWrites)}) {
    Installed installed(fs);
    for (const auto& layout : layouts) {
      for (const auto& copy : copies) {
        SCOPED_TRACE(std::string(layout.name) + ", " + copy.name + (fs != nullptr ? ", read and written" : ""));
        const std::string source = dir.file("source"), target = dir.file("copy");
        unlink(target.c_str());
        MakeSparse(source, layout.size, layout.at, data);
        ASSERT_TRUE(copy.copy(source, target));
        const bool appended = std::string(copy.name) == "appended after a head";
        if (appended) {
          // The head, then the source's bytes.
          MakeSparse(dir.file("expected"), layout.size + 4, {}, "");
          UniqueFd expected(open(dir.file("expected").c_str(), O_WRONLY | O_CLOEXEC));
          ASSERT_EQ(4, pwrite(expected.get(), "head", 4, 0));
          for (off_t offset : layout.at) ASSERT_EQ(4096, pwrite(expected.get(), data.data(), 4096, offset + 4));
        }
        EXPECT_TRUE(SameBytes(appended ? dir.file("expected") : source, target));
        EXPECT_EQ(StatOf(source).st_size + (appended ? 4 : 0), StatOf(target).st_size);
        // 512-byte blocks: the source's, plus 64 KiB of slack.
        EXPECT_LE(StatOf(target).st_blocks, StatOf(source).st_blocks + 128);
      }
    }
  }
}

// A copy whose kernel copy fails for another reason fails, and the
// atomic writer leaves nothing.
TEST(SparseCopy, AFailedRangeCopyFails) {
  class Broken : public NoRangeCopies {
   public:
    ssize_t CopyRange(int, int, size_t) override {
      errno = EIO;
      return -1;
    }
  } broken;
  toltest::TempDir dir("tol-sparse");
  const toltest::HeldLayout held({dir.path()});
  MakeSparse(dir.file("source"), 8 * kMiB, {kMiB}, "x");
  Installed installed(&broken);
  UniqueFd in(open(dir.file("source").c_str(), O_RDONLY | O_CLOEXEC));
  const Tollomar::FolderEntry at = Tollomar::FolderEntry::Of(dir.file("copy"));
  ASSERT_TRUE(in.ok() && at.ok());
  EXPECT_FALSE(
      Tollomar::AtomicFile::CopyFromAt(in.get(), at.folder(), at.name(), true, Tollomar::StopToken::Never()));
  EXPECT_FALSE(toltest::PathExists(dir.file("copy")));
}

}  // namespace
