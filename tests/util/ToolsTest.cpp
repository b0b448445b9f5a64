#include <gtest/gtest.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "support/TestSupport.h"
#include "util/UtilTestHelpers.h"
#include "util/tools.h"

namespace {

using toltest::ReadFile;
using toltest::TempDir;
using toltest::WriteFile;

TEST(Tools, NumericTexts) {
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
    char left[32], right[32], set[8];
    snprintf(left, sizeof left, "%s", c.text);
    snprintf(right, sizeof right, "%s", c.text);
    snprintf(set, sizeof set, "%s", c.set);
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
  EXPECT_EQ(-1, tools::filesize(dir.file("missing").c_str()));
  EXPECT_TRUE(tools::fileexists(dir.file("five").c_str()));
  EXPECT_FALSE(tools::fileexists(dir.file("missing").c_str()));
  EXPECT_TRUE(tools::FileExist(dir.path().c_str()));
  EXPECT_FALSE(tools::FileExist(dir.file("missing").c_str()));
  if (geteuid() != 0) {  // root reads every file
    ASSERT_EQ(0, chmod(dir.file("five").c_str(), 0));
    EXPECT_FALSE(tools::fileexists(dir.file("five").c_str()));
    EXPECT_TRUE(tools::FileExist(dir.file("five").c_str()));
  }
  EXPECT_STREQ("/tmp/", tools::GetDefaultPathForCertSavings());
  EXPECT_EQ(".", tools::GetApplicationDir());
  EXPECT_FALSE(tools::SaveCert(dir.file("none").c_str(), nullptr));
  EXPECT_FALSE(toltest::PathExists(dir.file("none")));
}

TEST(Tools, SaveCertBlobReplacesWholeFileAtomically) {
  TempDir dir;
  std::string path = dir.file("cert.der");
  WriteFile(path, "a much longer previous content");
  char data[] = "DER";
  EXPECT_FALSE(tools::SaveCertBlob(path.c_str(), nullptr, 3));
  EXPECT_FALSE(tools::SaveCertBlob(path.c_str(), data, -1));
  EXPECT_EQ("a much longer previous content", ReadFile(path));
  EXPECT_TRUE(tools::SaveCertBlob(path.c_str(), data, 3));
  EXPECT_EQ("DER", ReadFile(path));

  // A short write (full disk) and a failed close are failures; the old file stays.
  for (int op : {0, 1}) {
    toltest::FaultyFileSystem fs;
    if (op == 0)
      fs.writeLimit = 1;
    else
      fs.failOp = toltest::FaultyFileSystem::kClose;
    EXPECT_FALSE(tools::SaveCertBlob(path.c_str(), data, 3)) << op;
    EXPECT_EQ("DER", ReadFile(path));
  }

  // A link at the path is replaced, never written through.
  TempDir other;
  WriteFile(other.file("victim"), "keep");
  ASSERT_EQ(0, symlink(other.file("victim").c_str(), dir.file("link").c_str()));
  EXPECT_TRUE(tools::SaveCertBlob(dir.file("link").c_str(), data, 3));
  EXPECT_EQ("keep", ReadFile(other.file("victim")));
  EXPECT_EQ("DER", ReadFile(dir.file("link")));

  // A path that cannot be replaced.
  ASSERT_EQ(0, mkdir(dir.file("busy").c_str(), 0700));
  WriteFile(dir.file("busy/x"), "");
  EXPECT_FALSE(tools::SaveCertBlob(dir.file("busy").c_str(), data, 3));
}

TEST(Tools, SaveCertSslWritesDer) {
  TempDir dir;
  std::string out;
  ASSERT_EQ(0, toltest::RunCommand("openssl req -x509 -newkey rsa:2048 -nodes -subj /CN=t -days 1 -keyout " +
                                       toltest::ShellQuote(dir.file("k.pem")) + " -out " +
                                       toltest::ShellQuote(dir.file("c.pem")),
                                   &out))
      << out;
  FILE* f = fopen(dir.file("c.pem").c_str(), "r");
  ASSERT_NE(nullptr, f);
  X509* cert = PEM_read_X509(f, nullptr, nullptr, nullptr);
  fclose(f);
  ASSERT_NE(nullptr, cert);
  EXPECT_FALSE(tools::SaveCertSSL(dir.file("c.der").c_str(), nullptr));
  EXPECT_TRUE(tools::SaveCertSSL(dir.file("c.der").c_str(), cert));
  EXPECT_EQ(0, tools::DisplayCertSSL(cert));
  X509_free(cert);
  ASSERT_EQ(0, toltest::RunCommand("openssl x509 -inform DER -in " + toltest::ShellQuote(dir.file("c.der")) +
                                   " -outform DER -out " + toltest::ShellQuote(dir.file("check.der"))));
  EXPECT_EQ(ReadFile(dir.file("check.der")), ReadFile(dir.file("c.der")));
}

}  // namespace
