#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <wx/log.h>

#include <chrono>
#include <string>
#include <vector>

#include "support/TestSupport.h"
#include "util/FileUtility.h"
#include "util/UtilTestHelpers.h"

namespace {

using toltest::FaultyFileSystem;
using toltest::ReadFile;
using toltest::TempDir;
using toltest::WriteFile;

std::vector<std::string> Entries(const std::string& dir) {
  std::vector<std::string> names;
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* e = readdir(d)) {
      std::string n = e->d_name;
      if (n != "." && n != "..") names.push_back(n);
    }
    closedir(d);
  }
  return names;
}

TEST(FileUtility, Semaphores) {
  struct Case {
    std::vector<std::string> files;
    bool upload;
    bool download;
  } cases[] = {
      {{".downlad"}, false, true},
      {{".download"}, false, true},
      {{".downlad", ".download"}, false, true},
      {{".upload"}, true, false},
      {{"doc.pdf", ".uploading"}, false, false},
  };
  for (const Case& c : cases) {
    TempDir dir;
    for (const std::string& f : c.files) WriteFile(dir.file(f), "");
    EXPECT_EQ(c.upload, FileUtility::existsUploadSemaphore(dir.path())) << c.files[0];
    EXPECT_EQ(c.download, FileUtility::existsDownloadSemaphore(dir.path())) << c.files[0];
  }
  // A directory is no semaphore.
  TempDir dir;
  ASSERT_EQ(0, mkdir(dir.file(".upload").c_str(), 0700));
  EXPECT_FALSE(FileUtility::existsUploadSemaphore(dir.path()));
  // The empty directory name means the working directory.
  char cwd[4096];
  ASSERT_NE(nullptr, getcwd(cwd, sizeof cwd));
  TempDir work;
  WriteFile(work.file(".upload"), "");
  ASSERT_EQ(0, chdir(work.path().c_str()));
  bool inWorkingDir = FileUtility::existsUploadSemaphore("");
  ASSERT_EQ(0, chdir(cwd));
  EXPECT_TRUE(inWorkingDir);
}

TEST(FileUtility, ExistsAndLocked) {
  TempDir dir;
  WriteFile(dir.file("doc.pdf"), "content");
  wxLogNull quiet;
  EXPECT_TRUE(FileUtility::existsFile(dir.file("doc.pdf")));
  EXPECT_FALSE(FileUtility::existsFile(dir.path()));
  EXPECT_FALSE(FileUtility::existsFile(dir.file("missing")));

  EXPECT_FALSE(FileUtility::isFileLocked(dir.file("doc.pdf")));
  EXPECT_EQ("content", ReadFile(dir.file("doc.pdf")));
  EXPECT_TRUE(FileUtility::isFileLocked(dir.file("missing")));
  EXPECT_FALSE(toltest::PathExists(dir.file("missing")));  // never created
  EXPECT_TRUE(FileUtility::isFileLocked(dir.path()));
}

TEST(FileUtility, CopyAndMoveOverwriteDestination) {
  TempDir dir;
  WriteFile(dir.file("a"), "new");
  WriteFile(dir.file("b"), "old");
  ASSERT_EQ(0, chmod(dir.file("a").c_str(), 0640));
  toltest::LogCapture log;
  EXPECT_TRUE(FileUtility::copyFile(dir.file("a"), dir.file("b")));
  EXPECT_EQ("new", ReadFile(dir.file("b")));
  struct stat st;
  ASSERT_EQ(0, stat(dir.file("b").c_str(), &st));
  EXPECT_EQ(0640u, st.st_mode & 0777);  // the source's permission bits
  EXPECT_TRUE(log.contains("entering FileUtility::copyFile()", "DEBUG"));
  EXPECT_TRUE(log.contains("leaving FileUtility::copyFile: 1", "DEBUG"));

  WriteFile(dir.file("b"), "old");
  EXPECT_TRUE(FileUtility::moveFile(dir.file("a"), dir.file("b")));
  EXPECT_EQ("new", ReadFile(dir.file("b")));
  EXPECT_FALSE(toltest::PathExists(dir.file("a")));
  EXPECT_TRUE(log.contains("leaving FileUtility::moveFile: 1", "DEBUG"));

  // The other form of copy never replaces.
  WriteFile(dir.file("a"), "newer");
  FileUtility::use_wxfuncs = false;
  bool copied = FileUtility::copyFile(dir.file("a"), dir.file("b"));
  FileUtility::use_wxfuncs = true;
  EXPECT_FALSE(copied);
  EXPECT_EQ("new", ReadFile(dir.file("b")));
  EXPECT_EQ(1, CopyFile(dir.file("a").c_str(), dir.file("c").c_str(), false));
  EXPECT_EQ("newer", ReadFile(dir.file("c")));
  EXPECT_EQ(0, CopyFile(dir.file("missing").c_str(), dir.file("d").c_str(), true));
  EXPECT_FALSE(toltest::PathExists(dir.file("d")));
}

// A copy that fails at any step leaves the old destination whole and no
// temporary file behind; a move across file systems whose copy fails keeps
// its source.
TEST(FileUtility, FailedCopyKeepsDestination) {
  const FaultyFileSystem::Op ops[] = {FaultyFileSystem::kCopyData, FaultyFileSystem::kWrite,
                                      FaultyFileSystem::kFsync, FaultyFileSystem::kClose,
                                      FaultyFileSystem::kRename};
  for (FaultyFileSystem::Op op : ops) {
    SCOPED_TRACE(static_cast<int>(op));
    TempDir in, out;
    std::string content(100000, 'x');
    WriteFile(in.file("src"), content);
    WriteFile(out.file("dst"), "previous");
    {
      FaultyFileSystem fs;
      fs.failOp = op;
      fs.exdevFrom = in.path();
      EXPECT_FALSE(FileUtility::copyFile(in.file("src"), out.file("dst")));
      EXPECT_EQ(0, CopyFile(in.file("src").c_str(), out.file("new").c_str(), true));
      EXPECT_FALSE(FileUtility::moveFile(in.file("src"), out.file("dst")));
      EXPECT_GE(fs.failures, 3);
    }
    EXPECT_EQ("previous", ReadFile(out.file("dst")));
    EXPECT_EQ(content, ReadFile(in.file("src")));
    EXPECT_EQ(std::vector<std::string>{"dst"}, Entries(out.path()));
  }
}

TEST(FileUtility, MoveRenamesWithinOneFileSystem) {
  TempDir dir;
  WriteFile(dir.file("src"), "doc");
  FaultyFileSystem fs;  // records the renames
  EXPECT_EQ(1, MoveFile(dir.file("src").c_str(), dir.file("dst").c_str()));
  ASSERT_EQ(1u, fs.renames.size());
  EXPECT_EQ(dir.file("src") + " -> " + dir.file("dst"), fs.renames[0]);
  EXPECT_EQ("doc", ReadFile(dir.file("dst")));
  EXPECT_EQ(0, MoveFile(dir.file("missing").c_str(), dir.file("other").c_str()));
  EXPECT_FALSE(toltest::PathExists(dir.file("other")));
}

// Across file systems (rename says EXDEV): copy to a temporary name in the
// target folder, rename, remove the source; a source that cannot be
// removed makes the move fail.
TEST(FileUtility, MoveAcrossFileSystemsByInjection) {
  for (bool sourceRemovable : {true, false}) {
    SCOPED_TRACE(sourceRemovable);
    TempDir in, out;
    WriteFile(in.file("doc.pdf"), "pdf bytes");
    WriteFile(out.file("doc.pdf"), "older");
    FaultyFileSystem fs;
    fs.exdevFrom = in.path();
    if (!sourceRemovable) {
      fs.failOp = FaultyFileSystem::kRemove;
      fs.pathPart = in.path();
    }
    EXPECT_EQ(sourceRemovable, FileUtility::moveFile(in.file("doc.pdf"), out.file("doc.pdf")));
    EXPECT_EQ(!sourceRemovable, toltest::PathExists(in.file("doc.pdf")));
    ASSERT_EQ(2u, fs.renames.size());
    EXPECT_EQ(0u, fs.renames[1].find(out.path() + "/.doc.pdf.tol-"));
    EXPECT_EQ("pdf bytes", ReadFile(out.file("doc.pdf")));
    EXPECT_EQ(std::vector<std::string>{"doc.pdf"}, Entries(out.path()));
  }
}

// A real second file system: a tmpfs mounted for the test.
TEST(FileUtility, MoveAcrossMountedTmpfs) {
  TempDir dir;
  std::string mnt = dir.file("mnt");
  ASSERT_EQ(0, mkdir(mnt.c_str(), 0700));
  std::string output;
  if (toltest::RunCommand("mount -t tmpfs -o size=4m tmpfs " + toltest::ShellQuote(mnt), &output) != 0)
    GTEST_SKIP() << "cannot mount a tmpfs (needs root): " << output;
  struct Unmount {
    std::string path;
    ~Unmount() { toltest::RunCommand("umount " + toltest::ShellQuote(path)); }
  } unmount{mnt};

  std::string content(200000, 'p');
  WriteFile(dir.file("a.pdf"), content);
  EXPECT_EQ(1, MoveFile(dir.file("a.pdf").c_str(), (mnt + "/a.pdf").c_str()));
  EXPECT_FALSE(toltest::PathExists(dir.file("a.pdf")));
  EXPECT_EQ(content, ReadFile(mnt + "/a.pdf"));
  EXPECT_TRUE(FileUtility::moveFile(mnt + "/a.pdf", dir.file("back.pdf")));
  EXPECT_EQ(content, ReadFile(dir.file("back.pdf")));
  EXPECT_TRUE(Entries(mnt).empty());
}

TEST(FileUtility, DeleteFileAndDirectory) {
  TempDir dir;
  WriteFile(dir.file("f"), "");
  ASSERT_EQ(0, mkdir(dir.file("empty").c_str(), 0700));
  EXPECT_EQ(1, DeleteFile(dir.file("f").c_str()));
  EXPECT_EQ(0, DeleteFile(dir.file("f").c_str()));
  EXPECT_TRUE(FileUtility::deleteFile(dir.file("empty")));

  // A link to a folder elsewhere goes; the folder stays.
  TempDir elsewhere;
  WriteFile(elsewhere.file("keep"), "k");
  std::string tree = dir.file("tree");
  ASSERT_EQ(0, mkdir(tree.c_str(), 0700));
  ASSERT_EQ(0, mkdir((tree + "/sub").c_str(), 0700));
  WriteFile(tree + "/sub/x", "");
  ASSERT_EQ(0, symlink(elsewhere.path().c_str(), (tree + "/link").c_str()));
  EXPECT_EQ(0, FileUtility::DeleteDirectory(tree.c_str()));
  EXPECT_FALSE(toltest::PathExists(tree));
  EXPECT_EQ("k", ReadFile(elsewhere.file("keep")));
  EXPECT_EQ(0, FileUtility::DeleteDirectory(tree.c_str()));  // missing: nothing happens

  // An entry that cannot be removed stops the walk: one line on stderr,
  // its folder and the folders above stay.
  ASSERT_EQ(0, mkdir(tree.c_str(), 0700));
  ASSERT_EQ(0, mkdir((tree + "/sub").c_str(), 0700));
  WriteFile(tree + "/sub/stuck", "");
  FaultyFileSystem fs;
  fs.failOp = FaultyFileSystem::kRemove;
  fs.pathPart = "stuck";
  testing::internal::CaptureStderr();
  EXPECT_EQ(0, FileUtility::DeleteDirectory(tree.c_str()));
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(std::string::npos, err.find("stuck"));
  EXPECT_TRUE(toltest::PathExists(tree + "/sub/stuck"));
}

TEST(FileUtility, PathHelpers) {
  struct {
    const char* in;
    const char* out;
  } slash[] = {{"/in  ", "/in/"}, {"/in/", "/in/"}, {"   ", ""}, {" a", " a/"}};
  for (const auto& c : slash) EXPECT_EQ(c.out, FileUtility::AppendBackSlash(c.in)) << c.in;

  struct {
    const char* dir;
    const char* name;
    const char* out;
  } join[] = {{"/in/", "a.pdf", "/in/a.pdf"},
              {"/in", "a.pdf", "/in/a.pdf"},
              {"/in//x/", "a.pdf", "/in/x/a.pdf"},
              {"", "a.pdf", "a.pdf"}};
  for (const auto& c : join) EXPECT_EQ(c.out, FileUtility::buildFullFilePath(c.dir, c.name)) << c.dir;
  EXPECT_FALSE(FileUtility::IsDots("."));
}

TEST(FileUtility, SleepCountsSeconds) {
  using Clock = std::chrono::steady_clock;
  Clock::time_point start = Clock::now();
  EXPECT_EQ(0u, Sleep(0));
  EXPECT_EQ(0u, Sleep(-3));  // a negative time does not wait
  EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(500));
  start = Clock::now();
  Sleep(1);
  EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(950));
}

}  // namespace
