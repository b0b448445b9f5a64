// START, STOP, PAUSE, RESUME, STARTTS and AUTOSTART against the core in each
// status (an engine stand-in), and the reload that precedes a start.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "RemoteConnTestSupport.h"
#include "core/CMsg.h"
#include "ostrelapi/core/CCertRaw.h"
#include "peers/TestPki.h"

using namespace rctest;
using Tollomar::Configuration::CConfiguration;

namespace {

// Runs command lines through the command processor without a socket and checks three things after
// each: the reply, the core's status and the recorded events. A test first calls Start, which
// writes the configuration, builds a core over it and logs a session on, then Bring or
// SelectSigner, then Run. The session belongs to the core it was logged on to, so a test that
// rebuilds the core logs on again. The later tests change the configuration file under a live core
// to see what a start takes from it and what it leaves alone.
class SessionVerbs : public ::testing::Test {
 protected:
  void Start(const std::function<void(CConfiguration&)>& change = nullptr) {
    service.Configure(change);
    service.Start(/*fakeEngine=*/true);
    session = service.LoggedOn();
  }
  // Brings the core into `status` (1, 2, 3 or 4) with the signer selected.
  void Bring(int status) {
    // Selected for status 4 too, so that a START from there is refused or accepted for its status
    // and not for want of a certificate.
    SelectSigner();
    if (status == 4) return;
    // The core's Start gives 0 on success, unlike the engine's, where 1 is success. A failed
    // ASSERT leaves only this helper; the calling test goes on.
    ASSERT_EQ(0, service.core().Start(true, ""));
    if (status == 2) service.core().Pause();
    if (status == 3) service.core().Stop();
    ASSERT_EQ(status, service.core().GetStatus());
  }
  // Takes the signer from the test PKI's DER file instead of GETCERTS and SELECTCERT, so it works
  // without a session and leaves no command events. The certificate object is a local, gone when
  // this returns.
  void SelectSigner() {
    const std::string der = toltest::ReadFile(toltest::TestPki::Get().emailSigner().der);
    ostrelapi::core::CCertRaw cert(reinterpret_cast<const unsigned char*>(der.data()), static_cast<int>(der.size()));
    service.core().SelectCertificate(&cert);
  }
  std::string Run(const std::string& line) { return service.Run(session, line); }

  Service service;
  CmdSession session;
};

// Shared by the verbs refused while a session runs, START and STARTTS included, although the text
// speaks of selecting.
const char kRunning[] = "TOLLOMAR IS CURRENTLY RUNNING, UNABLE TO SELECT CERTIFICATE";

}  // namespace

TEST_F(SessionVerbs, EachVerbInEachCoreStatus) {
  struct Case {
    const char* verb;
    // The core's status before the verb; `after` is the one expected behind it, equal to this
    // where the verb is refused.
    int status;
    std::string reply;
    int after;
  };
  const std::string running = Processed(302, "LIFECYCLE-ERROR", kRunning);
  const std::string notRunning = Processed(302, "LIFECYCLE-ERROR", "TOLLOMAR IS NOT RUNNING, UNABLE TO STOP INSTANCE");
  const std::string notStarted = Processed(302, "LIFECYCLE-ERROR", "TOLLOMAR IS CURRENTLY NOT STARTED, UNABLE TO PAUSE");
  const std::string notPaused = Processed(302, "LIFECYCLE-ERROR", "TOLLOMAR IS CURRENTLY NOT PAUSED, UNABLE TO RESUME");
  const std::string started = Processed(100, "SUCCESS", "SESSION STARTED");
  const std::string resumed = Processed(100, "SUCCESS", "SESSION RESUMED");
  // A paused core tells START and STARTTS apart: START resumes it, STARTTS is refused and leaves
  // it at 2. PAUSE in status 4 gives a bare 200, while in 2 and 3 it gives a 302 with a text.
  const Case cases[] = {
      {"START", 4, started, 1},          {"START", 1, running, 1},
      {"START", 2, resumed, 1},          {"START", 3, started, 1},
      {"STOP", 4, notRunning, 4},        {"STOP", 1, Processed(100, "SUCCESS"), 3},
      {"STOP", 2, Processed(100, "SUCCESS"), 3}, {"STOP", 3, notRunning, 3},
      {"PAUSE", 4, Processed(200, "ERROR"), 4}, {"PAUSE", 1, Processed(100, "SUCCESS", "SESSION PAUSED"), 2},
      {"PAUSE", 2, notStarted, 2},       {"PAUSE", 3, notStarted, 3},
      {"RESUME", 4, notPaused, 4},       {"RESUME", 1, notPaused, 1},
      {"RESUME", 2, resumed, 1},         {"RESUME", 3, notPaused, 3},
      {"STARTTS", 4, started, 1},        {"STARTTS", 1, running, 1},
      {"STARTTS", 2, running, 2},        {"STARTTS", 3, started, 1},
      {"GETCERTS", 1, running, 1},       {"GETCERTS", 2, running, 2},
      {"SELECTCERT AB", 1, running, 1},  {"TESTSESSION", 1, Processed(100, "SUCCESS"), 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.verb) + " in status " + std::to_string(c.status));
    Start();
    Bring(c.status);
    // Drops what the log-on and Bring recorded, so the count below is the verb's own.
    service.events.Clear();
    EXPECT_EQ(c.reply, Run(c.verb));
    EXPECT_EQ(c.after, service.core().GetStatus());
    // A refused verb is not reported; an accepted one names the operator.
    const bool refused = c.reply.rfind("302", 0) == 0;
    // Only a 302 counts as refused: PAUSE in status 4 answers 200 and is still reported once.
    // GETCERTS and TESTSESSION are left out of this check; SELECTCERT stays in it and, being
    // refused, must report nothing.
    if (std::string(c.verb).rfind("GET", 0) != 0 && std::string(c.verb) != "TESTSESSION") {
      EXPECT_EQ(refused ? 0u : 1u, service.events.With(std::string("operator ") + kUser).size());
    }
    service.StopCore();
  }
}

TEST_F(SessionVerbs, StartNeedsACertificateAndTakesAPin) {
  Start();
  EXPECT_EQ(Processed(302, "LIFECYCLE-ERROR", "NO CERTIFICATE SELECTED"), Run("START"));
  SelectSigner();
  EXPECT_EQ(Processed(100, "SUCCESS", "SESSION STARTED, PIN ACCEPTED"), Run("START 1234"));
  ASSERT_NE(nullptr, service.engine());
  // Exactly one entry: the START refused for lack of a certificate never reached an engine.
  EXPECT_EQ((std::vector<std::string>{"1234"}), service.engine()->pins);
  Run("STOP");
  // Null clears the selection, so the earlier successful start does not carry over to the next
  // START.
  service.core().SelectCertificate(nullptr);
  EXPECT_EQ(Processed(302, "LIFECYCLE-ERROR", "NO CERTIFICATE SELECTED"), Run("START"));
}

TEST_F(SessionVerbs, AFailedEngineStartIs500) {
  Start();
  SelectSigner();
  // The fixture's Start cannot shape the engine, so the core is built a second time over the same
  // configuration file, with a new log-on and signer.
  service.StopCore();
  service.Start(true, [](FakeEngine& e) { e.startResult = 3; });
  session = service.LoggedOn();
  SelectSigner();
  EXPECT_EQ(Processed(500, "INTERNAL-ERROR", "UNABLE TO START SIGNING SESSION"), Run("START"));
  // The request is reported once even though the start then fails.
  EXPECT_EQ(1u, service.events.With("requested the structure of the secure signature session").size());
}

TEST_F(SessionVerbs, TheReloadBeforeAStartNeverFallsBackToDefaults) {
  struct Case {
    const char* name;
    // Gets the configuration file's path and spoils it; `exists` says whether the file must be
    // there afterwards.
    std::function<void(const std::string&)> damage;
    bool exists;
  };
  const Case cases[] = {
      {"missing", [](const std::string& file) { std::remove(file.c_str()); }, false},
      {"unreadable", [](const std::string& file) { toltest::WriteFile(file, "<configuration><core>"); }, true},
      {"writable by every user", [](const std::string& file) { ASSERT_EQ(0, chmod(file.c_str(), 0666)); }, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Start();
    SelectSigner();
    // Done after the core has loaded the good file, so only the reload before a start meets the
    // damage.
    c.damage(service.configFile());
    // Read after the damage: the comparison below shows that a failed reload neither repairs nor
    // rewrites the file.
    const std::string before = toltest::ReadFile(service.configFile());
    for (const char* verb : {"START", "STARTTS"}) {
      // Cleared for each verb, as each must report the file exactly once.
      service.events.Clear();
      EXPECT_EQ(Processed(500, "INTERNAL-ERROR", "UNABLE TO START SIGNING SESSION"), Run(verb));
      const std::vector<Event> errors = service.events.With(service.configFile());
      ASSERT_EQ(1u, errors.size());
      EXPECT_EQ(3, errors[0].severity);
      EXPECT_EQ(service.configFile(), errors[0].file);
    }
    EXPECT_EQ(c.exists, toltest::PathExists(service.configFile()));
    EXPECT_EQ(before, toltest::ReadFile(service.configFile()));
    std::string listing;
    toltest::RunCommand("ls " + toltest::ShellQuote(service.home()), &listing);
    // No copy with "broken" in its name may appear beside the file either.
    EXPECT_EQ(std::string::npos, listing.find("broken")) << listing;
    // The configuration in force stays: NETWORK mode, the user still logs on.
    EXPECT_EQ(5, service.core().GetConfig()->GetOperationMode());
    EXPECT_EQ(4, service.core().GetStatus());
    CmdSession again = service.LoggedOn();
    EXPECT_EQ(CmdSession::STATE_AUTHENTICATED, again.state);
    service.StopCore();
  }
}

// A start that fails after the file was read again puts back what was in
// force: the file's users cannot log on, the language stays; the next
// start that succeeds takes the file.
TEST_F(SessionVerbs, AStartThatFailsLeavesTheConfigurationInForce) {
  // Shared with the shaping hook, which reads it for each engine it shapes; setting it later turns
  // failing starts (3) into good ones (1) without building a new core.
  auto starts = std::make_shared<bool>(false);
  service.Configure();
  service.Start(true, [starts](FakeEngine& e) { e.startResult = *starts ? 1 : 3; });
  session = service.LoggedOn();
  const int language = CMsg::m_iLanguage;
  // Rewrites only the file. The running core keeps the first configuration, with language 1 and no
  // newcomer, until a start succeeds.
  service.Configure([](CConfiguration& c) {
    c.SetLanguage(0);
    auto* user = new Tollomar::Configuration::RemoteConnUser();
    user->setName("newcomer");
    user->setPassword("a-newcomers-password");
    c.GetRemoteConnDescriptor()->AddUser(user);
  });
  // Builds its session by hand because LoggedOn knows only kUser. The reply to PASSWD decides:
  // true when it begins with 100.
  auto newcomer = [&] {
    CmdSession other;
    other.loopbackPeer = true;
    other.peer = "127.0.0.1";
    service.Run(other, "LOGON newcomer");
    return service.Run(other, "PASSWD a-newcomers-password").rfind("100", 0) == 0;
  };
  for (const char* verb : {"START", "STARTTS"}) {
    SCOPED_TRACE(verb);
    SelectSigner();
    EXPECT_EQ(Processed(500, "INTERNAL-ERROR", "UNABLE TO START SIGNING SESSION"), Run(verb));
    EXPECT_EQ(1, service.core().GetConfigSnapshot()->GetLanguage());
    EXPECT_EQ(language, CMsg::m_iLanguage.load());
    EXPECT_FALSE(newcomer());
    EXPECT_EQ(CmdSession::STATE_AUTHENTICATED, service.LoggedOn().state);
  }
  *starts = true;
  // Same core and same file as in the failed rounds; only the engine's result differs now.
  SelectSigner();
  EXPECT_EQ(Processed(100, "SUCCESS", "SESSION STARTED"), Run("START"));
  EXPECT_EQ(0, service.core().GetConfigSnapshot()->GetLanguage());
  EXPECT_TRUE(newcomer());
}

TEST_F(SessionVerbs, StartTimestampPublishesAnEditedCopy) {
  // STARTTS sets the PDF, XML and binary modes to 50, but image mode 40 stays: 40 gives 40, 10
  // gives 50.
  for (int image : {40, 10}) {
    SCOPED_TRACE(image);
    Start([image](CConfiguration& c) {
      c.GetSignatureMode()->SetImageMode(image);
      c.GetSignatureMode()->SetPDFMode(20);
    });
    const std::string file = toltest::ReadFile(service.configFile());
    // No signer has been selected here: STARTTS starts without one, while the START further down
    // needs SelectSigner first.
    EXPECT_EQ(Processed(100, "SUCCESS", "SESSION STARTED"), Run("STARTTS"));
    const CSignatureModeDescriptor* modes = service.core().GetConfig()->GetSignatureMode();
    EXPECT_EQ(50, modes->GetPDFMode());
    EXPECT_EQ(50, modes->GetXMLMode());
    EXPECT_EQ(50, modes->GetBinaryMode());
    EXPECT_EQ(image == 40 ? 40 : 50, modes->GetImageMode());
    EXPECT_TRUE(service.core().IsTimestampInstance());
    // The edited modes live in memory only. That is why the next START finds PDF mode 20 in the
    // file again.
    EXPECT_EQ(file, toltest::ReadFile(service.configFile()));
    // The next START reads the file's modes again.
    Run("STOP");
    SelectSigner();
    EXPECT_EQ(Processed(100, "SUCCESS", "SESSION STARTED"), Run("START"));
    EXPECT_EQ(20, service.core().GetConfig()->GetSignatureMode()->GetPDFMode());
    EXPECT_FALSE(service.core().IsTimestampInstance());
    service.StopCore();
  }
}

TEST_F(SessionVerbs, AutostartSelectsTheCertificateItFinds) {
  const std::string serial = toltest::TestPki::Get().emailSigner().serial;
  // A serial that matches no certificate selects nothing, so AUTOSTART ends like a START without a
  // certificate.
  Start([&](CConfiguration& c) { c.SetAutostartCertificate("DEAD"); });
  EXPECT_EQ(Processed(302, "LIFECYCLE-ERROR", "NO CERTIFICATE SELECTED"), Run("AUTOSTART"));
  service.StopCore();

  Start([&](CConfiguration& c) { c.SetAutostartCertificate(W(serial)); });
  // Building the core does not select the configured certificate by itself; the verb does.
  EXPECT_EQ(nullptr, service.core().GetCertificate());
  EXPECT_EQ(Processed(100, "SUCCESS", "SESSION STARTED"), Run("AUTOSTART"));
  ASSERT_NE(nullptr, service.core().GetCertificate());
  EXPECT_EQ(serial, S(service.core().GetCertificate()->getSerialNum()));
  // The events were not cleared since the first half, so the single entry also shows that "DEAD"
  // selected nothing.
  EXPECT_EQ(1u, service.events.With("was selected for signing").size());
}
