// A held file is read through its descriptor, never through its path:
// whatever the path leads to after the open, its name reaches the file
// opened; without /proc there is no name at all.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <functional>
#include <string>

#include "support/TestSupport.h"
#include "util/HeldFile.h"

namespace {

std::string ReadFd(int fd) {
  std::string bytes;
  char buffer[64];
  for (ssize_t n; (n = read(fd, buffer, sizeof buffer)) > 0;) bytes.append(buffer, static_cast<size_t>(n));
  return bytes;
}

TEST(HeldFile, ReadsTheFileOpenedWhateverItsPathLeadsToLater) {
  toltest::TempDir dir;
  const std::string path = dir.file("doc.txt");
  toltest::WriteFile(dir.file("own.key"), "secret");
  const struct {
    const char* name;
    std::function<void()> swap;
  } cases[] = {
      {"another file took the name",
       [&] {
         toltest::WriteFile(dir.file("other"), "other");
         ASSERT_EQ(0, rename(dir.file("other").c_str(), path.c_str()));
       }},
      {"a link to another file took it",
       [&] {
         ASSERT_EQ(0, unlink(path.c_str()));
         ASSERT_EQ(0, symlink(dir.file("own.key").c_str(), path.c_str()));
       }},
      {"the name is gone", [&] { ASSERT_EQ(0, unlink(path.c_str())); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    unlink(path.c_str());
    toltest::WriteFile(path, "held");
    Tollomar::HeldFile held(Tollomar::UniqueFd(open(path.c_str(), O_RDONLY | O_CLOEXEC)));
    ASSERT_TRUE(held.ok());
    c.swap();
    EXPECT_EQ("held", toltest::ReadFile(held.Name()));
    // A copy keeps it after the original let go; a new descriptor reads
    // from the start, whatever was read through another.
    const Tollomar::HeldFile copy = held;
    ASSERT_EQ(2, lseek(copy.fd(), 2, SEEK_SET));
    held = Tollomar::HeldFile();
    EXPECT_EQ("", held.Name());
    const Tollomar::UniqueFd anew = copy.OpenAnew();
    EXPECT_EQ("held", ReadFd(anew.get()));
    // A second descriptor of it, held on its own.
    const Tollomar::HeldFile second = Tollomar::HeldFile::Of(copy.fd());
    EXPECT_NE(copy.fd(), second.fd());
    EXPECT_EQ("held", toltest::ReadFile(second.Name()));
  }
}

// A file the service wrote (a private copy) is held for reading only.
TEST(HeldFile, AFileOpenedForWritingIsHeldReadOnly) {
  toltest::TempDir dir;
  const Tollomar::UniqueFd written(
      open(dir.file("copy").c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
  ASSERT_EQ(4, write(written.get(), "copy", 4));
  const Tollomar::HeldFile held = Tollomar::HeldFile::ReadOnlyOf(written.get());
  ASSERT_TRUE(held.ok());
  EXPECT_EQ(O_RDONLY, fcntl(held.fd(), F_GETFL) & O_ACCMODE);
  EXPECT_EQ("copy", toltest::ReadFile(held.Name()));
}

// Without /proc nothing holds a name: no reader is handed a path instead.
TEST(HeldFile, WithoutProcThereIsNoName) {
  toltest::TempDir dir;
  toltest::WriteFile(dir.file("doc"), "held");
  const Tollomar::UniqueFd fd(open(dir.file("doc").c_str(), O_RDONLY | O_CLOEXEC));
  const Tollomar::HeldFile held = Tollomar::HeldFile::Of(fd.get());
  struct Restore {
    ~Restore() { Tollomar::HeldFile::SetNamesAvailableForTest(-1); }
  } restore;
  Tollomar::HeldFile::SetNamesAvailableForTest(0);
  EXPECT_FALSE(Tollomar::HeldFile::NamesAvailable());
  EXPECT_TRUE(held.ok());
  EXPECT_EQ("", held.Name());
  EXPECT_FALSE(held.OpenAnew().ok());
  EXPECT_FALSE(Tollomar::HeldFile::ReadOnlyOf(fd.get()).ok());
  Tollomar::HeldFile::SetNamesAvailableForTest(-1);
  EXPECT_EQ("held", toltest::ReadFile(held.Name()));
}

}  // namespace
