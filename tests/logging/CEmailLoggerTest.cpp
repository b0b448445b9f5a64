/*
 * Checks the mails that the e-mail log target sends for events, using a local SMTP sink that keeps
 * what it received. A test points the account settings at the sink's port, loads them into a core,
 * initialises a target from that core and then looks for the mail by its subject. The first test
 * goes through a started core instead, and the body test formats text without any server. The rest
 * cover incomplete settings, the bounded queue of the writer, servers that refuse or stay silent,
 * and TLS. Where a mail may arrive late, the test waits for it with a time limit.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "LoggingTestSupport.h"
#include "config/entities/CEmailAccountDescriptor.h"
#include "core/CMsg.h"
#include "logging/CEmailLogger.h"
#include "logging/LogTargetWriter.h"
#include "support/LoopbackListener.h"
#include "support/SmtpSink.h"

namespace {

using logtest::CConfiguration;
using logtest::S;
using logtest::W;
using toltest::SmtpSink;

const char* const kRecipient = "ops@example.org";

// Fills in a complete account without a logon; tests that need a gap or a user change it
// afterwards.
void Account(CConfiguration& c, int port) {
  CEmailAccountDescriptor* account = c.GetEmailAccount();
  account->SetServer("127.0.0.1");
  account->SetServerPort(port);
  account->SetRecipient(kRecipient);
  // The configuration file keeps one address for reply-to and sender.
  account->SetReplyto("tollomar@example.org");
  account->SetSenderMail("tollomar@example.org");
  account->SetSenderName("Signing service");
}

// Takes the text between the first "Subject: ", which is 9 characters long, and the end of that
// line: "Subject: TEST1: hello\r\n" gives "TEST1: hello". Nothing is decoded or unfolded, so it
// suits short ASCII subjects. Without the header the result is empty.
std::string Subject(const SmtpSink::Mail& mail) {
  const size_t at = mail.data.find("Subject: ");
  return at == std::string::npos ? std::string()
                                 : mail.data.substr(at + 9, mail.data.find("\r\n", at) - at - 9);
}

// The headers end at the first empty line; the 4 skips its "\r\n\r\n".
std::string Body(const SmtpSink::Mail& mail) {
  const size_t at = mail.data.find("\r\n\r\n");
  return at == std::string::npos ? std::string() : mail.data.substr(at + 4);
}

// The first mail whose subject is `subject`, or null.
const SmtpSink::Mail* Find(const std::vector<SmtpSink::Mail>& mails, const std::string& subject) {
  // The result points into the caller's vector, which must outlive it. On a temporary list it may
  // only be compared with null.
  for (const SmtpSink::Mail& mail : mails)
    if (Subject(mail) == subject) return &mail;
  return nullptr;
}

double SecondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Sets an environment variable for the length of a scope, or removes it when the value is null,
// and puts the former state back at the end. The name is kept as a pointer, so it must outlive the
// object; the callers pass literals.
class EnvSetting {
 public:
  EnvSetting(const char* name, const char* value) : name_(name) {
    // Copied, because the setenv or unsetenv that follows may invalidate the pointer getenv
    // returned.
    if (const char* old = getenv(name)) old_.reset(new std::string(old));
    if (value != nullptr)
      setenv(name, value, 1);
    else
      unsetenv(name);
  }
  ~EnvSetting() {
    if (old_)
      setenv(name_, old_->c_str(), 1);
    else
      unsetenv(name_);
  }

 private:
  const char* name_;
  std::unique_ptr<std::string> old_;
};

TEST(EmailLogger, AlarmMailForAnErrorReachesTheServerThroughTheCore) {
  for (bool logon : {false, true}) {
    SCOPED_TRACE(logon ? "with logon" : "without logon");
    SmtpSink::Options options;
    if (logon) {
      options.user = "svc-mailer";
      options.password = "S3cr%t;pw";
    }
    SmtpSink sink(options);
    logtest::CoreHome home;
    // The log location set below, made before the core starts with it.
    mkdir(home.file("log").c_str(), 0750);
    home.Start([&](CConfiguration& c) {
      Account(c, sink.port());
      if (logon) {
        c.GetEmailAccount()->SetUser(W(options.user));
        c.GetEmailAccount()->SetPasswd(W(options.password));
      }
      // The configured log target is a rolling file; the alarm mail is expected in addition to it.
      c.SetLoggerTypeId(LOGGER_ROLLINGFILE);
      c.SetLogLocation(W(home.file("log")));
    });
    // Logged before the error, so a mail for it would have been due ahead of the one awaited
    // below; the last check of the loop finds none.
    home.core().LogEvent(1, 1, "", "below the threshold");
    home.core().LogEvent(3, 1, "/in/a.pdf", "Signing failed");
    ASSERT_TRUE(toltest::WaitFor([&] { return Find(sink.mails(), "TEST1: Signing failed") != nullptr; },
                                 std::chrono::seconds(60)));
    home.StopCore();

    // A copy that stays alive for the rest of the pass, since the mail found is a pointer into it.
    const std::vector<SmtpSink::Mail> mails = sink.mails();
    const SmtpSink::Mail* mail = Find(mails, "TEST1: Signing failed");
    EXPECT_EQ(kRecipient, mail->to);
    EXPECT_EQ("tollomar@example.org", mail->from);
    EXPECT_EQ(logon ? options.user : "", mail->user);
    // Sent lines end with "\r\n" where FormatBody gives "\n". The time of the event is not known
    // here, so only the text on both sides of it is compared.
    const std::string body = Body(*mail);
    EXPECT_EQ(0u, body.find("Event: ")) << body;
    EXPECT_NE(std::string::npos,
              body.find(" [ERROR] [Signature]\r\nFile: /in/a.pdf\r\nMessage: Signing failed\r\n"))
        << body;
    EXPECT_EQ(nullptr, Find(mails, "TEST1: below the threshold"));
  }
}

// A percent sign in a message is kept as text and not taken as a format. Line breaks in the file
// name or message come out as a visible \n or \r, so "one\r\nBcc: x" stays on the Message line.
// Severities 7 and -1 and modules 0 and 21 have no name and give UNKNOWN.
TEST(EmailLogger, BodyLines) {
  logtest::CoreHome home;  // restores the catalogue language
  // Fixes the language, as the module names expected below depend on it.
  CMsg::m_iLanguage = 0;
  // Built from local time because the body shows local time; the expected text then holds in any
  // time zone.
  const time_t when = logtest::LocalTime(2024, 3, 5, 14, 7, 9);
  const struct {
    int severity;
    int module;
    const char* file;
    const char* message;
    const char* body;
  } cases[] = {
      {0, 8, "", "The application was started.",
       "Event: 05.03.2024 14:07:09 [SUCCESS] [Basis application]\nFile: \nMessage: The application was "
       "started.\n"},
      {1, 3, "/in/a.pdf", "50% done %s",
       "Event: 05.03.2024 14:07:09 [INFORMATION] [verification]\nFile: /in/a.pdf\nMessage: 50% done %s\n"},
      {2, 16, "", "x", "Event: 05.03.2024 14:07:09 [WARNING] [Timestamp]\nFile: \nMessage: x\n"},
      {7, 0, "", "x", "Event: 05.03.2024 14:07:09 [UNKNOWN] [UNKNOWN]\nFile: \nMessage: x\n"},
      {-1, 21, "/in/a\nb.pdf", "one\r\nBcc: x",
       "Event: 05.03.2024 14:07:09 [UNKNOWN] [UNKNOWN]\nFile: /in/a\\nb.pdf\nMessage: one\\r\\nBcc: x\n"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(c.body, S(CEmailLogger::FormatBody(when, c.severity, c.module, W(c.file), W(c.message))));
  EXPECT_EQ("FATAL", S(CEmailLogger::SeverityWord(4)));
  CMsg::m_iLanguage = 1;
  // Module names follow the catalogue language; severity words do not.
  EXPECT_NE(std::string::npos,
            S(CEmailLogger::FormatBody(when, 3, 16, "", "x")).find(" [ERROR] [Zeitstempelsitzung]\n"));
}

// Leaves out one required field at a time and expects the target to be not ready and to make no
// connection. An empty instance name is no obstacle: the subject then begins with "TOL".
TEST(EmailLogger, ReadyOnlyWithServerRecipientAndReplyTo) {
  const struct {
    const char* instance;
    const char* emptied;  // the account field left empty, or null
    const char* subject;  // of the mail when ready
  } cases[] = {
      {"TEST1", nullptr, "TEST1: hello"}, {"", nullptr, "TOL: hello"},   {"TEST1", "server", nullptr},
      {"TEST1", "recipient", nullptr},    {"TEST1", "replyto", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.instance) + " " + (c.emptied ? c.emptied : "-"));
    SmtpSink sink(SmtpSink::Options{});
    logtest::CoreHome home(c.instance);
    home.Load([&](CConfiguration& config) {
      Account(config, sink.port());
      // The account is complete before one field is emptied, so that field alone decides the case.
      const std::string emptied = c.emptied ? c.emptied : "";
      if (emptied == "server") config.GetEmailAccount()->SetServer("");
      if (emptied == "recipient") config.GetEmailAccount()->SetRecipient("");
      if (emptied == "replyto") config.GetEmailAccount()->SetReplyto("");
    });
    std::unique_ptr<CEmailLogger> target(new CEmailLogger());
    target->Initialize(&home.core());
    EXPECT_EQ(c.subject != nullptr, target->IsReady());
    // Called on targets that are not ready as well, where it must neither throw nor connect.
    target->LogEvent(3, 8, "", "hello");
    if (c.subject != nullptr) {
      EXPECT_TRUE(toltest::WaitFor([&] { return Find(sink.mails(), c.subject) != nullptr; },
                                   std::chrono::seconds(60)));
    }
    // Destroyed before the connections are counted, so the target can add none after the count.
    target.reset();
    EXPECT_EQ(c.subject != nullptr ? 1 : 0, sink.connections());
  }
}

// The target sends on its writer's thread, so mails wait in the writer's
// bounded queue like every target's events: what does not fit is dropped,
// counted and told once by the writer, not one diagnostic per mail.
TEST(EmailLogger, MailsWaitInTheWritersQueueLikeEveryTargetsEvents) {
  SmtpSink::Options options;
  // Each mail waits a second for the greeting.
  options.script["GREETING"] = SmtpSink::Reply{{"220 sink.test", " ESMTP ready\r\n"}, 1000};
  SmtpSink sink(options);
  logtest::CoreHome home;
  home.Load([&](CConfiguration& c) { Account(c, sink.port()); });
  // A bare pointer because the writer takes it over with Ownership::OWNED.
  CEmailLogger* target = new CEmailLogger();
  target->Initialize(&home.core());
  ASSERT_TRUE(target->IsReady());

  // The notices are added by a callback that may run on the writer's thread while the test reads
  // them. Both variables are declared before the writer and so outlive it.
  std::mutex mutex;
  std::vector<LogTargetWriter::Notice> notices;
  // The closing argument, 2, is the number of events that may wait in the queue.
  LogTargetWriter writer(target, LogTargetWriter::Ownership::OWNED, [&](const LogTargetWriter::Notice& n) {
    std::lock_guard<std::mutex> lock(mutex);
    notices.push_back(n);
  }, 2);
  ASSERT_TRUE(writer.Start());
  toltest::LogCapture capture;
  // Anything but 0 means the event was accepted.
  EXPECT_NE(0u, writer.Push(3, 1, "", "mail 0", nullptr));
  // The writer is inside the first mail: two more fit, three are dropped.
  ASSERT_TRUE(toltest::WaitFor([&] { return sink.connections() > 0; }, std::chrono::seconds(60)));
  int dropStarts = 0;
  // Mails 1 and 2 fill the queue while the server delays its greeting to mail 0; 3, 4 and 5 are
  // dropped. Only the push of mail 3 reports that dropping starts, hence a count of 1.
  for (int i = 1; i <= 5; ++i) {
    bool starts = false;
    writer.Push(3, 1, "", wxString::Format("mail %d", i), &starts);
    dropStarts += starts ? 1 : 0;
  }
  EXPECT_EQ(1, dropStarts);
  ASSERT_TRUE(toltest::WaitFor(
      [&] {
        std::lock_guard<std::mutex> lock(mutex);
        return !notices.empty();
      },
      std::chrono::seconds(60)));
  {
    std::lock_guard<std::mutex> lock(mutex);
    // One notice covers all three losses and comes once the writer has caught up.
    ASSERT_EQ(1u, notices.size());
    EXPECT_EQ(LogTargetWriter::Notice::CAUGHT_UP, notices[0].kind);
    EXPECT_EQ(3u, notices[0].dropped);
    EXPECT_EQ("event mail", S(notices[0].target));
  }
  // Closing lets the waiting mails go out within the time given, so the sink ends up with mails 0,
  // 1 and 2.
  EXPECT_TRUE(writer.Close(std::chrono::steady_clock::now() + std::chrono::seconds(60)));
  EXPECT_EQ(3u, sink.mails().size());
  // The loss is told through the notice alone, not by a warning in the log as well.
  EXPECT_FALSE(capture.contains("dropped", "WARN"));
}

// A mail the server does not take is a failure of the target, saying which
// server and why; CancelWrite ends a dialogue with a server that never
// answers at once, not after the client's time limit.
TEST(EmailLogger, AMailNotTakenFailsTheWrite) {
  SmtpSink::Options refusing;
  refusing.script["GREETING"] = SmtpSink::Reply{{"554 go away\r\n"}, 0, false, true};
  SmtpSink sink(refusing);
  toltest::LoopbackListener silent;
  ASSERT_TRUE(silent.ok());
  for (const bool cancel : {false, true}) {
    SCOPED_TRACE(cancel ? "silent, cancelled" : "refusing");
    const int port = cancel ? silent.port() : sink.port();
    logtest::CoreHome home;
    home.Load([&](CConfiguration& c) { Account(c, port); });
    CEmailLogger target;
    target.Initialize(&home.core());
    // Started in both passes so that it can be joined without a condition; the delay lets the
    // dialogue with the silent server begin first.
    std::thread canceller([&] {
      if (!cancel) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      target.CancelWrite();
    });
    const auto start = std::chrono::steady_clock::now();
    try {
      target.LogEvent(3, 1, "", "not taken");
      ADD_FAILURE() << "a mail not taken was not told";
    } catch (const LogTargetFailure& failure) {
      // The host and port are part of the expected text, and the reason after the colon is left
      // open because it differs between the two servers.
      const std::string expected = "the mail server 127.0.0.1:" + std::to_string(port) + " did not take the event mail: ";
      EXPECT_EQ(0u, std::string(failure.what()).find(expected)) << failure.what();
    }
    // Joined while the target still exists, since the thread calls into it; destroying a thread
    // that was not joined would end the program.
    canceller.join();
    // The client's time limit is 15 s a wait.
    if (cancel) {
      // Below a single wait of the client, so a pass that merely ran into the time limit would
      // fail here.
      EXPECT_LT(SecondsSince(start), 10.0);
    }
  }
}

TEST(EmailLogger, TlsSettingsComeFromTheEnvironment) {
  toltest::TempDir dir("tol-smtp-tls");
  std::string cert, key;
  ASSERT_TRUE(SmtpSink::MakeCertificate(dir.path(), &cert, &key));
  // The same certificate in a folder every user may write: not trusted.
  const std::string shared = dir.path() + "/shared";
  ASSERT_EQ(0, mkdir(shared.c_str(), 0700));
  // A separate chmod because the umask would take bits away from the mode given to mkdir.
  ASSERT_EQ(0, chmod(shared.c_str(), 0777));
  const std::string sharedCert = shared + "/ca.pem";
  // The content is the same as that of the accepted file, so the folder's permissions alone make
  // the difference.
  toltest::WriteFile(sharedCert, toltest::ReadFile(cert));
  const struct {
    const char* verify;
    const std::string* caFile;
    bool delivered;
  } cases[] = {{nullptr, &cert, true},         {"off", nullptr, true},      {"1", nullptr, false},
               {nullptr, nullptr, false},      {nullptr, &sharedCert, false}};
  // Delivery needs either the server's certificate as CA file or verification switched "off". With
  // the variable unset and no CA file the mail fails just as with "1", so verification is the
  // default.
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.verify ? c.verify : "(unset)") + (c.caFile ? " with CA file " + *c.caFile : ""));
    SmtpSink::Options options;
    options.certFile = cert;
    options.keyFile = key;
    SmtpSink sink(options);
    logtest::CoreHome home;
    home.Load([&](CConfiguration& config) { Account(config, sink.port()); });
    std::unique_ptr<CEmailLogger> target(new CEmailLogger());
    {
      // Both variables are back to their former state before LogEvent runs, so the target has to
      // take them over in Initialize. A null value removes the variable, which keeps the caller's
      // environment from deciding a case.
      EnvSetting verify("TOLLOMAR_SMTP_TLS_VERIFY", c.verify);
      EnvSetting ca("TOLLOMAR_SMTP_CA_FILE", c.caFile ? c.caFile->c_str() : nullptr);
      target->Initialize(&home.core());
    }
    bool sent = true;
    try {
      target->LogEvent(3, 1, "", "over TLS");
    } catch (const LogTargetFailure&) {
      sent = false;
    }
    EXPECT_EQ(c.delivered, sent);
    // A refused certificate also costs exactly one connection: the target does not try again.
    EXPECT_EQ(1, sink.connections());
    target.reset();
    const std::vector<SmtpSink::Mail> mails = sink.mails();
    ASSERT_EQ(c.delivered ? 1u : 0u, mails.size());
    if (c.delivered) {
      // Shows that the mail was not delivered over a plain connection instead.
      EXPECT_TRUE(mails[0].tls);
    }
  }
}

}  // namespace
