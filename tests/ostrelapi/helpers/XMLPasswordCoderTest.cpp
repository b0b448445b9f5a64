/*
 * Tests how CXMLPasswordCoder codes passwords: coding 0 is plain text, 1 is Base64 and 2 works
 * with a key file. The first encoding that needs the key file creates it, and later coders on the
 * same path reuse it. A failed decoding gives an empty text, which an empty password gives as
 * well, so the reason is found in GetDecodeProblem and in a logged warning. The settings for the
 * key file's place are static or in the environment, shared by the whole process, so the last test
 * resets them.
 */
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <string>

#include "ostrelapi/core/CXMLPasswordCoder.h"
#include "support/TestSupport.h"

namespace xmlpasswordcodertest {

using ostrelapi::core::CXMLPasswordCoder;

namespace {

wxString W(const std::string& s) { return wxString::FromUTF8(s.c_str()); }

// The third one mixes two-byte and four-byte UTF-8 with characters that XML must escape.
const char* const kPasswords[] = {"", "secret", "p\xc3\xa4ss <&>\"' \xf0\x9f\x99\x82", "x"};

TEST(CXMLPasswordCoder, RoundTripsEveryCoding) {
  toltest::TempDir dir("pwcoder");
  std::string key = dir.file("app.key");
  CXMLPasswordCoder coder(W(key));
  std::string longPassword(1000, 'z');
  for (int coding : {0, 1, 2}) {
    for (std::string clear :
         {std::string(kPasswords[0]), std::string(kPasswords[1]), std::string(kPasswords[2]), longPassword}) {
      SCOPED_TRACE(testing::Message() << coding << " " << clear);
      wxString coded;
      ASSERT_TRUE(coder.EncodePassword(W(clear), coding, coded));
      // Coding 0 leaves the password readable, and an empty text would be found in anything, so
      // neither can be checked this way.
      if (coding != 0 && !clear.empty()) {
        EXPECT_EQ(wxNOT_FOUND, coded.Find(W(clear)));
      }
      // A fresh coder, as the configuration reader makes one per password.
      CXMLPasswordCoder reader(W(key));
      // The two coders share nothing but the path, so for coding 2 the key must be on disk once
      // EncodePassword has returned.
      EXPECT_EQ(W(clear), reader.DecodePassword(coded, coding));
    }
  }
  // Two encodings of one password differ (fresh nonce each time).
  wxString a, b;
  ASSERT_TRUE(coder.EncodePassword("secret", 2, a));
  ASSERT_TRUE(coder.EncodePassword("secret", 2, b));
  EXPECT_NE(a, b);
}

TEST(CXMLPasswordCoder, KeyFileIsCreatedPrivateOnFirstEncode) {
  toltest::TempDir dir("pwcoder");
  std::string key = dir.file("app.key");
  {
    CXMLPasswordCoder coder(W(key));
    EXPECT_EQ("", coder.DecodePassword("AQIDBAUGBwgJCgsMDQ4PEBESExQVFhcY", 2));
    EXPECT_FALSE(toltest::PathExists(key));  // decoding never creates a key
    wxString coded;
    ASSERT_TRUE(coder.EncodePassword("secret", 2, coded));
  }
  struct stat st;
  ASSERT_EQ(0, stat(key.c_str(), &st));
  // The mask 07777 takes in the setuid, setgid and sticky bits too, so 0600 means access for the
  // owner alone and no special bit.
  EXPECT_EQ(0600u, st.st_mode & 07777);
  std::string content = toltest::ReadFile(key);
  EXPECT_EQ(0u, content.find("TOLLOMAR-APPKEY-1 "));
  // A second coder reuses the key instead of making a new one.
  wxString coded;
  CXMLPasswordCoder again(W(key));
  ASSERT_TRUE(again.EncodePassword("secret", 2, coded));
  EXPECT_EQ(content, toltest::ReadFile(key));
  // An empty password needs no key.
  CXMLPasswordCoder noKey(W(dir.file("unused.key")));
  ASSERT_TRUE(noKey.EncodePassword("", 2, coded));
  EXPECT_EQ("", coded);
  EXPECT_FALSE(toltest::PathExists(dir.file("unused.key")));
}

TEST(CXMLPasswordCoder, WrongOrCorruptKeyGivesEmptyTextAndWarning) {
  toltest::TempDir dir("pwcoder");
  const wxString password = "Very$ecret1";
  wxString coded;
  {
    CXMLPasswordCoder coder(W(dir.file("right.key")));
    ASSERT_TRUE(coder.EncodePassword(password, 2, coded));
  }
  CXMLPasswordCoder maker(W(dir.file("other.key")));
  wxString unused;
  ASSERT_TRUE(maker.EncodePassword("x", 2, unused));  // creates a different key
  // The leading word is right and the rest is no key, so the refusal must come from the key part.
  toltest::WriteFile(dir.file("corrupt.key"), "TOLLOMAR-APPKEY-1 not-a-key\n");
  wxString damaged = coded;
  // The choice between A and B makes sure the character really changes. Both belong to the Base64
  // alphabet, so the damage has to be noticed when the key is applied.
  damaged[5] = damaged[5] == 'A' ? 'B' : 'A';

  struct Case {
    const char* what;
    std::string keyFile;
    wxString text;
    std::string problem;  // what GetDecodeProblem names
  } cases[] = {
      {"wrong key", dir.file("other.key"), coded, "does not decode with the key file " + dir.file("other.key")},
      {"corrupt key file", dir.file("corrupt.key"), coded, "the key file " + dir.file("corrupt.key") + " holds no valid key"},
      {"missing key file", dir.file("missing.key"), coded, "the key file " + dir.file("missing.key") + " does not exist"},
      {"damaged text", dir.file("right.key"), damaged, "wrong key file or damaged value"},
      {"not base64", dir.file("right.key"), "***", "damaged value"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A new capture for each case, so a warning from an earlier one cannot satisfy the check
    // below.
    toltest::LogCapture log;
    CXMLPasswordCoder coder(W(c.keyFile));
    EXPECT_EQ("", coder.DecodePassword(c.text, 2));
    const std::string problem(coder.GetDecodeProblem().utf8_str());
    EXPECT_NE(std::string::npos, problem.find(c.problem)) << problem;
    // The message must not carry the coded value, since together with the key file it gives the
    // password. The log is held to the same rule below, for the clear password too.
    EXPECT_EQ(std::string::npos, problem.find(std::string(coded.utf8_str())));
    // A success clears it.
    EXPECT_EQ("plain", coder.DecodePassword("plain", 0));
    EXPECT_EQ("", coder.GetDecodeProblem());
    EXPECT_FALSE(log.entries().empty());
    bool warned = false;
    for (const auto& e : log.entries()) warned = warned || e.level == "WARN";
    EXPECT_TRUE(warned) << log.all();
    EXPECT_EQ(std::string::npos, log.all().find("Very$ecret1"));
    EXPECT_EQ(std::string::npos, log.all().find(std::string(coded.utf8_str())));
  }

  // A corrupt key file is never replaced: encoding fails instead.
  CXMLPasswordCoder corrupt(W(dir.file("corrupt.key")));
  // A new key in place of the corrupt file would not decode the values coded with the former one.
  EXPECT_FALSE(corrupt.EncodePassword(password, 2, unused));
  // The variable held the coded x from above, so the failing call has emptied it.
  EXPECT_EQ("", unused);
  EXPECT_EQ("TOLLOMAR-APPKEY-1 not-a-key\n", toltest::ReadFile(dir.file("corrupt.key")));
}

TEST(CXMLPasswordCoder, CodingWords) {
  // Case and surrounding blanks do not matter, the digits 0 to 2 work as well as the words, and an
  // empty word means none. Unknown words such as rot13 or 3 give -1.
  struct {
    const char* word;
    int coding;
  } words[] = {{"none", 0}, {"NONE", 0},   {"", 0},         {"0", 0}, {"base64", 1}, {"Base64", 1},
               {"1", 1},    {"appkey", 2}, {" appkey ", 2}, {"2", 2}, {"rot13", -1}, {"3", -1}};
  for (const auto& w : words)
    EXPECT_EQ(w.coding, CXMLPasswordCoder::decodePasswordEncoding(w.word)) << w.word;
  EXPECT_EQ("none", CXMLPasswordCoder::encodePasswordEncoding(0));
  EXPECT_EQ("base64", CXMLPasswordCoder::encodePasswordEncoding(1));
  EXPECT_EQ("appkey", CXMLPasswordCoder::encodePasswordEncoding(2));
  // An unknown coding is named appkey here, while EncodePassword refuses the same 9 below.
  EXPECT_EQ("appkey", CXMLPasswordCoder::encodePasswordEncoding(9));

  CXMLPasswordCoder coder;
  wxString coded = "kept";
  EXPECT_FALSE(coder.EncodePassword("x", 9, coded));
  EXPECT_EQ("", coded);
  EXPECT_EQ("", coder.DecodePassword("x", -1));
}

TEST(CXMLPasswordCoder, KeyFileLocation) {
  const char* savedEnv = getenv("TOLLOMAR_KEYFILE");
  // Copied before the first change, because setenv and unsetenv may invalidate the pointer from
  // getenv. After that savedEnv is just compared with null.
  std::string saved = savedEnv != nullptr ? savedEnv : "";
  // A value from the surrounding environment would otherwise win over the default path checked
  // first.
  unsetenv("TOLLOMAR_KEYFILE");

  // The steps climb in precedence: the default below the service home, the environment variable,
  // SetKeyFilePath, and last the constructor's path. Each is added while the weaker ones still
  // stand, so the result shows which one wins.
  CXMLPasswordCoder::SetServiceHome("/srv/sign");
  CXMLPasswordCoder::SetKeyFilePath("");
  EXPECT_EQ("/srv/sign/.tollomar.key", CXMLPasswordCoder().GetKeyFilePath());
  setenv("TOLLOMAR_KEYFILE", "keys/app.key", 1);  // relative: below the home
  EXPECT_EQ("/srv/sign/keys/app.key", CXMLPasswordCoder().GetKeyFilePath());
  CXMLPasswordCoder::SetKeyFilePath("/etc/tollomar/app.key");
  EXPECT_EQ("/etc/tollomar/app.key", CXMLPasswordCoder().GetKeyFilePath());
  EXPECT_EQ("/tmp/own.key", CXMLPasswordCoder("/tmp/own.key").GetKeyFilePath());

  // Both settings are static and would otherwise carry over into tests that run later in this
  // process.
  CXMLPasswordCoder::SetKeyFilePath("");
  CXMLPasswordCoder::SetServiceHome("");
  // A variable that was unset must not come back as an empty one; saved is empty in both cases, so
  // the pointer decides.
  if (savedEnv != nullptr)
    setenv("TOLLOMAR_KEYFILE", saved.c_str(), 1);
  else
    unsetenv("TOLLOMAR_KEYFILE");
}

}  // namespace

}  // namespace xmlpasswordcodertest
