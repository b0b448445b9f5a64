// The protocol without sockets: framing, decoding, arguments, reply
// layouts, and the log-on table with each connection's own state.
#include <gtest/gtest.h>

#include <regex>

#include "RemoteConnTestSupport.h"
#include "ostrelapi/core/Base64Coder.h"
#include "remoteconn/CommandLineFramer.h"
#include "support/TestSupport.h"

using namespace rctest;

// Each case feeds its reads to a fresh framer in order and takes out whatever lines are complete
// after each read, as a receive loop would. A line leaves the framer only once both bytes of its
// terminator have arrived, and comes out without them.
TEST(CommandLineFramer, CutsAtCrLfOnly) {
  struct Case {
    std::vector<std::string> reads;
    std::vector<std::string> lines;
  };
  // The second case splits the terminator itself between two reads, and STATUS still comes out
  // whole. A lone LF ends no line, and a CR with other text after it stays in the line. An empty
  // line counts as a line, while the unfinished "x\r" yields none.
  const Case cases[] = {
      {{"A\r\nB\r\n"}, {"A", "B"}},
      {{"ST", "ATUS\r", "\n"}, {"STATUS"}},
      {{"lone\nLF"}, {}},
      {{"a\rb\r\n"}, {"a\rb"}},
      {{"\r\n"}, {""}},
      {{"x\r"}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reads.front());
    CommandLineFramer framer;
    std::vector<std::string> lines;
    for (const std::string& read : c.reads) {
      ASSERT_EQ(read.size(), framer.Append(read.data(), read.size()));
      for (std::string line; framer.NextLine(&line);) lines.push_back(line);
    }
    EXPECT_EQ(c.lines, lines);
    // Bytes still waiting for their terminator, as in "x\r", do not count as overlong: that takes
    // a full buffer without a line in it.
    EXPECT_FALSE(framer.IsOverlong());
  }
}

// The limit is 1024 bytes with the terminator: 1022 + 2 just fits. With 1023 characters the input
// has 1025 bytes, so Append takes 1024 of them, up to and including the CR, and leaves the LF out.
// No line can then be completed and there is no space to read more, which is how a caller
// recognizes an overlong line.
TEST(CommandLineFramer, ALineOf1022BytesFitsALongerOneIsOverlong) {
  CommandLineFramer fits;
  const std::string longest(1022, 'a');
  fits.Append((longest + "\r\n").data(), 1024);
  std::string line;
  ASSERT_TRUE(fits.NextLine(&line));
  EXPECT_EQ(longest, line);

  CommandLineFramer over;
  const std::string tooLong(1023, 'a');
  const std::string bytes = tooLong + "\r\n";
  EXPECT_EQ(1024u, over.Append(bytes.data(), bytes.size()));
  EXPECT_FALSE(over.NextLine(&line));
  EXPECT_TRUE(over.IsOverlong());
  EXPECT_EQ(0u, over.FreeSpace());
}

TEST(CmdProcessorStatic, DecodesVerbsAndArguments) {
  struct Case {
    const char* line;
    int command;
  };
  // 0 means no known command. Case does not matter, and blanks or a tab after the verb are
  // ignored, but a leading blank spoils it. Only a blank parts the verb from its arguments, so
  // "LOGON\tuser" is not a LOGON.
  const Case decode[] = {
      {"STATUS", 30}, {"status", 30}, {"STATUS   ", 30}, {"STATUS\t", 30}, {" STATUS", 0}, {"", 0},
      {"LOGON\tuser", 0}, {"NOSUCH", 0}, {"SIGN a b", 80}, {"TESTSESSION", 90}, {"getconfig", 60},
  };
  for (const Case& c : decode) EXPECT_EQ(c.command, CmdProcessor::decodeCommand(c.line)) << c.line;

  struct Arg {
    const char* line;
    int index;
    const char* token;
  };
  // Every single blank separates, so two in a row enclose an empty argument: "LOGON  name" has ""
  // at 1 and "name" at 2. A tab is part of the argument. Index 0 is the verb, and an index out of
  // range, negative ones included, gives an empty string.
  const Arg args[] = {
      {"LOGON  name", 1, ""}, {"LOGON  name", 2, "name"}, {"LOGON name ", 2, ""}, {"A b\tc", 1, "b\tc"},
      {"A b", 5, ""},          {"A b", -1, ""},           {"A", 0, "A"},
  };
  for (const Arg& a : args)
    EXPECT_EQ(a.token, S(CmdProcessor::extractParameter(a.line, a.index))) << a.line << " " << a.index;

  // An empty text adds no second line, and a code without a name of its own is shown as UNKNOWN.
  EXPECT_EQ("300 \t UNRECOGNIZED-COMMAND\r\n", S(CmdProcessor::formatResponse(300, "")));
  EXPECT_EQ("501 \t UNKNOWN\r\nx\r\n", S(CmdProcessor::formatResponse(501, "x")));
}

// Every test gets its own running service with a fake engine. A test that needs another
// configuration has to stop the core, configure and start again, since SetUp has already started
// it.
class ProtocolTest : public ::testing::Test {
 protected:
  void SetUp() override {
    service.Configure();
    service.Start(/*fakeEngine=*/true);
  }
  Service service;
};

TEST_F(ProtocolTest, LogOnIsPerConnection) {
  CmdSession a;
  CmdSession b;
  a.loopbackPeer = b.loopbackPeer = true;
  const std::string denied = Processed(202, "PERMISSION-DENIED", "PERMISSION DENIED, PLEASE LOGON FIRST");
  struct Step {
    CmdSession* session;
    std::string line;
    std::string reply;
  };
  const std::string user(kUser);
  // The steps build on each other, so their order matters. A PASSWD without an argument keeps the
  // name given before it, but a refused password drops it: the right password sent next gets 302
  // until a new LOGON. LOGON welcomes OPERATOR as well, and only PASSWD refuses it, with the same
  // reply as for a wrong password. The steps of b show that the log-on of a gives it nothing.
  const Step steps[] = {
      {&a, "STATUS", denied},
      {&a, "PASSWD " + std::string(kPassword), Processed(302, "LIFECYCLE-ERROR", "PLEASE LOGON FIRST")},
      {&a, "LOGON", Processed(301, "SYNTAX-WRONG", "NO USERNAME GIVEN")},
      {&a, "LOGON  " + user, Processed(301, "SYNTAX-WRONG", "NO USERNAME GIVEN")},
      {&a, "logon " + user, Processed(100, "SUCCESS", "WELCOME USER " + user + ", PLEASE SEND YOUR PASSWORD.")},
      {&a, "PASSWD", Processed(301, "SYNTAX-WRONG", "NO VALID PASSWORD GIVEN")},
      {&a, "PASSWD wrong", Processed(202, "PERMISSION-DENIED", "USERNAME OR PASSWORD WRONG")},
      {&a, "PASSWD " + std::string(kPassword), Processed(302, "LIFECYCLE-ERROR", "PLEASE LOGON FIRST")},
      {&a, "LOGON OPERATOR", Processed(100, "SUCCESS", "WELCOME USER OPERATOR, PLEASE SEND YOUR PASSWORD.")},
      {&a, "PASSWD " + std::string(kPassword), Processed(202, "PERMISSION-DENIED", "USERNAME OR PASSWORD WRONG")},
      {&a, "LOGON " + user, Processed(100, "SUCCESS", "WELCOME USER " + user + ", PLEASE SEND YOUR PASSWORD.")},
      {&a, "PASSWD " + std::string(kPassword), Processed(100, "SUCCESS", "USER " + user + " SUCCESSFULLY AUTHENTICATED.")},
      {&b, "STATUS", denied},
      {&b, "WHOAMI", Processed(101, "WARNING", "NOT LOGGED ON")},
      {&a, "WHOAMI", Processed(100, "SUCCESS", user)},
      {&b, "QUIT", Processed(100, "SUCCESS", "SEE YOU LATER")},
      {&a, "APPMODE", Processed(100, "SUCCESS", "ENGINE <UNKNOWN>")},
      {&a, "GETCONFIG", Processed(200, "ERROR")},
      {&a, "SETCONFIG x", Processed(200, "ERROR")},
      {&a, " STATUS", Processed(300, "UNRECOGNIZED-COMMAND")},
      {&a, "", Processed(300, "UNRECOGNIZED-COMMAND")},
      {&a, "LOGOFF", Processed(100, "SUCCESS", "USER " + user + " SUCCESSFULLY LOGGED OFF.")},
      {&a, "WHOAMI", Processed(101, "WARNING", "NOT LOGGED ON")},
      {&a, "LOGOFF", Processed(302, "LIFECYCLE-ERROR", "PLEASE LOGON FIRST")},
  };
  for (const Step& s : steps) EXPECT_EQ(s.reply, service.Run(*s.session, s.line)) << s.line;
  // After LOGOFF a session is in STATE_NOT_AUTHENTICATED, not back in the STATE_INITIAL of a new
  // one.
  EXPECT_EQ(CmdSession::STATE_QUIT, b.state);
  EXPECT_EQ(CmdSession::STATE_NOT_AUTHENTICATED, a.state);
  // The steps above hold two refused passwords, one accepted one and one successful LOGOFF; the
  // LOGOFF without a log-on adds no event.
  EXPECT_EQ(2u, service.events.With("The registration of the operator").size());
  EXPECT_EQ(1u, service.events.With("succesfully registered").size());
  EXPECT_EQ(1u, service.events.With("logged off").size());
}

// A user whose password no log-on can send is named at the start, with the
// reason; a user without a password is not.
TEST_F(ProtocolTest, AStartNamesUsersWhosePasswordNoLogOnCanSend) {
  service.StopCore();
  service.Configure([](Tollomar::Configuration::CConfiguration& c) {
    // nullptr stands for a generated password of 1016 bytes, one too many: a line holds 1022 bytes
    // and "PASSWD " takes 7 of them, which leaves 1015.
    const char* const users[][2] = {{"spaced", "two words"}, {"long", nullptr}, {"nopassword", ""}};
    for (const auto& u : users) {
      auto* user = new Tollomar::Configuration::RemoteConnUser();
      user->setName(u[0]);
      user->setPassword(u[1] != nullptr ? W(u[1]) : W(std::string(1016, 'x')));
      c.GetRemoteConnDescriptor()->AddUser(user);
    }
  });
  // SetUp has already started the service once; without this its events would mix with those of
  // the start under test.
  service.events.Clear();
  service.Start(true);
  const struct {
    const char* user;
    const char* why;
  } expected[] = {{"spaced", "PASSWD takes the password only up to a blank"},
                  {"long", "it is longer than 1015 bytes"}};
  for (const auto& e : expected) {
    const std::vector<Event> warnings =
        service.events.With(std::string("The password of the user ") + e.user + " of the network interface");
    ASSERT_EQ(1u, warnings.size()) << e.user;
    EXPECT_EQ(2, warnings[0].severity);
    EXPECT_NE(std::string::npos, warnings[0].message.find(e.why)) << warnings[0].message;
  }
  EXPECT_TRUE(service.events.With("nopassword").empty());
  // The warning names the user and the reason, but no event may quote the password.
  for (const Event& e : service.events.All()) EXPECT_EQ(std::string::npos, e.message.find("two words"));
}

// The password once built into the program is public: stored in any coding
// a configuration file may hold it in (the writer writes "appkey", a file
// edited by hand or kept from earlier may say "none" or "base64"), it logs
// on from no peer, and the start warns of it.
TEST_F(ProtocolTest, CredentialRules) {
  const std::string builtIn = toltest::kOnceBuiltInPassword;
  const std::string base64 = ostrelapi::core::Base64Coder::Encode(builtIn.data(), builtIn.size());
  const std::string asWritten;  // the writer's own "appkey" element
  const std::string elements[] = {"<password type=\"none\">" + builtIn + "</password>",
                                  "<password type=\"base64\">" + base64 + "</password>",
                                  "<password>" + builtIn + "</password>", asWritten};
  for (const std::string& element : elements) {
    SCOPED_TRACE(element.empty() ? "appkey" : element);
    service.StopCore();
    service.events.Clear();
    service.Configure([&](Tollomar::Configuration::CConfiguration& c) {
      auto* admin = new Tollomar::Configuration::RemoteConnUser();
      admin->setName("administrator");
      admin->setPassword(W(builtIn));
      c.GetRemoteConnDescriptor()->AddUser(admin);
      auto* empty = new Tollomar::Configuration::RemoteConnUser();
      empty->setName("nopassword");
      c.GetRemoteConnDescriptor()->AddUser(empty);
    });
    if (!element.empty()) {
      // The first group takes in the name and a comment that may follow it, so that the
      // replacement can put them back through $1 and change only the password element of this
      // user.
      const std::regex written(R"((<name>administrator</name>\s*(<!--[^>]*-->\s*)?)<password type="appkey">[^<]+</password>)");
      const std::string xml = toltest::ReadFile(service.configFile());
      const std::string edited = std::regex_replace(xml, written, "$1" + element);
      // Had the pattern matched nothing, the case would quietly test the "appkey" form again.
      ASSERT_NE(xml, edited);
      // The edit has to come after Configure, which writes the file, and before the start that is
      // to see it.
      toltest::WriteFile(service.configFile(), edited);
    }
    service.Start(true);
    const std::vector<Event> warnings = service.events.With("password once built into the program");
    ASSERT_EQ(1u, warnings.size());
    EXPECT_EQ(2, warnings[0].severity);
    for (const Event& e : service.events.All()) EXPECT_EQ(std::string::npos, e.message.find(builtIn));

    struct Case {
      const char* user;
      std::string password;
      bool loopback;
      bool ok;
    };
    // The built-in password is refused from loopback and remote peers alike, while the user with a
    // proper password gets on from both. A user without a password cannot log on by sending just
    // anything.
    const Case cases[] = {
        {"administrator", builtIn, true, false},
        {"administrator", builtIn, false, false},
        {kUser, kPassword, false, true},
        {kUser, kPassword, true, true},
        {"nopassword", "x", true, false},
        {kUser, std::string(kPassword) + "x", true, false},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.user) + (c.loopback ? " loopback" : " remote"));
      CmdSession session;
      session.loopbackPeer = c.loopback;
      // The reply is not looked at, because LOGON does not judge the name; the code of PASSWD
      // decides.
      service.Run(session, std::string("LOGON ") + c.user);
      int code = 0;
      service.Run(session, "PASSWD " + c.password, &code);
      EXPECT_EQ(c.ok ? 100 : 202, code);
      // A refused password marks the session for a delayed reply, an accepted one does not.
      EXPECT_EQ(!c.ok, session.delayReply);
    }
  }
}

TEST_F(ProtocolTest, TracesMaskSecretsAndEscapeOutsideText) {
  // The capture has to exist before LoggedOn, whose PASSWD line is one of those checked for
  // masking.
  toltest::LogCapture capture;
  CmdSession session = service.LoggedOn();
  service.Run(session, "START pin-5521-secret");
  service.Run(session, "LOGON evil\x1b[2Jname");
  const std::string all = capture.all();
  EXPECT_EQ(std::string::npos, all.find(kPassword));
  EXPECT_EQ(std::string::npos, all.find("pin-5521-secret"));
  EXPECT_NE(std::string::npos, all.find("PASSWD ***"));
  EXPECT_NE(std::string::npos, all.find("START ***"));
  EXPECT_EQ(std::string::npos, all.find('\x1b'));
  // The reply escapes it too.
  EXPECT_EQ(Processed(100, "SUCCESS", "WELCOME USER evil\\x1b[2Jname, PLEASE SEND YOUR PASSWORD."),
            service.Run(session, "LOGON evil\x1b[2Jname"));
}

TEST_F(ProtocolTest, RawLinesMustBeUtf8WithoutNul) {
  CmdSession session;
  const std::string invalid = Processed(301, "SYNTAX-WRONG", "INVALID CHARACTERS IN LINE");
  int code = 0;
  EXPECT_EQ(invalid, S(service.processor().executeLine(session, "LOGON \xff\xfe", code)));
  // The length is given because the string would otherwise end at the NUL: "LOGON " is 6 bytes,
  // and a, NUL and b make 9.
  EXPECT_EQ(invalid, S(service.processor().executeLine(session, std::string("LOGON a\0b", 9), code)));
  // Both lines were turned away before LOGON could act on them, so the session is still as new.
  EXPECT_EQ(CmdSession::STATE_INITIAL, session.state);
  EXPECT_EQ(Processed(100, "SUCCESS", "WELCOME USER Jürgen, PLEASE SEND YOUR PASSWORD."),
            S(service.processor().executeLine(session, "LOGON J\xc3\xbcrgen", code)));
}

TEST_F(ProtocolTest, HelpVersionAndStatusWithoutEngine) {
  CmdSession anonymous;
  const std::string help = service.Run(anonymous, "HELP");
  // rfind from position 0 can match only at the very start, so this checks the prefix; the next
  // check wants the QUIT line to be the last.
  EXPECT_EQ(0u, help.rfind("100 \t SUCCESS\r\nLOGON <user> - perform logon", 0));
  EXPECT_EQ(help.size() - std::string("QUIT - terminates the connection\r\n").size(),
            help.find("QUIT - terminates the connection\r\n"));
  EXPECT_EQ(Processed(100, "SUCCESS", "Tollomar 2.4.0.0"), service.Run(anonymous, "version"));
  CmdSession session = service.LoggedOn();
  EXPECT_EQ(Processed(100, "SUCCESS",
                      "STATUS \t 4\r\nSTATUS-MSG \t INITIALIZED\r\nTOTAL \t 0\r\nSUCCESS \t 0\r\nFAILED \t 0\r\n"
                      "ACTIVE-SINCE \t  \r\nINSTANCE-NAME \t rctest"),
            service.Run(session, "STATUS"));
  // The session is logged on, so this 302 comes from the engine's state; the code is shared with a
  // missing log-on and only the text tells them apart.
  EXPECT_EQ(Processed(302, "LIFECYCLE-ERROR", "SIGNATURE SESSION NOT RUNNING"), service.Run(session, "TESTSESSION"));
}
