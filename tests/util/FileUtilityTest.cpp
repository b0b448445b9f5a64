/*
 * Checks the marker-file lookups, the file test, the path joining and the sleep call against real
 * folders and a real clock. Each test builds its own temporary folders or works on plain strings,
 * so none needs another to run first. The one state shared by the whole process is the working
 * directory, which the semaphore test changes and puts back.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <wx/log.h>

#include <chrono>
#include <string>
#include <vector>

#include "support/TestSupport.h"
#include "util/FileUtility.h"

namespace {

using toltest::TempDir;
using toltest::WriteFile;

TEST(FileUtility, Semaphores) {
  // Names must match in full: ".uploading" beside "doc.pdf" sets neither flag, though it begins
  // with ".upload".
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
    // A new folder for each case keeps one case's marker from answering for the next.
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
  // The answer is stored, not checked here, so that the working directory is restored first; later
  // relative paths depend on it.
  bool inWorkingDir = FileUtility::existsUploadSemaphore("");
  ASSERT_EQ(0, chdir(cwd));
  EXPECT_TRUE(inWorkingDir);
}

TEST(FileUtility, Exists) {
  TempDir dir;
  WriteFile(dir.file("doc.pdf"), "content");
  // Silences wxWidgets' log messages until the test ends; the results checked are unaffected.
  wxLogNull quiet;
  EXPECT_TRUE(FileUtility::existsFile(dir.file("doc.pdf")));
  EXPECT_FALSE(FileUtility::existsFile(dir.path()));
  EXPECT_FALSE(FileUtility::existsFile(dir.file("missing")));
}

TEST(FileUtility, PathHelpers) {
  // With an empty folder no slash is added, since "/a.pdf" would point at the root instead of a
  // relative file.
  struct {
    const char* dir;
    const char* name;
    const char* out;
  } join[] = {{"/in/", "a.pdf", "/in/a.pdf"},
              {"/in", "a.pdf", "/in/a.pdf"},
              {"/in//x/", "a.pdf", "/in/x/a.pdf"},
              {"", "a.pdf", "a.pdf"}};
  for (const auto& c : join) EXPECT_EQ(c.out, FileUtility::buildFullFilePath(c.dir, c.name)) << c.dir;
}

TEST(FileUtility, SleepCountsSeconds) {
  using Clock = std::chrono::steady_clock;
  Clock::time_point start = Clock::now();
  EXPECT_EQ(0u, Sleep(0));
  EXPECT_EQ(0u, Sleep(-3));  // a negative time does not wait
  // Read as an unsigned 32-bit count, -3 would be 4294967293 seconds, far past this bound.
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(5));
  start = Clock::now();
  // No signal comes: the whole second is slept.
  EXPECT_EQ(0u, Sleep(1));
  EXPECT_GE(Clock::now() - start, std::chrono::seconds(1));
}

}  // namespace
