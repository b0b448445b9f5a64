/*
 * Checks the text helpers behind the log targets: escaping of control characters, conversion to
 * UTF-8, the severity words of the file and mail loggers, and module names in two languages. Most
 * tests walk a table of inputs and expected strings. The module names depend on the global
 * CMsg::m_iLanguage, so their test uses a fixture that puts it back.
 */
#include <gtest/gtest.h>

#include "core/CMsg.h"
#include "logging/CEmailLogger.h"
#include "logging/CRollingFileLogger.h"
#include "logging/EMailMessage.h"
#include "logging/LogText.h"
#include "util/FileIdentity.h"

namespace {

using Tollomar::Logging::EscapeControls;
using Tollomar::Logging::EventModuleName;

// Builds the string from a char pointer, so it ends at the first NUL. A NUL that EscapeControls
// left in place would therefore shorten the result and fail the comparison.
std::string Utf8(const wxString& s) { return std::string(s.utf8_str()); }

// Inputs with an explicit length keep characters a plain literal could lose: "nul\0x" with 5
// includes the NUL and the x. Backslashes and percent signs pass unchanged. The \x65 is an e,
// which written plainly would extend the hex escape before it.
TEST(LogText, EscapeControls) {
  struct {
    wxString in;
    const char* out;
  } cases[] = {
      {"plain text 100%", "plain text 100%"},
      {"a\r\nFAKE: line", "a\\r\\nFAKE: line"},
      {"tab\there", "tab\\there"},
      {wxString("bell\x07", 5), "bell\\x07"},
      {wxString("nul\0x", 5), "nul\\x00x"},
      {wxString("esc\x1b[31m", 8), "esc\\x1b[31m"},
      {"del\x7f", "del\\x7f"},
      {wxString::FromUTF8("next\xc2\x85line"), "next\\u0085line"},
      {wxString::FromUTF8("Gr\xc3\xbc\xc3\x9f\x65 \\ %s %d"), "Gr\xc3\xbc\xc3\x9f\x65 \\ %s %d"},
      {"", ""},
      // A file name's bytes that are no UTF-8.
      {PathText("M\xfcller\xff.pdf"), "M\\xfcller\\xff.pdf"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.out, Utf8(EscapeControls(c.in))) << Utf8(c.in);
}

TEST(LogText, Utf8KeepsEveryCharacter) {
  // Both sides are given 5 bytes, so the comparison covers what follows the NUL.
  EXPECT_EQ(std::string("a\0b\xc3\xa4", 5), Tollomar::Logging::Utf8(wxString::FromUTF8("a\0b\xc3\xa4", 5)));
  EXPECT_EQ("a\\x00b\\n", Tollomar::Logging::EscapedUtf8(wxString("a\0b\n", 4)));
}

TEST(LogText, SeverityWordsOfFileAndMail) {
  // The two loggers differ only for severity 1; values outside 0 to 4 give UNKNOWN in both.
  const struct {
    int severity;
    const char* file;
    const char* mail;
  } cases[] = {
      {0, "SUCCESS", "SUCCESS"},  {1, "INFO", "INFORMATION"}, {2, "WARNING", "WARNING"},
      {3, "ERROR", "ERROR"},      {4, "FATAL", "FATAL"},      {5, "UNKNOWN", "UNKNOWN"},
      {-1, "UNKNOWN", "UNKNOWN"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.file, Utf8(CRollingFileLogger::SeverityWord(c.severity))) << c.severity;
    EXPECT_EQ(c.mail, Utf8(CEmailLogger::SeverityWord(c.severity))) << c.severity;
  }
}

class LogTextModules : public ::testing::Test {
 protected:
  // The language is shared by the whole process; TearDown restores it even when an assertion
  // fails, so later tests see the old value.
  void SetUp() override { saved_ = CMsg::m_iLanguage; }
  void TearDown() override { CMsg::m_iLanguage = saved_; }
  int saved_ = 1;
};

TEST_F(LogTextModules, NamesInBothLanguages) {
  struct {
    int module;
    const char* english;
    const char* german;
  } cases[] = {
      {1, "Signature", "Signatur"},
      {2, "Signature session", "Signatursitzung"},
      {3, "verification", "Verifikation"},
      {4, "Configuration", "Konfiguration"},
      {5, "Preprocessing", "Vorverarbeitung"},
      {6, "Postprocessing", "Nachverarbeitung"},
      {8, "Basis application", "Basisanwendung"},
      {10, "SOAP connector", "SOAP-Connector"},
      {11, "kofax module", "Kofax Textplus-Modul"},
      {14, "Remote connector", "Remote-Connector"},
      {15, "Timestamp", "Timestamp"},
      {16, "Timestamp", "Zeitstempelsitzung"},
      {17, "kcp module", "KCP-Modul"},
      {20, "XML capture-module", "XML Capture-Modul"},
  };
  // The language is switched between two calls for the same module, so a name kept from the first
  // call would fail the second.
  for (const auto& c : cases) {
    CMsg::m_iLanguage = 0;
    EXPECT_EQ(c.english, Utf8(EventModuleName(c.module))) << c.module;
    CMsg::m_iLanguage = 1;
    EXPECT_EQ(c.german, Utf8(EventModuleName(c.module))) << c.module;
  }
  // Gaps in the numbering and values beyond its ends; the language is still 1 from the loop.
  for (int module : {0, 7, 9, 12, 13, 18, 19, 21, -1}) EXPECT_EQ("UNKNOWN", Utf8(EventModuleName(module)));
}

TEST(EMailMessage, Constructors) {
  EMailMessage empty;
  EXPECT_TRUE(empty.GetRecipientName().empty());
  EXPECT_TRUE(empty.GetRecipientMail().empty());
  EXPECT_TRUE(empty.GetSubject().empty());
  EXPECT_TRUE(empty.GetMessage().empty());

  // The single address given serves as both recipient name and mail.
  EMailMessage filled("ops@example.org", "subject", "body");
  EXPECT_EQ("ops@example.org", filled.GetRecipientName());
  EXPECT_EQ("ops@example.org", filled.GetRecipientMail());
  EXPECT_EQ("subject", filled.GetSubject());
  EXPECT_EQ("body", filled.GetMessage());
}

}  // namespace
