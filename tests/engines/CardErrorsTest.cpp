// The document API's card and placement errors on the local road: a hash
// the card cannot make, a lost card reader with repeated attempts, and a
// visible signature that cannot be placed.
#include "EngineTestSupport.h"
#include "config/entities/CCSPModuleDescriptor.h"
#include "config/entities/CSignatureModeDescriptor.h"
#include "ostrelapi/core/CSignSession.h"
#include "peers/TestPki.h"

namespace enginetest::carderrorstest {

using ostrelapi::core::CSignatureStatus;
using Tollomar::Configuration::CConfiguration;

namespace {

// Automatic start on the PKCS#12 signer, with a configured PIN: the road
// may reopen the session after a lost card.
void ReopenAllowed(CConfiguration& c, int autoRestart) {
  c.SetAutostart(true);
  c.SetAutostartCertificateSearchStrategy(0);
  c.SetAutostartCertificate(W(toltest::TestPki::Get().emailSigner().serial));
  c.GetCSPModuleDescriptor()->SetAdvancedPin("configured");
  // The number set here shows up in engine->Waits(): with 3, the recovery test below sees one wait
  // of 3.
  c.GetCSPModuleDescriptor()->SetAdvancedPinAutoRestart(autoRestart);
}

// Collects the session pointers of the sign calls in call order. The tests only compare or count
// them and never follow them, so a session that has ended since does no harm.
std::vector<const void*> SignSessions(const ScriptedApi& api) {
  std::vector<const void*> sessions;
  for (const ApiCall& call : api.Calls())
    if (call.what == "sign") sessions.push_back(call.session);
  return sessions;
}

}  // namespace

TEST_F(EngineTest, LostCardWithoutReopeningRepeatsFourTimesOnTheOldSessionThenEndsIt) {
  ASSERT_TRUE(StartScripted());
  // One answer for the first call and one for each of the four repeats. The waits fall between the
  // calls, so five sign calls give four waits of 2.
  api->statuses = {Status(-24), Status(-24), Status(-24), Status(-24), Status(-24)};
  std::unique_ptr<CTaskDescriptor> task = Task("a.pdf");
  SignResultDescriptor result;
  EXPECT_EQ(3, engine->Sign(task.get(), &result));
  EXPECT_EQ(22, result.GetSigResult());
  EXPECT_EQ((std::vector<int>{2, 2, 2, 2}), engine->Waits());
  const std::vector<const void*> sessions = SignSessions(*api);
  ASSERT_EQ(5u, sessions.size());
  // The same pointer in all five calls shows that no repeat opened a new session, since this start
  // does not go through ReopenAllowed.
  for (const void* session : sessions) EXPECT_EQ(sessions[0], session);
  EXPECT_EQ((std::vector<int>{10303, 10241, 10370, 10309}), Ids());
  EXPECT_EQ(3, engine->GetStatus());
}

TEST_F(EngineTest, LostCardRecoveredOnTheSecondAttemptWithAFreshSession) {
  ASSERT_TRUE(StartScripted([](CConfiguration& c) { ReopenAllowed(c, 3); }));
  // The start opens sessions too, so its count is taken off below and only the reopenings remain.
  const int opensAtStart = api->Count("open");
  // The first call and the one after the first reopening lose the card, and the one after the
  // second reopening signs. That makes three sign calls and two opens, with a single wait between
  // them all.
  api->statuses = {Status(-24), Status(-24), Status(0, 0)};
  std::unique_ptr<CTaskDescriptor> task = Task("a.pdf");
  SignResultDescriptor result;
  EXPECT_EQ(1, engine->Sign(task.get(), &result));
  EXPECT_EQ(12, result.GetSigResult());
  // The record keeps the answer of the first call.
  EXPECT_EQ(-24, result.GetOstrelApiResult());
  EXPECT_EQ(std::vector<int>{3}, engine->Waits());
  EXPECT_EQ(2, api->Count("open") - opensAtStart);
  EXPECT_EQ(3u, SignSessions(*api).size());
  EXPECT_EQ((std::vector<int>{10303, 10241, 10398, 10302}), Ids());
  EXPECT_TRUE(toltest::PathExists(Out("a.pdf")));
  EXPECT_EQ(1, engine->GetStatus());
}

TEST_F(EngineTest, LostCardWhoseReopeningIsRefusedForItsPinIsNotTriedAgain) {
  ASSERT_TRUE(StartScripted([](CConfiguration& c) { ReopenAllowed(c, 0); }));
  // The device now refuses the configured secret.
  ScriptedApi* scripted = api;
  // Set only after the start, which therefore still opened its session with the configured PIN.
  // The qualified name calls CDocumentApi's own method directly, so the real PKCS#12 signer
  // refuses the password.
  api->openSession = [scripted](ostrelapi::core::CCertRaw* certificate) {
    return scripted->CDocumentApi::OpenSignSessionSilent(certificate, "not the password");
  };
  const int opensAtStart = api->Count("open");
  api->statuses = {Status(-24)};
  std::unique_ptr<CTaskDescriptor> task = Task("a.pdf");
  SignResultDescriptor result;
  EXPECT_EQ(3, engine->Sign(task.get(), &result));
  // The refused reopening counts as one open. No sign call follows it and nothing is waited for,
  // so one scripted answer is enough.
  EXPECT_EQ(1, api->Count("open") - opensAtStart);
  EXPECT_EQ(1, api->Count("sign"));
  EXPECT_TRUE(engine->Waits().empty());
  EXPECT_EQ((std::vector<int>{10303, 10241, 10370, 10309}), Ids());
}

TEST_F(EngineTest, CardHashErrorsEndTheSessionUnlessTheTaskChoseTheAlgorithm) {
  // The code picks the event: -88 gives 11039 and -89 gives 11047, which also names the algorithm.
  // Where the algorithm came from picks the outcome: a configured one returns 3 and leaves the
  // engine at status 3, one from the task returns 5 and leaves it at 1, ready for other tasks.
  struct Case {
    const char* name;
    int code;
    int digest;         // configured digest algorithm
    bool settingsFile;  // the task's settings file names SHA-512
    int value;
    int status;
    std::vector<int> events;
    std::string hashText;  // in 11047
  };
  const std::vector<Case> cases = {
      {"-88, configured", -88, 1, false, 3, 3, {10303, 11039, 10309}, ""},
      {"-89, configured SHA-512", -89, 3, false, 3, 3, {10303, 11047, 10309}, "[SHA-512]"},
      {"-88, from the task", -88, 1, true, 5, 1, {10303, 11046, 11045, 11039, 10138}, ""},
      {"-89, from the task", -89, 1, true, 5, 1, {10303, 11046, 11045, 11047, 10138}, "[SHA-512]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each row needs a new engine, because the totals checked below must be 1 and a row may leave
    // the engine at status 3.
    core.reset();
    engine = nullptr;
    ASSERT_TRUE(StartScripted([&](CConfiguration& config) { config.SetDigestAlgo(c.digest); }));
    api->statuses = {Status(c.code)};
    std::unique_ptr<CTaskDescriptor> task = Task("a.pdf");
    if (c.settingsFile) {
      // This overrides the configured digest 1 for the one task, which is why the last row expects
      // [SHA-512] in the text.
      toltest::WriteFile(
          home.file("task.xml"),
          "<signaturesettings><coresettings><signhashalgo>SHA-512</signhashalgo></coresettings>"
          "</signaturesettings>");
      task->setSettingsFilename(W(home.file("task.xml")));
    }
    SignResultDescriptor result;
    EXPECT_EQ(c.value, engine->Sign(task.get(), &result));
    EXPECT_EQ(22, result.GetSigResult());
    EXPECT_EQ(c.status, engine->GetStatus());
    EXPECT_EQ(c.events, Ids());
    EXPECT_EQ(1, engine->GetTotalFailed());
    EXPECT_EQ(1, engine->GetTotalProcessed());
    if (!c.hashText.empty()) {
      const std::string text = recorder.Of(11047).at(0).message;
      // The algorithm must stand at the end with exactly one character after it: in a text of 60
      // characters the 9 of [SHA-512] start at 50.
      EXPECT_EQ(text.size() - c.hashText.size() - 1, text.find(c.hashText)) << text;
    }
  }
}

TEST_F(EngineTest, UnplaceableVisibleSignatureIsReplacedByAnInvisibleOne) {
  ASSERT_TRUE(StartScripted([](CConfiguration& c) {
    ClearPositions(c);
    c.GetSignatureMode()->SetPDFMode(22);
  }));
  api->statuses = {Status(-1022), Status(0, 0)};
  std::unique_ptr<CTaskDescriptor> task = Task("a.pdf");
  SignResultDescriptor result;
  EXPECT_EQ(1, engine->Sign(task.get(), &result));
  EXPECT_EQ(12, result.GetSigResult());
  EXPECT_EQ(-1022, result.GetOstrelApiResult());
  std::vector<int> properties;
  for (const ApiCall& call : api->Calls())
    if (call.what == "sign") properties.push_back(call.properties);
  // The repeat drops the 2 from the properties, 3 becoming 1, and so asks for an invisible
  // signature.
  EXPECT_EQ((std::vector<int>{3, 1}), properties);
  EXPECT_EQ((std::vector<int>{10303, 10385, 10364, 10398, 10302}), Ids());
  // The prepared descriptor is untouched.
  EXPECT_EQ(3, engine->Descriptors().Pdf()->getProperties());
}

}  // namespace enginetest::carderrorstest
