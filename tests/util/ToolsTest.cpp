/*
 * Pins the results of the small helpers in tools that callers depend on: which texts pass as
 * numbers, trimming inside the caller's buffer, and file size and existence checks. The number and
 * trim tests walk tables of cases, so a new edge case is one more row. The file test builds its
 * own files in a temporary folder.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "support/TestSupport.h"
#include "util/UtilTestHelpers.h"
#include "util/tools.h"

namespace {

using toltest::TempDir;
using toltest::WriteFile;

TEST(Tools, NumericTexts) {
  // The empty text and a lone "." pass as numeric, so a true result does not promise a digit. One
  // dot at most is allowed, and no sign, space or comma.
  struct {
    const char* text;
    bool natural;
    bool numeric;
  } cases[] = {
      {"", true, true},      {"0123", true, true},   {".", false, true},   {".5", false, true},
      {"1.5", false, true},  {"5.", false, true},    {"1.2.3", false, false}, {"1,5", false, false},
      {"-1", false, false},  {" 1", false, false},   {"1a", false, false}, {"+1", false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.natural, tools::IsNatural(c.text)) << c.text;
    EXPECT_EQ(c.numeric, tools::IsNumeric(c.text)) << c.text;
  }
}

TEST(Tools, TrimInPlace) {
  struct {
    const char* text;
    const char* set;
    const char* left;
    const char* right;
  } cases[] = {
      {"     x", " ", "x", "     x"}, {"ab  ", " ", "ab  ", "ab"},   {"xyx", "xy", "", ""},
      {" a ", "", " a ", " a "},     {"", " ", "", ""},             {"..a.b..", ".", "a.b..", "..a.b"},
  };
  for (const auto& c : cases) {
    // Trimming changes the buffer, so each side gets its own copy. snprintf cuts silently: a row's
    // text must fit in 31 characters and its set in 7.
    char left[32], right[32], set[8];
    snprintf(left, sizeof left, "%s", c.text);
    snprintf(right, sizeof right, "%s", c.text);
    snprintf(set, sizeof set, "%s", c.set);
    // The set is single characters in any order, not a prefix: "xyx" with "xy" trims to nothing.
    // The result is 0 even when nothing was trimmed.
    EXPECT_EQ(0, tools::TrimLeft(left, set));
    EXPECT_EQ(0, tools::TrimRight(right, set));
    EXPECT_STREQ(c.left, left) << c.text;
    EXPECT_STREQ(c.right, right) << c.text;
    // Behind a shortened text the buffer is zero up to the old length.
    for (size_t i = strlen(left); i < strlen(c.text); ++i) EXPECT_EQ('\0', left[i]);
  }
}

TEST(Tools, FileTests) {
  TempDir dir;
  WriteFile(dir.file("empty"), "");
  WriteFile(dir.file("five"), "12345");
  EXPECT_EQ(0, tools::filesize(dir.file("empty").c_str()));
  EXPECT_EQ(5, tools::filesize(dir.file("five").c_str()));
  // -1 keeps a missing file apart from an empty one, which gives 0.
  EXPECT_EQ(-1, tools::filesize(dir.file("missing").c_str()));
  EXPECT_TRUE(tools::fileexists(dir.file("five").c_str()));
  EXPECT_FALSE(tools::fileexists(dir.file("missing").c_str()));
  EXPECT_TRUE(tools::FileExist(dir.path().c_str()));
  EXPECT_FALSE(tools::FileExist(dir.file("missing").c_str()));
  if (geteuid() != 0) {  // root reads every file
    // Mode 0 separates the two checks: fileexists needs a file it can read, FileExist only
    // something at the path, a folder included.
    ASSERT_EQ(0, chmod(dir.file("five").c_str(), 0));
    EXPECT_FALSE(tools::fileexists(dir.file("five").c_str()));
    EXPECT_TRUE(tools::FileExist(dir.file("five").c_str()));
  }
  EXPECT_STREQ("/tmp/", tools::GetDefaultPathForCertSavings());
  EXPECT_EQ(".", tools::GetApplicationDir());
  // A null certificate is accepted and gives 0.
  EXPECT_EQ(0, tools::DisplayCertSSL(nullptr));
}

}  // namespace
