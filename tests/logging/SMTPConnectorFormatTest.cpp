/*
 * Checks the text side of the mail client without a network: reading server replies, and building
 * header values, body, date and the finished message. The static functions are called directly
 * with small tables of input and expected output. The last test then puts the pieces together
 * through FormatMessage. Encoded headers are decoded again and compared with the source text, so
 * the tests fix the limits and the content but not where the words are split.
 */
#include <gtest/gtest.h>
#include <stdlib.h>
#include <time.h>

#include <regex>
#include <string>

#include "logging/EMailMessage.h"
#include "logging/SMTPConnector.h"
#include "ostrelapi/core/Base64Coder.h"

namespace smtpconnectorformattest {

namespace {

std::string Utf8(const wxString& s) { return std::string(s.utf8_str()); }

// Joins the decoded texts of the encoded words of a header value.
std::string DecodeWords(const std::string& value) {
  // Only the encoded words are collected. The line breaks and spaces between them belong to the
  // folding, not to the text, and are dropped.
  static const std::regex word("=\\?UTF-8\\?B\\?([A-Za-z0-9+/=]*)\\?=");
  std::string out;
  for (std::sregex_iterator it(value.begin(), value.end(), word), end; it != end; ++it) {
    std::string bytes;
    // A failed expectation marks the running test as failed but lets the decoding go on with the
    // next word.
    EXPECT_TRUE(ostrelapi::core::Base64Coder::Decode((*it)[1].str(), bytes));
    out += bytes;
  }
  return out;
}

TEST(SMTPConnectorFormat, ReplyCode) {
  // A code needs three digits at the very start. "+25 x" has to give -1 although a plain number
  // conversion would accept the sign, and a multi-line reply yields the code of its lines, here
  // 250.
  const std::pair<const char*, int> cases[] = {
      {"250 OK\r\n", 250},
      {"250", 250},
      {"25", -1},
      {"", -1},
      {"abc def", -1},
      {"2a0 x", -1},
      {"+25 x", -1},
      {"334 VXNlcm5hbWU6\r\n", 334},
      {"250-first\r\n250 last\r\n", 250},
  };
  for (const auto& c : cases) EXPECT_EQ(c.second, SMTPConnector::DecodeResponse(c.first)) << c.first;
}

TEST(SMTPConnectorFormat, Extensions) {
  // Keywords count in any letter case and only as whole words at the start of a line after the
  // first, so X-STARTTLS-LIKE offers nothing. The form "AUTH=LOGIN" is accepted like "AUTH LOGIN".
  struct {
    const char* reply;
    bool login;
    bool starttls;
  } cases[] = {
      {"250-mx\r\n250-AUTH PLAIN LOGIN\r\n250 8BITMIME\r\n", true, false},
      {"250-mx\r\n250-auth login plain\r\n250 STARTTLS\r\n", true, true},
      {"250-mx\r\n250-AUTH=LOGIN\r\n250 SIZE 1000\r\n", true, false},
      {"250-mx\r\n250-AUTH PLAIN\r\n250-starttls\r\n250 OK\r\n", false, true},
      {"250-mx\r\n250 X-STARTTLS-LIKE\r\n", false, false},
      {"250 mx STARTTLS\r\n", false, false},  // only a keyword line offers it
      {"", false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.login, SMTPConnector::IsLoginSupportedByServer(c.reply)) << c.reply;
    EXPECT_EQ(c.starttls, SMTPConnector::IsStartTlsSupportedByServer(c.reply)) << c.reply;
  }
}

// The name is the first word after the code, whether a space or a hyphen follows the code. A bare
// "220" falls back to LOCALHOST.
TEST(SMTPConnectorFormat, RemoteName) {
  EXPECT_EQ("LOCALHOST", SMTPConnector::DecodeRemoteName("220\r\n"));
  EXPECT_EQ("mx.example.org", SMTPConnector::DecodeRemoteName("220 mx.example.org ESMTP\r\n"));
  EXPECT_EQ("mx", SMTPConnector::DecodeRemoteName("220-mx\r\n220 ready\r\n"));
}

TEST(SMTPConnectorFormat, Body) {
  // A lone CR or LF becomes CRLF, and a dot that starts a line is doubled, because a line with a
  // single dot would end the mail. Thus "x\n.\nsmuggled" stays one body. A dot further along the
  // line, even just after a space, is left alone.
  struct {
    const char* in;
    const char* out;
  } cases[] = {
      {"Event: x\nFile: \nMessage: y\n", "Event: x\r\nFile: \r\nMessage: y\r\n"},
      {"a\r\nb\rc", "a\r\nb\r\nc"},
      {".\n..x\n.", "..\r\n...x\r\n.."},
      {"x\n.\nsmuggled", "x\r\n..\r\nsmuggled"},
      {"a.b\n .x", "a.b\r\n .x"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(c.out, Utf8(SMTPConnector::FormatBody(c.in))) << c.in;
}

TEST(SMTPConnectorFormat, HeaderValues) {
  // ASCII stays readable, control characters cannot start a header.
  EXPECT_EQ("TOL: Document signed", Utf8(SMTPConnector::EncodeHeaderText("TOL: Document signed", 9)));
  // CR and LF each turn into one space, which explains the two spaces in the result.
  EXPECT_EQ("a  Bcc: x@evil", Utf8(SMTPConnector::EncodeHeaderText("a\r\nBcc: x@evil", 9)));
  EXPECT_EQ("\"\" <ops@example.org>", Utf8(SMTPConnector::FormatAddressHeader("", "ops@example.org")));
  // Quotes and backslashes inside the quoted name are escaped, so they cannot end it early.
  EXPECT_EQ("\"A \\\"B\\\" \\\\ C\" <a@b>", Utf8(SMTPConnector::FormatAddressHeader("A \"B\" \\ C", "a@b")));

  // Non-ASCII, "=?" and over-long text become encoded words of at most 75
  // characters on folded lines that decode to the flattened text.
  const wxString umlauts = wxString::FromUTF8(
      "Pr\xc3\xbc"
      "fung fehlgeschlagen: \xe2\x82\xac \xf0\x9f\x93\x84");
  const wxString cases[] = {umlauts, "looks =?like?= a word", wxString('x', 1200),
                            wxString::FromUTF8("\xc3\xa4\n\xc3\xb6")};
  for (const wxString& text : cases) {
    const std::string encoded = Utf8(SMTPConnector::EncodeHeaderText(text, 9));
    std::string expected = Utf8(text);
    // The encoder flattens a line feed to a space before encoding, so the expected text gets the
    // same change.
    for (char& c : expected)
      if (c == '\n') c = ' ';
    EXPECT_EQ(expected, DecodeWords(encoded));
    // Walks through the value line by line; the last line has no CRLF and ends the loop.
    size_t start = 0;
    for (;;) {
      const size_t end = encoded.find("\r\n", start);
      const std::string line =
          encoded.substr(start, end == std::string::npos ? std::string::npos : end - start);
      // One folding space plus an encoded word of at most 75 characters makes 76.
      EXPECT_LE(line.size(), 76u) << line;
      for (char c : line) EXPECT_TRUE(c >= 0x20 && c < 0x7f) << line;
      if (end == std::string::npos) break;
      EXPECT_EQ(' ', encoded[end + 2]);  // folded, not a new header
      start = end + 2;
    }
  }
  const std::string name = Utf8(SMTPConnector::FormatAddressHeader(umlauts, "a@b"));
  EXPECT_EQ(Utf8(umlauts), DecodeWords(name));
  // The address itself stays readable after the encoded name.
  EXPECT_NE(std::string::npos, name.find(" <a@b>"));
}

TEST(SMTPConnectorFormat, Addresses) {
  EXPECT_TRUE(SMTPConnector::IsValidAddress("ops@example.org"));
  EXPECT_TRUE(SMTPConnector::IsValidAddress(""));  // null sender
  // Line breaks, spaces, angle brackets and the DEL character would each break the command line
  // the address is put in.
  for (const char* bad : {"a@b>\r\nRCPT TO:<x@evil", "a b@c", "<a@b>", "a@b\n", "a\x7f@b"})
    EXPECT_FALSE(SMTPConnector::IsValidAddress(bad)) << bad;
}

TEST(SMTPConnectorFormat, DateInEnglishWithZone) {
  const char* saved = getenv("TZ");
  // Copied at once, since setenv may invalidate the pointer that getenv returned.
  const std::string savedTz = saved ? saved : "";
  setenv("TZ", "CET-1CEST,M3.5.0,M10.5.0/3", 1);
  tzset();
  // The time is 13:07:09 UTC, one hour earlier than the winter time shown. The next case falls in
  // summer time and is two hours ahead.
  EXPECT_EQ("Tue, 05 Mar 2024 14:07:09 +0100", Utf8(SMTPConnector::FormatDate(1709644029)));
  EXPECT_EQ("Mon, 01 Jul 2024 02:00:00 +0200", Utf8(SMTPConnector::FormatDate(1719792000)));
  // In this notation a plus sign means west of Greenwich, so the header shows -0330: 00:30 UTC on
  // 1 January becomes 21:00 on 31 December.
  setenv("TZ", "UTC+03:30", 1);
  tzset();
  EXPECT_EQ("Sun, 31 Dec 2023 21:00:00 -0330", Utf8(SMTPConnector::FormatDate(1704069000)));
  if (saved)
    setenv("TZ", savedTz.c_str(), 1);
  else
    unsetenv("TZ");
  tzset();
}

TEST(SMTPConnectorFormat, WholeMessage) {
  SMTPConnectorSettings account;
  account.senderMail = "tollomar@example.org";
  account.senderName = "Signing service";
  SMTPConnector connector(account);
  EMailMessage message;
  message.SetRecipientMail("ops@example.org");
  message.SetSubject("TOL: done");
  message.SetMessage("Event: x\n.hidden\n");
  const std::string text = Utf8(connector.FormatMessage(&message, 1709644029));
  // The time is matched by shape only, because it depends on the zone of the machine. At the end
  // come the doubled dot of the hidden line, the empty line the formatter adds after the body, and
  // the single dot that closes the mail.
  const std::regex shape(
      "To: \"\" <ops@example.org>\r\n"
      "From: \"Signing service\" <tollomar@example.org>\r\n"
      "Date: [A-Z][a-z]{2}, [0-9]{2} [A-Z][a-z]{2} 2024 [0-9]{2}:[0-9]{2}:[0-9]{2} [-+][0-9]{4}\r\n"
      "Subject: TOL: done\r\n"
      "MIME-Version: 1.0\r\n"
      "Content-Type: text/plain; charset=UTF-8\r\n"
      "Content-Transfer-Encoding: 8bit\r\n"
      "\r\n"
      "Event: x\r\n\\.\\.hidden\r\n\r\n\\.\r\n");
  EXPECT_TRUE(std::regex_match(text, shape)) << text;
}

}  // namespace

}  // namespace smtpconnectorformattest
