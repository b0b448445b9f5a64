// The side file of a prepared remote signature: both forms, what loads and
// what does not, and a save that never replaces.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "remotesign/SignParams.h"
#include "support/HeldLayout.h"
#include "support/TestSupport.h"

namespace signparamstest {

namespace {

wxString W(const std::string& s) { return wxString::FromUTF8(s.c_str()); }

}  // namespace

TEST(SignParams, SavesBothFormsAndNeverReplaces) {
  toltest::TempDir dir("tol-pam");
  // The work folder the side files lie in, held as a core holds it.
  const toltest::HeldLayout held({dir.path()});
  const std::string path = dir.file("contract.pdf.pam");
  CSignParams zero(0, 0);
  ASSERT_TRUE(zero.saveToFile(W(path), false));
  EXPECT_EQ("0\n0\n", toltest::ReadFile(path));
  EXPECT_EQ(W(path), zero.getFilename());
  struct stat st;
  ASSERT_EQ(0, stat(path.c_str(), &st));
  EXPECT_EQ(0u, st.st_mode & 077);

  CSignParams second(812, 10240);
  EXPECT_FALSE(second.saveToFile(W(path), false));
  EXPECT_EQ("", second.getFilename());
  EXPECT_EQ("0\n0\n", toltest::ReadFile(path));

  const std::string one = dir.file("one.pam");
  ASSERT_TRUE(second.saveToFile(W(one), true));
  EXPECT_EQ("812|10240\n", toltest::ReadFile(one));

  // The copy takes the numbers, not the file.
  CSignParams copy(&second);
  EXPECT_EQ(812u, copy.getPdfSignPosition());
  EXPECT_TRUE(copy.deleteFile());
  EXPECT_TRUE(toltest::PathExists(one));
  EXPECT_TRUE(second.deleteFile());
  EXPECT_FALSE(toltest::PathExists(one));
}

TEST(SignParams, LoadsTwoLineFiles) {
  toltest::TempDir dir("tol-pam");
  // The work folder the side files lie in, held as a core holds it.
  const toltest::HeldLayout held({dir.path()});
  const struct {
    const char* content;
    bool ok;
    unsigned position, size;
  } rows[] = {
      {"812\n10240\n", true, 812, 10240},
      {"812\r\n10240\r\n", true, 812, 10240},
      {"812\r10240\r", true, 812, 10240},
      {"812\r\n\r\n", false, 812, 0},
      {"812\n10240", true, 812, 10240},
      {"\xEF\xBB\xBF" "812\n10240\n", true, 812, 10240},
      {"77\n", true, 77, 0},
      {"1\n2\n3\n", false, 1, 2},
      // Refused, with nothing half read or cut: trailing text, a value
      // beyond 32 bits, a sign that would wrap.
      {"12a\n5\n", false, 0, 0},
      {"\n5\n", false, 0, 0},
      {"", false, 0, 0},
      {"4294967296\n4294967297\n", false, 0, 0},
      {"812\n4294967297\n", false, 812, 0},
      {"812\n99999999999999999999\n", false, 812, 0},
      {"-1\n5\n", false, 0, 0},
      {"4294967295\n0\n", true, 4294967295u, 0},
      {"0812\n10240\n", true, 812, 10240},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.content);
    const std::string path = dir.file("doc.pam");
    toltest::WriteFile(path, r.content);
    CSignParams params;
    EXPECT_EQ(r.ok, params.loadFromFile(W(path), false));
    EXPECT_EQ(r.position, params.getPdfSignPosition());
    EXPECT_EQ(r.size, params.getPdfSignContentSize());
    EXPECT_EQ(r.ok ? W(path) : wxString(), params.getFilename());
  }
  CSignParams missing;
  EXPECT_FALSE(missing.loadFromFile(W(dir.file("missing.pam")), false));
  toltest::WriteFile(dir.file("big.pam"), std::string(5000, '1'));
  EXPECT_FALSE(missing.loadFromFile(W(dir.file("big.pam")), false));
}

TEST(SignParams, ReadsTheOneLineForm) {
  const struct {
    const char* text;
    bool ok;
    unsigned position, size;
  } rows[] = {{"5|7", true, 5, 7},  {"5|", true, 5, 99},   {"|7", false, 0, 99}, {"5|7|9", false, 5, 7},
              {"5||", true, 5, 99}, {"5||7", false, 5, 0}, {"|", true, 1, 99},   {"", false, 1, 99}};
  for (const auto& r : rows) {
    SCOPED_TRACE(r.text);
    CSignParams params(1, 99);
    EXPECT_EQ(r.ok, params.extractData(r.text));
    EXPECT_EQ(r.position, params.getPdfSignPosition());
    EXPECT_EQ(r.size, params.getPdfSignContentSize());
  }
  CSignParams params(3, 4);
  EXPECT_EQ("3|4", params.buildData());
  EXPECT_EQ("", params.getFieldValue(2));
  EXPECT_FALSE(params.assignFieldValue(-1, "5"));
}

TEST(SignParams, DeletesOnlyTheSideFileOfADocument) {
  toltest::TempDir dir("tol-pam");
  // The work folder the side files lie in, held as a core holds it.
  const toltest::HeldLayout held({dir.path()});
  const std::string document = dir.file("a.pdf");
  toltest::WriteFile(document, "%PDF-1.4\n");
  EXPECT_TRUE(CSignParams::deleteParamFileExists(W(document)));
  toltest::WriteFile(document + ".pam", "1\n2\n");
  EXPECT_TRUE(CSignParams::deleteParamFileExists(W(document)));
  EXPECT_FALSE(toltest::PathExists(document + ".pam"));
  EXPECT_TRUE(toltest::PathExists(document));
}

}  // namespace signparamstest
