// The engine's work folders: a work file known by its path is touched only
// when the path names a file of a held folder; any other path changes
// nothing. A held folder that is no longer at its path gets no new work
// file, told once until it is back.
#include "engines/base/WorkFolder.h"

#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "ostrelapi/core/HelperFileOps.h"
#include "ostrelapi/core/StopToken.h"
#include "support/HeldLayout.h"
#include "support/TestSupport.h"
#include "util/FileIdentity.h"
#include "util/UniqueFd.h"

namespace {

wxString W(const std::string& s) { return wxString::FromUTF8(s.c_str()); }
std::string S(const wxString& s) { return PathBytes(s); }

std::set<std::string> Names(const std::string& folder) {
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) names.insert(entry.path().filename());
  return names;
}

class WorkFolderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    mkdir((dir.path() + "/tmp").c_str(), 0700);
    mkdir((dir.path() + "/home").c_str(), 0700);
    mkdir((dir.path() + "/other").c_str(), 0700);
    // As a core's layout holds them.
    held.reset(new toltest::HeldLayout({dir.path() + "/tmp", dir.path() + "/home"}));
    WorkFolder::SetTempRootForTest(W(dir.path() + "/tmp"));
    work.reset(new WorkFolder(
        [this] {
          WorkFolder::Origin origin;
          origin.instance = "wf";
          origin.home = W(dir.path() + "/home");
          return origin;
        },
        [this](int severity, int, const wxString& file, const wxString&) { told.push_back({severity, S(file)}); }));
    wxString why;
    ASSERT_TRUE(work->Prepare(true, &why)) << S(why);
    local = S(work->Directory(false));
    remote = S(work->Directory(true));
  }
  void TearDown() override {
    work.reset();
    held.reset();
    WorkFolder::SetTempRootForTest(wxString());
  }

  toltest::TempDir dir{"tol-workfolder"};
  std::unique_ptr<toltest::HeldLayout> held;
  std::unique_ptr<WorkFolder> work;
  std::string local;
  std::string remote;
  // Severity and file of each event.
  std::vector<std::pair<int, std::string>> told;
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

// Whatever takes the work folder's place, the held folder is what counts:
// no work file is made there or through it, the change is told once, and
// work goes on once the folder is back.
TEST_F(WorkFolderTest, AFolderReplacedAtItsPathGetsNoWorkFileUntilItIsBack) {
  const std::string moved = local + "-moved";
  const std::string elsewhere = dir.path() + "/other";
  struct Case {
    const char* name;
    std::function<void()> replace;
  };
  const std::vector<Case> cases = {
      {"a link to another folder", [&] { ASSERT_EQ(0, symlink(elsewhere.c_str(), local.c_str())); }},
      {"a link to the held folder", [&] { ASSERT_EQ(0, symlink(moved.c_str(), local.c_str())); }},
      {"another folder", [&] { ASSERT_EQ(0, mkdir(local.c_str(), 0700)); }},
  };
  toltest::WriteFile(dir.path() + "/source", "document\n");
  Tollomar::UniqueFd document(open((dir.path() + "/source").c_str(), O_RDONLY | O_CLOEXEC));
  ASSERT_TRUE(document.ok());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    told.clear();
    const std::set<std::string> before = Names(local);
    ASSERT_EQ(0, rename(local.c_str(), moved.c_str()));
    c.replace();
    for (int round = 0; round < 2; ++round) {
      errno = 0;
      EXPECT_TRUE(work->Make("a.pdf").empty());
      EXPECT_EQ(ESTALE, errno);
      EXPECT_TRUE(work->FreshName("a.pdf").empty());
      Tollomar::UniqueFd file;
      EXPECT_TRUE(work->Open("a.pdf", &file).empty());
      EXPECT_FALSE(file.ok());
      Tollomar::HeldFile copy;
      EXPECT_TRUE(work->PrivateCopy(document.get(), "a.pdf", &copy, false, ostrelapi::core::StopToken::Never()).empty());
      EXPECT_FALSE(work->Create(W(local + "/a.pdf.0011.processing")));
      EXPECT_FALSE(work->InPlace());
    }
    EXPECT_TRUE(std::filesystem::is_empty(elsewhere));
    EXPECT_EQ(before, Names(moved));
    ASSERT_EQ(1u, told.size());
    EXPECT_EQ(3, told[0].first);
    EXPECT_EQ(local, told[0].second);

    // Put back: work goes on, told once.
    ASSERT_TRUE(std::filesystem::remove(local));
    ASSERT_EQ(0, rename(moved.c_str(), local.c_str()));
    const std::string made = S(work->Make("b.pdf"));
    EXPECT_EQ(0u, made.find(local + "/b.pdf.")) << made;
    EXPECT_EQ(0, work->Remove(W(made)));
    EXPECT_TRUE(work->InPlace());
    ASSERT_EQ(2u, told.size());
    EXPECT_EQ(1, told[1].first);
  }
}

// The document library's writer reaches a held folder only through its
// descriptor: swapped for a link at its path, nothing goes through the
// link.
TEST_F(WorkFolderTest, TheLibrarysOutputGoesIntoTheHeldFolder) {
  const std::string path = S(work->FreshName("a.pdf"));
  ASSERT_FALSE(path.empty());
  const WorkFolder::Entry entry = work->Find(W(path));
  ASSERT_TRUE(entry.ok());
  const std::string elsewhere = dir.path() + "/other";
  ASSERT_EQ(0, rename(local.c_str(), (local + "-moved").c_str()));
  ASSERT_EQ(0, symlink(elsewhere.c_str(), local.c_str()));
  std::string error;
  ASSERT_TRUE(ostrelapi::core::helperio::WriteOutputFile(entry.Output(), "signed", 6, &error)) << error;
  EXPECT_TRUE(std::filesystem::is_empty(elsewhere));
  EXPECT_EQ("signed", toltest::ReadFile(local + "-moved" + path.substr(local.size())));
  const Tollomar::UniqueFd read(work->OpenForReading(W(path)));
  EXPECT_TRUE(read.ok());
}

// Where the shared level cannot be used (here a file stands at its name), a
// fresh folder of the engine's own is made; it goes at the engine's end,
// unless something stayed in it.
TEST_F(WorkFolderTest, AFreshFolderMadeForTheRunGoesAtItsEndWhenEmpty) {
  for (const bool leftSomething : {false, true}) {
    SCOPED_TRACE(leftSomething ? "a file stayed" : "empty");
    toltest::TempDir tmp{"tol-freshwork"};
    toltest::WriteFile(tmp.path() + "/Tollomar", "");
    WorkFolder::SetTempRootForTest(W(tmp.path()));
    WorkFolder fresh(
        [this] {
          WorkFolder::Origin origin;
          origin.instance = "fresh";
          origin.home = W(dir.path() + "/home");
          return origin;
        },
        [](int, int, const wxString&, const wxString&) {});
    wxString why;
    ASSERT_TRUE(fresh.Prepare(false, &why)) << S(why);
    const std::string made = S(fresh.Directory(false));
    ASSERT_EQ(tmp.path() + "/Tollomar-fresh-", made.substr(0, tmp.path().size() + 16));
    if (leftSomething) toltest::WriteFile(made + "/left", "x");
    fresh.RemoveMade();
    EXPECT_EQ(leftSomething, std::filesystem::exists(made));
  }
}

}  // namespace
