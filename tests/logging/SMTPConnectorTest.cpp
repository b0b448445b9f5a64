/*
 * Runs the mail client against a scripted server on the local machine and checks both ends: what
 * SendEmail and GetResult report, and what the server recorded. A test sets the server's options,
 * starts the sink, derives the account from its port, sends one standard message and stops the
 * sink before reading its lines and mails. The fixture shares one temporary folder and one
 * certificate among the tests. Covered are delivery with and without logon, refusals and broken
 * connections at each step of the dialogue, and STARTTLS.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "logging/EMailMessage.h"
#include "logging/SMTPConnector.h"
#include "ostrelapi/core/Base64Coder.h"
#include "support/ClosedPort.h"
#include "support/SmtpSink.h"
#include "support/TestSupport.h"

namespace smtpconnectortest {

namespace {

using toltest::SmtpSink;

const char* const kUser = "svc-mailer";
const char* const kPassword = "S3cr%t-pw!";

std::string Utf8(const wxString& s) { return std::string(s.utf8_str()); }

// Compares only the beginning of each recorded line, so "MAIL" finds the command whatever its
// arguments are.
bool HasLine(const SmtpSink& sink, const std::string& prefix) {
  for (const std::string& line : sink.lines())
    if (line.compare(0, prefix.size(), prefix) == 0) return true;
  return false;
}

// Gives the position of the first line equal to the given one, or the number of lines if there is
// none. The list is held in a local variable so that both iterators belong to the same vector.
size_t LineIndex(const SmtpSink& sink, const std::string& line) {
  const std::vector<std::string> lines = sink.lines();
  return static_cast<size_t>(std::find(lines.begin(), lines.end(), line) - lines.begin());
}

// The body of a received mail with the dot-stuffing undone.
std::string Body(const SmtpSink::Mail& mail) {
  // The body begins after the first empty line, four characters past its start; a mail without one
  // has an empty body.
  const size_t start = mail.data.find("\r\n\r\n");
  std::string body = start == std::string::npos ? std::string() : mail.data.substr(start + 4);
  std::string out;
  bool lineStart = true;
  for (size_t i = 0; i < body.size(); ++i) {
    // Drops just one dot per line: "...two" becomes "..two", because lineStart is already false
    // when the second dot is looked at.
    if (lineStart && body[i] == '.') {
      lineStart = false;
      continue;
    }
    out += body[i];
    lineStart = body[i] == '\n';
  }
  return out;
}

// Returns the value of a header, with its folded lines still in it, or an empty string if it is
// missing. The first header has no CRLF before it and is therefore compared separately. If the
// name is not found, at + 2 wraps round to 1, and the check for npos on the following line catches
// that.
std::string Header(const SmtpSink::Mail& mail, const std::string& name) {
  const size_t at = mail.data.find("\r\n" + name + ": ");
  const size_t start = mail.data.compare(0, name.size() + 2, name + ": ") == 0 ? 0 : at + 2;
  if (start != 0 && at == std::string::npos) return std::string();
  // A line that begins with a space continues the value, so the search moves on to the next line
  // end.
  size_t end = mail.data.find("\r\n", start);
  while (end != std::string::npos && mail.data[end + 2] == ' ') end = mail.data.find("\r\n", end + 2);
  return mail.data.substr(start + name.size() + 2, end - start - name.size() - 2);
}

// The certificate is made once for the whole suite, which is why the folder and the file names are
// static.
class SMTPConnectorTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new toltest::TempDir("smtp");
    // The outcome is kept instead of asserted, so the tests without TLS still run when no
    // certificate can be made; those with TLS assert certOk_ themselves.
    certOk_ = SmtpSink::MakeCertificate(dir_->path(), &cert_, &key_);
  }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }

  // An account for plain delivery to the given sink. Logon adds the credentials to a copy of it.
  static SMTPConnectorSettings Account(const SmtpSink& sink) {
    SMTPConnectorSettings account;
    account.server = "127.0.0.1";
    account.port = sink.port();
    account.senderMail = "tollomar@example.org";
    account.senderName = "Signing service";
    account.timeoutMs = 5000;
    return account;
  }
  static SMTPConnectorSettings Logon(SMTPConnectorSettings account, const char* password = kPassword) {
    account.authentication = true;
    account.user = kUser;
    account.password = password;
    return account;
  }
  // Given a certificate and key, the sink offers STARTTLS.
  static SmtpSink::Options WithTls(SmtpSink::Options options) {
    options.certFile = cert_;
    options.keyFile = key_;
    return options;
  }
  // The caller owns the message. Its text holds what is easily damaged on the way: non-ASCII
  // letters, lines that begin with one or two dots, and a percent sign.
  static EMailMessage* NewMessage() {
    EMailMessage* message = new EMailMessage();
    message->SetRecipientMail("ops@example.org");
    message->SetSubject(
        wxString::FromUTF8("TOL: Pr\xc3\xbc"
                           "fung \xe2\x9c\x93 abgeschlossen"));
    message->SetMessage(
        wxString::FromUTF8("Event: 05.03.2024 14:07:09 [ERROR] [Signature]\n.hidden line\n..two dots\n"
                           "File: /in/\xc3\xa4.pdf\nMessage: 100% failed\n"));
    return message;
  }
  // Sends one message; the result of SendEmail.
  static bool Send(const SMTPConnectorSettings& account, int* code = nullptr) {
    std::unique_ptr<EMailMessage> message(NewMessage());
    SMTPConnector connector(account);
    const bool ok = connector.SendEmail(message.get());
    // The code belongs to this connector, so it is read before the connector goes out of scope.
    if (code != nullptr) *code = connector.GetResult();
    return ok;
  }

  static toltest::TempDir* dir_;
  static bool certOk_;
  static std::string cert_;
  static std::string key_;
};

toltest::TempDir* SMTPConnectorTest::dir_ = nullptr;
bool SMTPConnectorTest::certOk_ = false;
std::string SMTPConnectorTest::cert_;
std::string SMTPConnectorTest::key_;

TEST_F(SMTPConnectorTest, MailArrivesIntactWithAndWithoutLogon) {
  for (bool logon : {false, true}) {
    SmtpSink::Options options;
    if (logon) {
      // With a user set, the sink demands a logon before it takes a mail.
      options.user = kUser;
      options.password = kPassword;
    }
    SmtpSink sink(options);
    SMTPConnectorSettings account = Account(sink);
    if (logon) account = Logon(account);
    int code = 0;
    ASSERT_TRUE(Send(account, &code)) << logon;
    EXPECT_EQ(SMTPConnector::RESULT_OK, code);
    sink.Stop();

    const std::vector<SmtpSink::Mail> mails = sink.mails();
    // Asserted, since the next line takes the first element.
    ASSERT_EQ(1u, mails.size());
    const SmtpSink::Mail& mail = mails[0];
    EXPECT_EQ("tollomar@example.org", mail.from);
    EXPECT_EQ("ops@example.org", mail.to);
    EXPECT_EQ(logon ? kUser : "", mail.user);
    EXPECT_FALSE(mail.tls);
    EXPECT_EQ("\"\" <ops@example.org>", Header(mail, "To"));
    EXPECT_EQ("\"Signing service\" <tollomar@example.org>", Header(mail, "From"));
    const std::string subject = Header(mail, "Subject");
    // The subject has non-ASCII letters, so it has to arrive as encoded words from its first
    // character on.
    EXPECT_EQ(0u, subject.find("=?UTF-8?B?")) << subject;
    // The empty line at the end comes from the formatter, which adds a CRLF before the closing
    // dot.
    EXPECT_EQ(
        "Event: 05.03.2024 14:07:09 [ERROR] [Signature]\r\n.hidden line\r\n..two dots\r\n"
        "File: /in/\xc3\xa4.pdf\r\nMessage: 100% failed\r\n\r\n",
        Body(mail));
    // The raw data still shows the doubled dots, so Body did have something to undo.
    EXPECT_NE(std::string::npos, mail.data.find("\r\n..hidden line\r\n...two dots\r\n"));
    EXPECT_EQ("EHLO localhost", sink.lines().front());
    EXPECT_EQ("QUIT", sink.lines().back());
  }
}

TEST_F(SMTPConnectorTest, CredentialsNeverReachTheLog) {
  // AUTH LOGIN sends user and password in Base64, so the encoded forms would give them away just
  // as well as the plain ones.
  const std::string secrets[] = {kUser, kPassword, Utf8(ostrelapi::core::Base64Coder::encodeBase64(kUser)),
                                 Utf8(ostrelapi::core::Base64Coder::encodeBase64(kPassword))};
  // Both outcomes are tried, because a refused logon takes another path through the client and its
  // log messages.
  for (const char* password : {kPassword, "wrong"}) {
    SmtpSink::Options options;
    options.user = kUser;
    options.password = kPassword;
    SmtpSink sink(options);
    toltest::LogCapture capture;
    Send(Logon(Account(sink), password));
    // Without this check an empty log would pass the search for secrets below.
    EXPECT_TRUE(capture.contains("SMTP-Client: EHLO localhost", "DEBUG"));  // the trace is on
    const std::string log = capture.all();
    for (const std::string& secret : secrets) EXPECT_EQ(std::string::npos, log.find(secret)) << secret;
  }
}

// Each failure point of the dialogue, driven by the scripted server.
TEST_F(SMTPConnectorTest, DialogueFailurePoints) {
  using Reply = SmtpSink::Reply;
  // Makes a reply that is sent in pieces with a pause between them, so that the client has to put
  // a line together from several reads.
  const auto say = [](std::vector<std::string> chunks, int pauseMs = 0) {
    Reply r;
    r.chunks = std::move(chunks);
    r.pauseMs = pauseMs;
    return r;
  };
  Reply silent;
  silent.silent = true;
  Reply hangUp;
  hangUp.close = true;
  // Sends its text and then closes the connection, which leaves a reply unfinished.
  const auto brokenOff = [](std::string text) {
    Reply r;
    r.chunks = {std::move(text)};
    r.close = true;
    return r;
  };

  // One run of the dialogue: the script replaces the sink's normal reply at the named steps. Ok is
  // the expected result of SendEmail and code that of GetResult. An empty neverSent turns that
  // check off.
  struct Case {
    const char* name;
    std::map<std::string, Reply> script;
    bool logon;
    bool ok;
    int code;
    const char* neverSent;  // a line prefix the client must not send
    int timeoutMs;
  };
  // A first line of 70000 characters makes the greeting longer than the client is willing to
  // collect.
  const std::string huge = "220-" + std::string(70000, 'x') + "\r\n220 ready\r\n";
  // Code 1 comes with success and also with several refusals, so ok is checked on its own. RCPT
  // 550 has its own code 4, while 553 leaves 1. "250-first line" announces more lines, so closing
  // after it gives 20 and not an accepted recipient. Once the message is accepted, a refused or
  // broken QUIT no longer changes the result.
  const Case cases[] = {
      {"greeting refused", {{"GREETING", say({"554 no service\r\n"})}}, false, false, 2, "EHLO", 5000},
      {"no greeting", {{"GREETING", silent}}, false, false, 10, "EHLO", 300},
      {"closed before greeting", {{"GREETING", hangUp}}, false, false, 10, "EHLO", 5000},
      {"greeting too long", {{"GREETING", say({huge})}}, false, false, 10, "EHLO", 5000},
      {"EHLO refused", {{"EHLO", say({"421 busy\r\n"})}}, true, false, 1, "MAIL", 5000},
      {"AUTH LOGIN refused", {{"AUTH", say({"504 5.5.4 no\r\n"})}}, true, false, 1, "MAIL", 5000},
      {"MAIL refused", {{"MAIL", say({"451 later\r\n"})}}, false, false, 1, "RCPT", 5000},
      {"RCPT 550", {{"RCPT", say({"550-no such\r\n550 user\r\n"})}}, false, false, 4, "DATA", 5000},
      {"RCPT 553", {{"RCPT", say({"553 not allowed\r\n"})}}, false, false, 1, "DATA", 5000},
      {"RCPT closed", {{"RCPT", hangUp}}, false, false, 1, "DATA", 5000},
      {"RCPT reply broken off", {{"RCPT", brokenOff("250-first line\r\n")}}, false, false, 20, "DATA", 5000},
      {"DATA refused", {{"DATA", say({"554 no\r\n"})}}, false, false, 1, "To:", 5000},
      {"message refused", {{"MESSAGE", say({"554 rejected\r\n"})}}, false, false, 1, "QUIT", 5000},
      {"message never answered", {{"MESSAGE", silent}}, false, false, 22, "QUIT", 300},
      {"QUIT refused", {{"QUIT", say({"500 what\r\n"})}}, false, true, 1, "", 5000},
      {"QUIT closed", {{"QUIT", hangUp}}, false, true, 1, "", 5000},
      {"split and multi-line replies",
       {{"GREETING", say({"22", "0-sink\r\n220", " ready\r\n"}, 60)},
        {"EHLO", say({"250-sink\r\n250-AUTH LO", "GIN PLAIN\r\n", "250 OK\r\n"}, 60)},
        {"PASS", say({"235 ", "ok\r\n"}, 60)}},
       true,
       true,
       1,
       "",
       5000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SmtpSink::Options options;
    options.script = c.script;
    if (c.logon) {
      options.user = kUser;
      options.password = kPassword;
    }
    SmtpSink sink(options);
    SMTPConnectorSettings account = Account(sink);
    if (c.logon) account = Logon(account);
    // The silent cases wait for this time to run out, so they use 300 ms and not the usual 5000.
    account.timeoutMs = c.timeoutMs;
    // Starts at a value no case expects, so a code that was never set is noticed.
    int code = -1;
    EXPECT_EQ(c.ok, Send(account, &code));
    EXPECT_EQ(c.code, code);
    sink.Stop();
    // A mail counts as received exactly when the client reports success, so neither side may
    // believe something else.
    EXPECT_EQ(c.ok ? 1u : 0u, sink.mails().size());
    if (*c.neverSent != '\0') {
      EXPECT_FALSE(HasLine(sink, c.neverSent));
    }
  }
}

TEST_F(SMTPConnectorTest, LogonProblems) {
  // In the first case the client must give up before it sends AUTH, in the second before MAIL. In
  // the third it does send MAIL, and the refusal keeps it from going on to RCPT; the code is then
  // RESULT_OK although SendEmail returns false.
  struct {
    const char* name;
    bool offerLogin;
    bool logon;
    const char* password;
    int code;
    const char* neverSent;
  } cases[] = {
      {"AUTH LOGIN not offered", false, true, kPassword, SMTPConnector::RESULT_NO_AUTH_LOGIN, "AUTH"},
      {"wrong password", true, true, "wrong", SMTPConnector::RESULT_AUTH_FAILED, "MAIL"},
      // Without the logon flag the server's refusal of MAIL ends it.
      {"logon required but not configured", true, false, kPassword, SMTPConnector::RESULT_OK, "RCPT"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SmtpSink::Options options;
    options.offerAuthLogin = c.offerLogin;
    options.user = kUser;
    options.password = kPassword;
    SmtpSink sink(options);
    SMTPConnectorSettings account = Account(sink);
    if (c.logon) account = Logon(account, c.password);
    int code = -1;
    EXPECT_FALSE(Send(account, &code));
    EXPECT_EQ(c.code, code);
    sink.Stop();
    EXPECT_TRUE(sink.mails().empty());
    EXPECT_FALSE(HasLine(sink, c.neverSent));
  }
}

TEST_F(SMTPConnectorTest, OldServerGetsHelo) {
  SmtpSink::Options options;
  // The sink turns EHLO down, and the client has to try again with HELO.
  options.ehlo = false;
  SmtpSink sink(options);
  EXPECT_TRUE(Send(Account(sink)));
  sink.Stop();
  EXPECT_EQ(1u, sink.mails().size());
  EXPECT_TRUE(HasLine(sink, "HELO localhost"));
}

TEST_F(SMTPConnectorTest, NoServerOrUnsafeAddress) {
  SMTPConnectorSettings account;
  account.server = "127.0.0.1";
  // Nothing listens on this port, so the connection itself fails.
  toltest::ClosedPort nobody;
  account.port = nobody.port();
  account.timeoutMs = 2000;
  int code = 0;
  EXPECT_FALSE(Send(account, &code));
  EXPECT_EQ(SMTPConnector::RESULT_CONNECT_FAILED, code);

  // The account still points to the closed port, yet the code is RESULT_NONE: a null message is
  // turned away before any attempt to connect.
  SMTPConnector nothing(account);
  EXPECT_FALSE(nothing.SendEmail(nullptr));
  EXPECT_EQ(SMTPConnector::RESULT_NONE, nothing.GetResult());

  SmtpSink sink(SmtpSink::Options{});
  // Put into a command unchecked, the first address would add a second RCPT line of its own.
  for (const char* recipient : {"ops@example.org>\r\nRCPT TO:<x@evil.org", "a b@example.org"}) {
    std::unique_ptr<EMailMessage> message(NewMessage());
    message->SetRecipientMail(recipient);
    SMTPConnector connector(Account(sink));
    EXPECT_FALSE(connector.SendEmail(message.get()));
    EXPECT_EQ(SMTPConnector::RESULT_INVALID_ADDRESS, connector.GetResult());
  }
  sink.Stop();
  // No connection at all shows that the address is checked before the client contacts the server.
  EXPECT_EQ(0, sink.connections());
}

TEST_F(SMTPConnectorTest, StartTlsWhenOffered) {
  ASSERT_TRUE(certOk_);
  // With verification on, the connection stands or falls with the CA: the test's own file makes it
  // succeed, and without that file the issuer is unknown. With verification off, the same
  // certificate is accepted.
  struct {
    const char* name;
    bool verify;
    bool useTestCa;
    bool logon;
    bool ok;
    int code;
  } cases[] = {
      {"verified against the given CA, with logon", true, true, true, true, SMTPConnector::RESULT_OK},
      {"verified against the given CA", true, true, false, true, SMTPConnector::RESULT_OK},
      {"not verified", false, false, true, true, SMTPConnector::RESULT_OK},
      {"unknown issuer refused", true, false, true, false, SMTPConnector::RESULT_TLS_FAILED},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SmtpSink::Options options = WithTls(SmtpSink::Options{});
    // An empty user lets the sink take mail without a logon.
    options.user = c.logon ? kUser : "";
    options.password = kPassword;
    SmtpSink sink(options);
    SMTPConnectorSettings account = Account(sink);
    if (c.logon) account = Logon(account);
    account.verifyServerCertificate = c.verify;
    // The sink's certificate serves as its own CA file.
    if (c.useTestCa) account.caFile = cert_;
    int code = -1;
    EXPECT_EQ(c.ok, Send(account, &code));
    EXPECT_EQ(c.code, code);
    sink.Stop();
    const std::vector<SmtpSink::Mail> mails = sink.mails();
    // The count is asserted because the successful cases read the first mail.
    ASSERT_EQ(c.ok ? 1u : 0u, mails.size());
    // Nothing but EHLO and STARTTLS goes out before TLS stands; EHLO again after.
    EXPECT_EQ(1u, LineIndex(sink, "STARTTLS"));
    if (c.ok) {
      EXPECT_TRUE(mails[0].tls);
      // Position 0 is the first EHLO, 1 is STARTTLS and 2 the EHLO repeated over TLS, since what
      // the server offered before encryption no longer counts.
      EXPECT_EQ("EHLO localhost", sink.lines().at(2));
    } else {
      // After a failed handshake only EHLO and STARTTLS have been sent, so neither credentials nor
      // addresses went out in plain text.
      EXPECT_EQ(2u, sink.lines().size());
    }
  }
}

TEST_F(SMTPConnectorTest, StartTlsRefusedIsNoFallback) {
  ASSERT_TRUE(certOk_);
  SmtpSink::Options options = WithTls(SmtpSink::Options{});
  SmtpSink::Reply refuse;
  refuse.chunks = {"454 4.7.0 TLS not available\r\n"};
  // The sink still offers STARTTLS in its EHLO reply but refuses the command itself.
  options.script["STARTTLS"] = refuse;
  SmtpSink sink(options);
  int code = -1;
  EXPECT_FALSE(Send(Account(sink), &code));
  EXPECT_EQ(SMTPConnector::RESULT_STARTTLS_REFUSED, code);
  sink.Stop();
  // The client has to stop here; going on with MAIL would send the message unencrypted.
  EXPECT_FALSE(HasLine(sink, "MAIL"));
}

// A server that goes away while the message is being written must not take
// the process with it (SIGPIPE) on either transport.
TEST_F(SMTPConnectorTest, ServerGoneDuringMessage) {
  ASSERT_TRUE(certOk_);
  for (bool tls : {false, true}) {
    SCOPED_TRACE(tls ? "TLS" : "plain");
    SmtpSink::Options options = tls ? WithTls(SmtpSink::Options{}) : SmtpSink::Options{};
    SmtpSink::Reply goAway;
    // The sink agrees to take the message and then closes, so the client is writing when the
    // connection ends.
    goAway.chunks = {"354 go ahead\r\n"};
    goAway.close = true;
    options.script["DATA"] = goAway;
    SmtpSink sink(options);
    SMTPConnectorSettings account = Account(sink);
    // The certificate is not what this test is about, so the TLS run does without verification.
    account.verifyServerCertificate = false;
    std::unique_ptr<EMailMessage> message(NewMessage());
    std::string big;
    // About 1.6 MB of text, so that the client is likely still writing after the close instead of
    // handing everything to the socket buffers at once.
    for (int i = 0; i < 40000; ++i) big += "line of a long event text, number " + std::to_string(i) + "\n";
    message->SetMessage(big);
    SMTPConnector connector(account);
    EXPECT_FALSE(connector.SendEmail(message.get()));
    const int code = connector.GetResult();
    // Timing decides whether the client notices the loss while writing or when it reads the reply,
    // so either code is right.
    EXPECT_TRUE(code == SMTPConnector::RESULT_WRITE_ERROR || code == SMTPConnector::RESULT_READ_ERROR)
        << code;
  }
}

}  // namespace

}  // namespace smtpconnectortest
