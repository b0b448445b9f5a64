/*
 * Exercises wildcard matching, folder scans with their filters, and the lower-level find calls of
 * CDirHelp on temporary folders. A scan collects its files while the CDirHelp is constructed;
 * FindNext() then hands them out one by one, returning 0 for a file and -1 when none is left.
 * Files created after construction are therefore not seen, and the order of the steps in the tests
 * matters.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "support/TestSupport.h"
#include "util/CDirHelp.h"
#include "util/UtilTestHelpers.h"

namespace {

using toltest::TempDir;
using toltest::WriteFile;

// The flag is the result expected when case is ignored. The dot is literal, so "*.*" takes "." and
// ".." but not "noext". The long run of "a" has no "b" to find: a matcher that retried every split
// between the stars would take far too long to say no.
TEST(CDirHelp, WildcardMatching) {
  struct {
    const char* pattern;
    const char* name;
    bool ignoringCase;
  } cases[] = {
      {"*.PDF", "scan.pdf", true},
      {"?", "", false},
      {"a*", "a", true},
      {"*.*", ".", true},
      {"*.*", "..", true},
      {"*.*", "noext", false},
      {"*", "", true},
      {"a?c", "abc", true},
      {"a*b*c", "aXXbYYc", true},
      {"*b", "abba", false},
      {"*a*a*a*a*a*a*a*a*b", "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.ignoringCase, CDirHelp::PatiMatch(c.pattern, c.name)) << c.pattern << " " << c.name;
  }
}

class ScanTest : public testing::Test {
 protected:
  void SetUp() override {
    for (const char* f : {"a.pdf", ".hidden.pdf", "b.pdf.uploading", "c.tmp"}) WriteFile(dir.file(f), "");
    mkdir(dir.file("sub").c_str(), 0700);
    WriteFile(dir.file("sub/inner.pdf"), "");
  }
  // Returns paths relative to the scanned folder, such as "sub/inner.pdf"; the + 1 drops the
  // slash. A set makes the result independent of directory order.
  std::set<std::string> Scan(const std::string& exclude, int recursive, int limit) {
    CDirHelp scan(dir.path(), "*", exclude, recursive, limit);
    std::set<std::string> found;
    FileStruct file;
    while (scan.FindNext(&file) == 0) {
      EXPECT_FALSE(file.IsDir);
      found.insert(file.FileName.substr(dir.path().size() + 1));
    }
    return found;
  }
  TempDir dir;
};

TEST_F(ScanTest, CollectsQualifyingFiles) {
  using S = std::set<std::string>;
  // The hidden file and the upload stay out even with the pattern "*".
  EXPECT_EQ((S{"a.pdf", "c.tmp"}), Scan("", 0, 10));
  EXPECT_EQ((S{"a.pdf"}), Scan("tmp", 0, 10));
  // Unlike the patterns, the exclusion respects case, so "TMP" does not drop c.tmp.
  EXPECT_EQ((S{"a.pdf", "c.tmp"}), Scan("TMP", 0, 10));
  // Which file fills a limit of 1 depends on directory order, so only the count is checked.
  EXPECT_EQ(1u, Scan("", 0, 1).size());
  EXPECT_LE(Scan("", 0, 0).size(), 1u);
  EXPECT_TRUE(Scan("", 0, -1).empty());
  EXPECT_EQ((S{"a.pdf", "c.tmp", "sub/inner.pdf"}), Scan("", 1, 10));
}

// The descent skips "." and "..", linked folders and locked folders, and
// ends; a file below a folder named *.uploading is skipped by its path.
TEST_F(ScanTest, RecursiveDescentEndsAndHonoursLocks) {
  // The link leads back to the scanned folder, so following it would descend again and again.
  ASSERT_EQ(0, symlink(dir.path().c_str(), dir.file("sub/loop").c_str()));
  mkdir(dir.file("locked").c_str(), 0700);
  WriteFile(dir.file("locked/x.pdf"), "");
  // A sibling named after the folder plus ".lock" locks it. The lock file itself is an ordinary
  // file and is found.
  WriteFile(dir.file("locked.lock"), "");
  mkdir(dir.file("in.uploading").c_str(), 0700);
  WriteFile(dir.file("in.uploading/plain"), "");
  std::set<std::string> expected{"a.pdf", "c.tmp", "sub/inner.pdf", "locked.lock"};
  EXPECT_EQ(expected, Scan("", 1, 100));

  CDirHelp helper;
  EXPECT_TRUE(helper.IsDirectory(dir.file("sub").c_str()));
  EXPECT_FALSE(helper.IsDirectory(dir.file("a.pdf").c_str()));
  EXPECT_TRUE(helper.IsLocked(dir.file("locked").c_str()));
  EXPECT_FALSE(helper.IsLocked(dir.file("sub").c_str()));
}

TEST_F(ScanTest, FindNextReturnsReverseOrderAndTraces) {
  toltest::LogCapture log;
  CDirHelp scan(dir.path(), "*.pdf", "", 0, 10);
  WriteFile(dir.file("z.pdf"), "");  // after the scan: not seen
  ASSERT_EQ(1, scan.GetNumOfFoundFiles());
  FileStruct file;
  EXPECT_EQ(0, scan.FindNext(&file));
  EXPECT_EQ(dir.path() + "/a.pdf", file.FileName);
  EXPECT_EQ(-1, scan.FindNext(&file));
  // The count is of files still to be handed out: it drops from 1 to 0 with the single FindNext()
  // that succeeds.
  EXPECT_EQ(0, scan.GetNumOfFoundFiles());
  EXPECT_TRUE(log.contains("found files (m_DirStack) : 1"));
  bool named = false;
  for (const auto& e : log.entries()) named = named || e.logger == "Quellmark.Classes.CDirHelp";
  EXPECT_TRUE(named);

  CDirHelp two(dir.path(), "*.t*", "", 0, 10);
  // Joins c.tmp as a second match for "*.t*"; with one match the order could not be tested.
  WriteFile(dir.file("d.txt"), "");
  CDirHelp both(dir.path(), "*.t*", "", 0, 10);
  std::vector<std::string> order;
  while (both.FindNext(&file) == 0) order.push_back(file.FileName);
  ASSERT_EQ(2u, order.size());
  CDirHelp raw;
  // The last found comes out first: compare with the directory's order.
  std::vector<std::string> found;
  // These calls give bare names, so the folder is put in front before comparing. The folder is
  // unchanged since the scan, so both read it in the same order.
  for (char* n = raw.MyFindFirst(dir.path().c_str(), "*.t*"); n; n = raw.MyFindNext()) found.push_back(n);
  raw.MyFindClose();
  std::reverse(found.begin(), found.end());
  EXPECT_EQ(dir.path() + "/" + found[0], order[0]);
}

TEST(CDirHelp, CountsAndJoins) {
  TempDir src;
  WriteFile(src.file("a.pdf"), "A");
  WriteFile(src.file("b.pdf"), "B");
  CDirHelp helper;
  // Two files but a count of 4, because "*" also matches "." and "..". "*.PDF" leaves those out,
  // and a missing folder counts as 0.
  EXPECT_EQ(4, helper.GetNumofFiles(src.path().c_str(), "*"));
  EXPECT_EQ(2, helper.GetNumofFiles(src.path().c_str(), "*.PDF"));
  EXPECT_EQ(0, helper.GetNumofFiles(src.file("missing").c_str(), "*"));
}

}  // namespace
