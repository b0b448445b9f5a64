// The engine's work folders: a work file known by its path is touched only
// when the path names a file of a held folder; any other path changes
// nothing.
#include "engines/base/WorkFolder.h"

#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "support/TestSupport.h"
#include "util/FileIdentity.h"
#include "util/UniqueFd.h"

namespace {

wxString W(const std::string& s) { return wxString::FromUTF8(s.c_str()); }
std::string S(const wxString& s) { return PathBytes(s); }

class WorkFolderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    mkdir((dir.path() + "/tmp").c_str(), 0700);
    mkdir((dir.path() + "/home").c_str(), 0700);
    mkdir((dir.path() + "/other").c_str(), 0700);
    WorkFolder::SetTempRootForTest(W(dir.path() + "/tmp"));
    work.reset(new WorkFolder(
        [this] {
          WorkFolder::Origin origin;
          origin.instance = "wf";
          origin.home = W(dir.path() + "/home");
          return origin;
        },
        [](int, int, const wxString&, const wxString&) {}));
    wxString why;
    ASSERT_TRUE(work->Prepare(true, &why)) << S(why);
    local = S(work->Directory(false));
    remote = S(work->Directory(true));
  }
  void TearDown() override {
    work.reset();
    WorkFolder::SetTempRootForTest(wxString());
  }

  toltest::TempDir dir{"tol-workfolder"};
  std::unique_ptr<WorkFolder> work;
  std::string local;
  std::string remote;
};

TEST_F(WorkFolderTest, PathsOutsideTheHeldFoldersAreRefusedAndChangeNothing) {
  ASSERT_EQ(dir.path() + "/tmp/Tollomar/wf", local);
  ASSERT_EQ(dir.path() + "/home/state/remote", remote);
  mkdir((local + "/sub").c_str(), 0700);
  const std::string other = dir.path() + "/other";
  const std::string files[] = {other + "/a.processing", local + "/sub/a.processing", local + "a.processing",
                               local + "/../wf/a.processing"};
  for (const std::string& path : files) toltest::WriteFile(path, "kept\n");
  const std::string refused[] = {other + "/a.processing",      local + "/sub/a.processing",
                                 local + "a.processing",       local + "/../wf/a.processing",
                                 "a.processing",               local + "/",
                                 local + "/..",                other + "/new.processing"};
  for (const std::string& path : refused) {
    SCOPED_TRACE(path);
    toltest::LogCapture log;
    errno = 0;
    EXPECT_EQ(-1, work->Remove(W(path)));
    EXPECT_EQ(EPERM, errno);
    EXPECT_TRUE(log.contains(path, "ERROR"));
    EXPECT_FALSE(work->Find(W(path)).ok());
    EXPECT_EQ(-1, work->OpenForReading(W(path)));
    EXPECT_FALSE(work->Create(W(path)));
  }
  for (const std::string& path : files) EXPECT_EQ("kept\n", toltest::ReadFile(path)) << path;
  EXPECT_FALSE(toltest::PathExists(other + "/new.processing"));

  // A sweep of a folder that is not held removes nothing, however old.
  const std::string stale = other + "/old.pdf.1.processing";
  toltest::WriteFile(stale, "x");
  struct timespec times[2] = {{1, 0}, {1, 0}};
  utimensat(AT_FDCWD, stale.c_str(), times, 0);
  EXPECT_EQ(-1, work->Sweep(W(other), 10));
  EXPECT_TRUE(toltest::PathExists(stale));
}

TEST_F(WorkFolderTest, FilesOfTheHeldFoldersAreMadeOpenedAndRemovedByName) {
  for (const std::string& folder : {local, remote}) {
    SCOPED_TRACE(folder);
    const std::string path = folder + "/a.pdf.0011.processing";
    ASSERT_TRUE(work->Create(W(path)));
    EXPECT_FALSE(work->Create(W(path))) << "made exclusively";
    struct stat st;
    ASSERT_EQ(0, lstat(path.c_str(), &st));
    EXPECT_EQ(0600u, st.st_mode & 07777);
    const Tollomar::UniqueFd read(work->OpenForReading(W(path)));
    EXPECT_TRUE(read.ok());
    EXPECT_EQ(0, work->Remove(W(path)));
    EXPECT_FALSE(toltest::PathExists(path));
    EXPECT_EQ(-1, work->Remove(W(path)));
    EXPECT_EQ(ENOENT, errno);
  }
  // The folder held since the choice, whatever now stands at its path.
  const std::string made = S(work->Make("b.pdf"));
  ASSERT_EQ(0u, made.find(local + "/b.pdf.")) << made;
  ASSERT_EQ(0, rename(local.c_str(), (local + "-moved").c_str()));
  mkdir(local.c_str(), 0700);
  const std::string name = made.substr(local.size());
  toltest::WriteFile(local + name, "not the work file\n");
  EXPECT_EQ(0, work->Remove(W(made)));
  EXPECT_FALSE(toltest::PathExists(local + "-moved" + name));
  EXPECT_EQ("not the work file\n", toltest::ReadFile(local + name));
}

}  // namespace
