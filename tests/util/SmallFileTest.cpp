// The one reading of a small file whole (ReadSmallFileAt): never through a
// link, never waiting on a FIFO, a regular file of the owner asked for,
// within the limit even when it grows while read.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <string>

#include "support/TestSupport.h"
#include "util/FileSystem.h"
#include "util/SmallFile.h"
#include "util/UniqueFd.h"

using Tollomar::ReadSmallFileAt;
using Tollomar::SmallFileOwner;
using Tollomar::SmallFileResult;

namespace {

// Hands out one more byte at every read: a file that grows while read.
class Growing : public Tollomar::FileSystem {
 public:
  // SetFileSystem returns the file system that was in place; it is kept so that the destructor can
  // put it back when the test's scope ends.
  Growing() : previous_(Tollomar::SetFileSystem(this)) {}
  ~Growing() override { Tollomar::SetFileSystem(previous_); }
  ssize_t Read(int, void* buffer, size_t count) override {
    // A read of no bytes has no room for one. Any other read yields one byte and never 0, so a
    // reader waiting for the end of the file finds none and can stop only at its own limit.
    if (count == 0) return 0;
    static_cast<char*>(buffer)[0] = 'g';
    return 1;
  }

 private:
  Tollomar::FileSystem* previous_;
};

}  // namespace

TEST(SmallFile, ReadsOnlyARegularFileOfTheOwnerWithinItsLimit) {
  const struct passwd* nobody = getpwnam("nobody");
  // Giving a file away takes root, and nobody must have a uid other than 0 to count as another
  // user. The null test comes before pw_uid is read, and the cases that use nobody run only when
  // this is true.
  const bool canChown = geteuid() == 0 && nobody != nullptr && nobody->pw_uid != 0;
  struct Case {
    const char* name;
    // Makes the entry "f" in the folder.
    std::function<void(const std::string& folder)> make;
    SmallFileOwner owner;
    size_t limit;
    SmallFileResult result;
    const char* bytes;
    bool needsChown;
  };
  const auto plain = [](const std::string& folder) { toltest::WriteFile(folder + "/f", "abc"); };
  // The limit is inclusive: the 3 bytes of "abc" pass a limit of 3 and fail a limit of 2, and an
  // empty file passes a limit of 0.
  const Case cases[] = {
      {"a file", plain, SmallFileOwner::Anyone, 3, SmallFileResult::Read, "abc", false},
      {"the service's own file", plain, SmallFileOwner::Service, 3, SmallFileResult::Read, "abc", false},
      {"an empty file", [](const std::string& f) { toltest::WriteFile(f + "/f", ""); }, SmallFileOwner::Anyone, 0,
       SmallFileResult::Read, "", false},
      {"nothing there", [](const std::string&) {}, SmallFileOwner::Anyone, 3, SmallFileResult::Missing, "", false},
      {"over the limit", plain, SmallFileOwner::Anyone, 2, SmallFileResult::TooLarge, "", false},
      {"a link to a file",
       [](const std::string& f) {
         // The target is a regular file within the limit, so following the link would give Read;
         // NotRegular shows that the link itself was judged.
         toltest::WriteFile(f + "/target", "abc");
         ASSERT_EQ(0, symlink("target", (f + "/f").c_str()));
       },
       SmallFileOwner::Anyone, 3, SmallFileResult::NotRegular, "", false},
      {"a FIFO", [](const std::string& f) { ASSERT_EQ(0, mkfifo((f + "/f").c_str(), 0600)); }, SmallFileOwner::Anyone,
       3, SmallFileResult::NotRegular, "", false},
      {"a folder", [](const std::string& f) { ASSERT_EQ(0, mkdir((f + "/f").c_str(), 0700)); },
       SmallFileOwner::Anyone, 3, SmallFileResult::NotRegular, "", false},
      {"a second link of the service's file",
       [](const std::string& f) {
         // The test's own user makes this file, as in the service's own file above, so it is the
         // second name of the same inode that brings NotOwn.
         toltest::WriteFile(f + "/other", "abc");
         ASSERT_EQ(0, link((f + "/other").c_str(), (f + "/f").c_str()));
       },
       SmallFileOwner::Service, 3, SmallFileResult::NotOwn, "", false},
      {"another user's file read as anyone's",
       [&](const std::string& f) {
         toltest::WriteFile(f + "/f", "abc");
         ASSERT_EQ(0, chown((f + "/f").c_str(), nobody->pw_uid, nobody->pw_gid));
       },
       SmallFileOwner::Anyone, 3, SmallFileResult::Read, "abc", true},
      {"another user's file read as the service's",
       [&](const std::string& f) {
         toltest::WriteFile(f + "/f", "abc");
         ASSERT_EQ(0, chown((f + "/f").c_str(), nobody->pw_uid, nobody->pw_gid));
       },
       SmallFileOwner::Service, 3, SmallFileResult::NotOwn, "", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.needsChown && !canChown) continue;
    toltest::TempDir dir("tol-small");
    c.make(dir.path());
    Tollomar::UniqueFd folder(open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    // Filled beforehand, so that the empty string expected in the refused cases shows that old
    // content is cleared.
    std::string bytes = "left over";
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(c.result, ReadSmallFileAt(folder.get(), "f", c.limit, c.owner, &bytes));
    EXPECT_EQ(c.bytes, bytes);
    // A FIFO is never waited on.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    // The by-path form holds the same rules.
    EXPECT_EQ(c.result, Tollomar::ReadSmallFile(dir.file("f"), c.limit, c.owner, &bytes));
  }
}

TEST(SmallFile, AFileGrowingPastItsLimitWhileReadIsRefused) {
  toltest::TempDir dir("tol-small");
  // Three bytes on disk are well within the limit of 64, so the size alone would let the file
  // pass; the refusal has to come from counting what the reads return.
  toltest::WriteFile(dir.file("f"), "abc");
  Tollomar::UniqueFd folder(open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  std::string bytes;
  // Declared last and so destroyed first: the previous file system is back before the folder is
  // closed and the directory removed.
  Growing growing;
  EXPECT_EQ(SmallFileResult::TooLarge, ReadSmallFileAt(folder.get(), "f", 64, SmallFileOwner::Anyone, &bytes));
  EXPECT_TRUE(bytes.empty());
}
