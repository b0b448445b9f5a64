// Reading an index file from its folder's descriptor: what is read, what is
// no index file, and a file a writer still holds, also for a service user
// who may read the file but not write it.
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <thread>

#include "engines/Capture/IndexFile.h"
#include "support/ForeignWriter.h"
#include "support/TestSupport.h"
#include "util/UniqueFd.h"

namespace {

using IndexFile::ReadResult;
using Tollomar::UniqueFd;

const uid_t kNobody = 65534;

// Runs `read` on a thread of its own that is the user `uid` (only that
// thread's ids change, and with root's ids go its capabilities); none when
// the thread could not become that user.
std::optional<ReadResult> ReadAs(uid_t uid, const std::function<ReadResult()>& read) {
  std::optional<ReadResult> result;
  std::thread thread([&] {
    if (syscall(SYS_setresgid, uid, uid, uid) == 0 && syscall(SYS_setresuid, uid, uid, uid) == 0) result = read();
  });
  thread.join();
  return result;
}

class IndexFileTest : public ::testing::Test {
 protected:
  IndexFileTest() : folderFd(open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
    toltest::WriteFile(dir.file("index.xml"), "<Index/>");
  }

  ReadResult Read(const std::string& name, std::string* bytes = nullptr, size_t limit = 1024) {
    std::string read;
    FileIdentity identity;
    const ReadResult result =
        IndexFile::ReadAt(folderFd.get(), name, Tollomar::ServiceFiles(), limit, &read, &identity);
    if (bytes != nullptr) *bytes = read;
    if (result == ReadResult::Read) {
      EXPECT_EQ(static_cast<off_t>(read.size()), identity.size) << name;
    }
    return result;
  }

  toltest::TempDir dir{"tol-index-file"};
  UniqueFd folderFd;
};

TEST_F(IndexFileTest, ReadsOnlyARegularFileNoWriterHolds) {
  ASSERT_TRUE(folderFd.ok());
  ASSERT_EQ(0, symlink(dir.file("index.xml").c_str(), dir.file("link.xml").c_str()));
  const toltest::FifoWithDeadline fifo(dir.file("fifo.xml"));
  ASSERT_TRUE(fifo.made());
  ASSERT_EQ(0, mkdir(dir.file("folder.xml").c_str(), 0700));
  toltest::WriteFile(dir.file("large.xml"), std::string(1025, 'x'));
  toltest::WriteFile(dir.file("open.xml"), "<Index/>");
  const toltest::ForeignWriter writer(dir.file("open.xml"), O_WRONLY | O_APPEND);
  ASSERT_TRUE(writer.ok());

  const struct {
    const char* name;
    ReadResult expected;
  } cases[] = {
      {"index.xml", ReadResult::Read},
      {"link.xml", ReadResult::NotRegular},
      {"fifo.xml", ReadResult::NotRegular},
      {"folder.xml", ReadResult::NotRegular},
      {"missing.xml", ReadResult::Unreadable},
      {"large.xml", ReadResult::TooLarge},
      // A writer holds it open (the read lease is refused).
      {"open.xml", ReadResult::BeingWritten},
  };
  const auto start = std::chrono::steady_clock::now();
  for (const auto& c : cases) {
    std::string bytes = "left over";
    EXPECT_EQ(c.expected, Read(c.name, &bytes)) << c.name;
    EXPECT_EQ(c.expected == ReadResult::Read ? "<Index/>" : "", bytes) << c.name;
  }
  // The FIFO was never waited for.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
  // Nothing was opened for writing: the file a writer holds is as it was.
  EXPECT_EQ("<Index/>", toltest::ReadFile(dir.file("open.xml")));
}

// A service user who may read an index file but not write it takes it; a
// write lock another process holds keeps it out even where the system
// grants the service no read lease to probe with (another user's file).
TEST_F(IndexFileTest, ReadOnlyForTheServiceIsReadAndAWriteLockKeepsItOut) {
  if (geteuid() != 0) GTEST_SKIP() << "reading as another user needs root";
  ASSERT_EQ(0, chmod(dir.path().c_str(), 0755));
  ASSERT_EQ(0, chmod(dir.file("index.xml").c_str(), 0644));
  toltest::WriteFile(dir.file("locked.xml"), "<Index/>");
  ASSERT_EQ(0, chmod(dir.file("locked.xml").c_str(), 0644));

  std::string bytes;
  const std::optional<ReadResult> readOnly = ReadAs(kNobody, [&] { return Read("index.xml", &bytes); });
  ASSERT_TRUE(readOnly) << "cannot become user " << kNobody;
  EXPECT_EQ(ReadResult::Read, *readOnly);
  EXPECT_EQ("<Index/>", bytes);

  toltest::ForeignWriter writer(dir.file("locked.xml"), O_RDWR);
  ASSERT_TRUE(writer.ok());
  ASSERT_TRUE(writer.Lock());
  EXPECT_EQ(ReadResult::BeingWritten, ReadAs(kNobody, [&] { return Read("locked.xml"); }));
  ASSERT_TRUE(writer.Unlock());
  EXPECT_EQ(ReadResult::Read, ReadAs(kNobody, [&] { return Read("locked.xml"); }));
}

}  // namespace
