// The text forms of configuration values: every word table with its
// fallback, integers, bools and stored passwords.
#include <gtest/gtest.h>

#include <climits>

#include "ConfigSnapshot.h"
#include "config/reader/ConfigurationParser.h"
#include "config/reader/DecimalText.h"
#include "ostrelapi/core/CXMLPasswordCoder.h"
#include "support/TestSupport.h"

using namespace configtest;
using ostrelapi::core::CXMLPasswordCoder;
using Tollomar::Configuration::CConfiguration;
using Tollomar::Configuration::CConfigurationParser;
using Tollomar::Configuration::ParseDecimalInt;

namespace {

using Decoder = int (CConfigurationParser::*)(wxString) const;
using P = CConfigurationParser;

// Ties one input text to the decoder that should read it and to the number it should give. The
// test calls the decoder through the member pointer, so a new word table needs only new rows here,
// as long as its method takes one wxString, is const and returns int. The table name and the text
// serve just to identify a failing row.
struct WordCase {
  const char* table;
  Decoder decode;
  const char* text;
  int expected;
};

// The rows mix upper and lower case because matching ignores case. A text that no word matches
// gives the fallback of its own table, which need not be 0: "CENTER" gives 4 as an anchor,
// "CLOSED" gives 2 as an open mode and "SYSLOG" gives 1 as a log type. Password encoding keeps two
// cases apart: an empty text is 0, the same as no encoding, while the unknown "rot13" is -1.
// Metafile format accepts the digit "1" as well as "xml".
const WordCase kWords[] = {
    {"operation mode", &P::DecodeOperationMode, "tolpro", 4},
    {"operation mode", &P::DecodeOperationMode, "KOFAX_XML", 7},
    {"operation mode", &P::DecodeOperationMode, "HOTFOLDER", CConfiguration::kOperationModeUnknown},
    {"csp mode", &P::DecodeCSPMode, "pkcs#12", 2},
    {"csp mode", &P::DecodeCSPMode, "WINDOWS_CERTSTORE", 0},
    {"csp mode", &P::DecodeCSPMode, "token", 1},
    {"csp mode", &P::DecodeCSPMode, "", 1},
    {"digest", &P::DecodeDigestAlgo, "sha-384", 2},
    {"digest", &P::DecodeDigestAlgo, "RIPEMD-160", 4},
    {"digest", &P::DecodeDigestAlgo, " SHA-256", 0},
    {"language", &P::DecodeLanguage, "POLISH", 2},
    {"language", &P::DecodeLanguage, "english", 1},
    {"language", &P::DecodeLanguage, "FRENCH", 0},
    {"threshold", &P::DecodeThreshold, "CRITICAL", 2},
    {"threshold", &P::DecodeThreshold, "fatal", 4},
    {"threshold", &P::DecodeThreshold, "WARNING", 0},
    {"log type", &P::DecodeLogtype, "database", 3},
    {"log type", &P::DecodeLogtype, "EVENTLOG", 4},
    {"log type", &P::DecodeLogtype, "SYSLOG", 1},
    {"log type", &P::DecodeLogtype, "", 1},
    {"signature mode", &P::DecodeSignatureMode, "pdf_visible_timestamp_sig", 23},
    {"signature mode", &P::DecodeSignatureMode, "CONVERT_XML", 41},
    {"signature mode", &P::DecodeSignatureMode, "BINARY_MODE", 81},
    {"signature mode", &P::DecodeSignatureMode, "UNKNOWN", 0},
    {"anchor", &P::DecodeAnchor, "rel_bottom_left", 0},
    {"anchor", &P::DecodeAnchor, "ABS_BOTTOM_RIGHT", 3},
    {"anchor", &P::DecodeAnchor, "CENTER", 4},
    {"anchor", &P::DecodeAnchor, "", 4},
    {"page position", &P::DecodePagePos, "n_page", 2},
    {"page position", &P::DecodePagePos, "LAST_PAGE", 1},
    {"page position", &P::DecodePagePos, "MIDDLE", 0},
    {"constraint", &P::DecodeConstraint, "ask_at_startup", 5},
    {"constraint", &P::DecodeConstraint, "NONE", 1},
    {"constraint", &P::DecodeConstraint, "FOREVER", 1},
    {"dss", &P::DecodeCACertDSSInfosType, "qes", 3},
    {"dss", &P::DecodeCACertDSSInfosType, "ALWAYS", 1},
    {"dss", &P::DecodeCACertDSSInfosType, "NONE", 0},
    {"search strategy", &P::DecodeAutostartCertSearchStrategy, "valid_first_qescert", 6},
    {"search strategy", &P::DecodeAutostartCertSearchStrategy, "VALID_SINGLE_CERT", 1},
    {"search strategy", &P::DecodeAutostartCertSearchStrategy, "NEWEST", 0},
    {"connector", &P::DecodeRemoteSignConnType, "swisscom", 1},
    {"connector", &P::DecodeRemoteSignConnType, "FPSIGN", 2},
    {"connector", &P::DecodeRemoteSignConnType, "OTHER", 0},
    {"sign type", &P::DecodeRemoteSignSignType, "qualified", 3},
    {"sign type", &P::DecodeRemoteSignSignType, "BASE", 1},
    {"sign type", &P::DecodeRemoteSignSignType, "SIMPLE", 0},
    {"open mode", &P::DecodeOpenMode, "open", 1},
    {"open mode", &P::DecodeOpenMode, "DISABLED", 2},
    {"open mode", &P::DecodeOpenMode, "CLOSED", 2},
    {"open mode", &P::DecodeOpenMode, "", 2},
    {"metafile format", &P::DecodeMetaFileFormat, "xml", 1},
    {"metafile format", &P::DecodeMetaFileFormat, "1", 1},
    {"metafile format", &P::DecodeMetaFileFormat, "0", 0},
    {"metafile format", &P::DecodeMetaFileFormat, "2", 0},
    {"metafile format", &P::DecodeMetaFileFormat, "JSON", 0},
    {"error strategy", &P::DecodeKofaxXmlErrorMode, "reject_document", 1},
    {"error strategy", &P::DecodeKofaxXmlErrorMode, "REJECT_BATCH", 0},
    {"error strategy", &P::DecodeKofaxXmlErrorMode, "REJECT_INDEX", 0},
    {"error strategy", &P::DecodeKofaxXmlErrorMode, "ABORT_SIGNATURE_SESSION", 0},
    {"password encoding", &P::DecodePasswordEncoding, "APPKEY", 2},
    {"password encoding", &P::DecodePasswordEncoding, "base64", 1},
    {"password encoding", &P::DecodePasswordEncoding, "", 0},
    {"password encoding", &P::DecodePasswordEncoding, "rot13", -1},
};

// Integers as the reader takes them: decimal as strtol reads it, clamped.
const struct {
  // Leading blanks and a sign are accepted, and reading stops at the first character that is not a
  // decimal digit. So "12abc" gives 12, "0x10" gives 0 because it stops at the x, and a text
  // without leading digits gives 0.
  const char* text;
  // Values outside the int range stick to the nearer limit instead of wrapping: 2147483648 is one
  // above INT_MAX and gives INT_MAX. The long negative row does not fit a 64-bit long either, so
  // it also covers overflow inside the conversion itself.
  int expected;
} kIntegers[] = {
    {"42", 42},
    {"  42", 42},
    {"+7", 7},
    {"-5", -5},
    {"12abc", 12},
    {"0x10", 0},
    {"abc", 0},
    {"", 0},
    {"2147483647", INT_MAX},
    {"2147483648", INT_MAX},
    {"-99999999999999999999999", INT_MIN},
};

TEST(ConfigurationValueForms, WordTablesAndIntegers) {
  const CConfigurationParser parser;
  // EXPECT rather than ASSERT lets the loop run on after a mismatch, so one run reports all the
  // wrong rows.
  for (const WordCase& c : kWords)
    EXPECT_EQ(c.expected, (parser.*c.decode)(wxString::FromUTF8(c.text)))
        << c.table << ": \"" << c.text << "\"";
  for (const auto& c : kIntegers)
    EXPECT_EQ(c.expected, ParseDecimalInt(wxString::FromUTF8(c.text))) << "integer: \"" << c.text << "\"";
}

// The whole text has to match: blanks are not trimmed, so "true " is false, and neither "1" nor
// "yes" counts as true. An unreadable value therefore turns a setting off rather than raising an
// error.
TEST(ConfigurationValueForms, OnlyTrueInAnyCaseIsTrue) {
  const CConfigurationParser parser;
  for (const char* yes : {"true", "TRUE", "tRuE"}) EXPECT_TRUE(parser.DecodeBool(yes)) << yes;
  for (const char* no : {"1", "yes", "true ", " true", "", "false"})
    EXPECT_FALSE(parser.DecodeBool(no)) << no;
}

// Stored passwords are decoded by the "type" attribute of their own element.
class StoredPasswords : public ::testing::Test {
 protected:
  // The key file path is static state of the coder and outlives the fixture. Resetting it keeps a
  // later test in the same process from decoding with this test's key.
  void TearDown() override { CXMLPasswordCoder::SetKeyFilePath(wxString()); }

  // Reads `xml` and returns what the configuration holds afterwards.
  Snapshot Read(const std::string& xml) {
    // Repeated calls within one test overwrite the same file, so each snapshot reflects just the
    // latest text.
    const std::string path = dir_.file("config.xml");
    toltest::WriteFile(path, xml);
    // The cast picks the constructor that copies from another configuration. With a null source it
    // gives a configuration that has loaded no file, so what the snapshot shows beyond the
    // defaults comes from the read below.
    CConfiguration target(static_cast<const CConfiguration*>(nullptr));
    CConfigurationParser parser;
    wxString message;
    // ASSERT_TRUE cannot be used here because it needs a function returning void. After a failed
    // read the snapshot is still returned and the caller's own checks run.
    EXPECT_TRUE(ReadWith(parser, path, &target, message));
    return TakeSnapshot(target);
  }

  toltest::TempDir dir_{"cfgpw"};
};

// Both coded texts decode only with the fixture's key file, so replacing that key means coding
// them again. Their opening characters are also searched for in the log further down and have to
// be changed together with them.
const char kP12Coded[] = "AdSkBoVI2nQQoj3LnkSXh3EIapPBzHnby7WlZ6pOvFaLzoE=";        // "p12-pw", fixture key
const char kProxyCoded[] = "AdNKaJuXrT/Hkb+HN0xoQR8cfOPeR8d5kfINiXmSd0kScCWXSQ==";  // "proxy-pw"

// Only the PKCS#12 coding varies; the proxy password stays "appkey". The root says "none", so a
// reader that followed the root would hand back the coded texts unchanged.
std::string AppkeyFile(const char* p12Type = "appkey") {
  return std::string("<configuration passwordencoding=\"none\"><proxy><password type=\"appkey\">") +
         kProxyCoded + "</password></proxy><pkcs12settings><password type=\"" + p12Type + "\">" + kP12Coded +
         "</password></pkcs12settings></configuration>";
}

TEST_F(StoredPasswords, EachElementByItsOwnType) {
  CXMLPasswordCoder::SetKeyFilePath(
      wxString::FromUTF8((toltest::TestDataDir() + "/config/reader/fixture.key").c_str()));
  // The root's encoding plays no part in reading.
  Snapshot s = Read(AppkeyFile());
  // Two passwords coded with the same key land in their own fields, which shows that the elements
  // are not mixed up.
  EXPECT_EQ("proxy-pw", s["proxy.password"]);
  EXPECT_EQ("p12-pw", s["pkcs12.password"]);
  EXPECT_EQ("0", s["passwordencoding"]);

  // One document mixes three cases: no type attribute, which is taken as clear text, "BASE64" in
  // capitals, and an explicit "none". None of them needs the key file.
  s = Read(
      "<configuration><core><logging><emailsettings><passwd>plain</passwd></emailsettings>"
      "<logger><passwd type=\"BASE64\">c2VjcmV0</passwd></logger></logging></core>"
      "<pkcs12settings><password type=\"none\">as is</password></pkcs12settings></configuration>");
  EXPECT_EQ("secret", s["logdsn.password"]);
  EXPECT_EQ("plain", s["email.passwd"]);
  EXPECT_EQ("as is", s["pkcs12.password"]);
}

// A password that cannot be decoded does not fail the whole read: Read still expects success, the
// field is left empty and the log carries a warning.
TEST_F(StoredPasswords, UndecodableGivesEmptyWithWarningWithoutTheValue) {
  const std::string otherKey = dir_.file("other.key");
  toltest::WriteFile(otherKey, "TOLLOMAR-APPKEY-1 q6oWfqVLxk7f3Fd5uHjL0ve4oQjcGJ3X8yVQ4h0nX2Y=\n");
  const struct {
    const char* what;
    std::string keyFile;
    const char* p12Type;
  } cases[] = {
      {"wrong key", otherKey, "appkey"},
      {"no key file", dir_.file("missing.key"), "appkey"},
      {"unknown coding", otherKey, "rot13"},
  };
  for (const auto& c : cases) {
    CXMLPasswordCoder::SetKeyFilePath(wxString::FromUTF8(c.keyFile.c_str()));
    // Created anew for each case, so a warning from one case cannot satisfy the next.
    toltest::LogCapture log;
    Snapshot s = Read(AppkeyFile(c.p12Type));
    EXPECT_EQ("", s["pkcs12.password"]) << c.what;
    bool warned = false;
    // Entries of all levels are searched, for the clear password as well as for the start of both
    // coded texts. A single WARN entry is enough to count as warned.
    for (const auto& e : log.entries()) {
      warned = warned || e.level == "WARN";
      EXPECT_EQ(std::string::npos, e.message.find("p12-pw")) << c.what;
      EXPECT_EQ(std::string::npos, e.message.find("AdSkBoVI2nQQ")) << c.what;
      EXPECT_EQ(std::string::npos, e.message.find("AdNKaJuXrT")) << c.what;
    }
    EXPECT_TRUE(warned) << c.what << "\n" << log.all();
    EXPECT_FALSE(toltest::PathExists(dir_.file("missing.key"))) << "reading never creates a key";
  }
}

}  // namespace
