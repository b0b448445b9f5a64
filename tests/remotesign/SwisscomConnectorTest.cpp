// The Swisscom connector against the fake gateway: what each operation
// sends, how replies are judged and copied, the locally described signer
// certificate, and the events.
#include <memory>

#include "RemoteSignTestSupport.h"
#include "config/entities/CRemoteSignDescriptor.h"
#include "config/entities/FileSignSettings.h"
#include "config/entities/SwisscomSignSettings.h"
#include "core/CMsg.h"
#include "remotesign/CRemoteSignFactory.h"
#include "remotesign/RemoteSignCertInfo.h"
#include "remotesign/RemoteSignConfig.h"
#include "remotesign/RemoteSignInput.h"
#include "remotesign/RemoteSignResult.h"
#include "remotesign/SwisscomConnector.h"
#include "remotesign/swisscom/SwisscomCertInfo.h"
#include "remotesign/swisscom/SwisscomResponse.h"

namespace remotetest::swisscomconnectortest {

using toltest::FakeGateway;
using Tollomar::Configuration::CFileSignSettings;
using Tollomar::Configuration::CSwisscomSignSettings;

namespace {

// Passed to RemoteCore as its configuration step. The type number 1 is the same one the fixture
// gives the factory, so configuration and connector agree.
void Swisscom(Tollomar::Configuration::CConfiguration& config) {
  config.GetRemoteSignDescriptor()->SetConnectorType(1);
}

// Every test gets its own gateway, core, connector, input and result. Queued replies, recorded
// events and the last error therefore never carry over from one test to another, only between the
// steps within one.
class SwisscomTest : public ::testing::Test {
 protected:
  // The core is built with the gateway's port, so the gateway has to be running first. The
  // connector reads its host and port from the core it is initialized with.
  SwisscomTest() : core(gateway.port(), Swisscom), made(CRemoteSignFactory::GetConnector(1)) {
    connector = dynamic_cast<CSwisscomConnector*>(made.get());
    if (connector != nullptr) connector->Initialize(core.core());
  }

  // Fills only the failure flag, code and message; a test that needs a minor error sets it on the
  // returned reply.
  static FakeGateway::Reply Failing(int code, const std::string& message) {
    FakeGateway::Reply reply;
    reply.success = false;
    reply.errorCode = code;
    reply.errorMessage = message;
    return reply;
  }

  // Swisscom settings for the input: "Signer Name" in "CH", and the texts
  // every request carries.
  void WithSettings() {
    CSwisscomSignSettings swisscom;
    swisscom.setCommonname("Signer Name");
    swisscom.setCountry("CH");
    swisscom.setClaimedidentity("claimed");
    swisscom.setDistinguishedname("cn=Signer Name,c=CH");
    swisscom.setPhoneMsisdn("+41790000000");
    swisscom.setPhoneMessage("Sign?");
    swisscom.setPhoneLanguage("de");
    swisscom.setPhoneSerialnumber("SN-1");
    CFileSignSettings settings;
    settings.setSwisscomSettings(&swisscom);
    // Both settings objects are locals that end with this function, so the requests sent later
    // depend on the setters having taken copies.
    input.SetSignSettings(&settings);
  }

  // Gives null unless the result lists exactly one certificate, so callers assert on the pointer
  // before using it. The result must already have a list, as it is not checked for null here.
  CRemoteSignCertInfo* OnlyCertificate() {
    if (result.GetCertificates()->GetCount() != 1) return nullptr;
    return static_cast<CRemoteSignCertInfo*>(result.GetCertificates()->GetFirst()->GetData());
  }

  // Declaration order matters: members are built from top to bottom and destroyed in reverse, so
  // the gateway exists before the core asks for its port, and the connector goes before the core
  // it was initialized with.
  FakeGateway gateway;
  RemoteCore core;
  std::unique_ptr<IRemoteSignConnector> made;
  // Borrowed from made, which owns the object. It stays null if the factory returns nothing or
  // another type.
  CSwisscomConnector* connector = nullptr;
  CRemoteSignInput input;
  CRemoteSignResult result;
};

// The remaining 29 bytes are zero. The size matches the length 32 passed with it and the SHA-256
// named as its algorithm.
unsigned char kHash[32] = {1, 2, 3};

}  // namespace

TEST_F(SwisscomTest, FactoryQueriesAndNullRecords) {
  // Ends the test here if the factory gave no connector, before the calls below go through the
  // pointer.
  ASSERT_NE(nullptr, connector);
  // Each factory call makes a new object that the caller owns, hence the unique_ptr.
  std::unique_ptr<IRemoteSignConnector> second(CRemoteSignFactory::GetConnector(1));
  EXPECT_NE(made.get(), second.get());
  // Types without a connector give null, not a default one.
  for (int type : {2, -1}) EXPECT_EQ(nullptr, std::unique_ptr<IRemoteSignConnector>(CRemoteSignFactory::GetConnector(type)));

  EXPECT_EQ("127.0.0.1", S(connector->GetConfiguration()->GetHost()));
  EXPECT_EQ(gateway.port(), connector->GetConfiguration()->GetPort());
  // The two lists together cover 0 to 11 and two negative codes, so an action newly added to
  // either group shows up here.
  for (int action : {1, 4, 5, 6, 8}) EXPECT_TRUE(connector->NeedsSignSettings(action)) << action;
  for (int action : {0, 2, 3, 7, 9, 10, 11, -1, -10}) EXPECT_FALSE(connector->NeedsSignSettings(action)) << action;
  EXPECT_EQ(0u, connector->GetReservedSignContentSize());
  EXPECT_FALSE(connector->NeedsTANTransmition());
  EXPECT_TRUE(connector->CheckSignatureSigningTime());
  EXPECT_FALSE(connector->NeedsCreateUpdateSignatureProcess());
  EXPECT_EQ("Base Remotesignature", S(connector->GetName()));

  // 6 is what a failed operation returns, and 1 a successful one. A missing input or result is
  // enough for it.
  EXPECT_EQ(6, connector->GetSignCertificate(nullptr, &result));
  EXPECT_EQ(6, connector->GetCertificates(&input, nullptr));
  EXPECT_EQ(6, connector->Sign(&input, nullptr));
  EXPECT_EQ(6, connector->GetVersion(nullptr, nullptr));
  // No connection and no event: the null check comes before the start event and before the
  // exchange.
  EXPECT_EQ(0, gateway.connections());
  EXPECT_TRUE(core.events.All().empty());

  // Each operation accepts only certain result types. Action 1 takes 3 or 4, action 0 takes 1 but
  // not 0, and the listed pairs for actions 6 and -10 are refused.
  const struct {
    int action, type;
    bool valid;
  } types[] = {{0, 1, true},  {0, 0, false}, {1, 4, true},  {1, 3, true}, {2, 4, false},
               {3, 2, true},  {4, 0, true},  {5, 0, true},  {5, 1, false}, {6, 0, false}, {-10, 2, false}};
  for (const auto& t : types)
    EXPECT_EQ(t.valid, CSwisscomConnector::validProcessResultType(t.action, t.type)) << t.action << "/" << t.type;
}

TEST_F(SwisscomTest, OperationsTheirRequestsAndEvents) {
  // The exchange raises 13102 and 13108 between an operation's start and
  // its success events.
  const int X = 13102, R = 13108;
  FakeGateway::Reply waiting;
  // One state request finds the process still waiting and the next finds it finished, which is the
  // sequence polled at the end of this test.
  waiting.waiting = 1;
  // The calls capture by reference and run in table order on the same input and result, each
  // between clearing the events and comparing them.
  const struct {
    const char* name;
    std::function<int()> call;
    std::string action;  // empty: no request
    std::vector<int> events;
  } rows[] = {
      {"version", [&] { return connector->GetVersion(&input, &result); }, "VERSION", {X, R, 10478}},
      {"sign, answered at once", [&] { return connector->Sign(&input, &result); }, "SIGN_HASH", {10472, X, R, 10473}},
      {"state with the signature", [&] { return connector->GetProcessState(&input, &result); }, "GET_STATE",
       {10474, X, R, 10475, 10477}},
      {"fetch", [&] { return connector->GetSignedData(&input, &result); }, "GET_SIGNEDDATA", {10476, X, R, 10477}},
      {"certificates", [&] { return connector->GetCertificates(&input, &result); }, "", {10479, 10480, 10481}},
      {"sign certificate", [&] { return connector->GetSignCertificate(&input, &result); }, "VERSION",
       {X, R, 10482, 10480, 10481}},
  };
  WithSettings();
  input.SetHashvalue(kHash, 32);
  input.SetHashalgo("SHA-256");
  // These ids are set for every row, although only some operations may send them. The empty values
  // expected further down thus show that the connector leaves them out, not that they were
  // missing.
  input.SetRequestid("remotesign_a");
  input.SetTaskToken("token-7");
  input.SetSignprocessid("S1");
  input.SetSignprocessmode(2);
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    core.events.Clear();
    // Taken before the call so that a row without a request can show that the number of
    // connections did not change.
    const int before = gateway.connections();
    EXPECT_EQ(1, row.call());
    EXPECT_EQ(row.events, core.events.Ids());
    if (row.action.empty()) {
      EXPECT_EQ(before, gateway.connections());
      // Needed because the last recorded request would still be that of the row before.
      continue;
    }
    EXPECT_EQ(0, connector->GetLastErrorCode());
    // A successful exchange also sets the last error, to code 0 with this text.
    EXPECT_EQ("success", S(connector->GetLastErrorMessage()));
    const FakeGateway::Request sent = gateway.requests().back();
    EXPECT_EQ("swisscomrequest", sent.root);
    EXPECT_EQ(row.action, sent.action);
    EXPECT_EQ("token-7", sent.field("tasktoken"));
    EXPECT_EQ("claimed", sent.field("claimedidentity"));
    EXPECT_EQ("cn=Signer Name,c=CH", sent.field("distinguishedname"));
    EXPECT_EQ("+41790000000", sent.field("phone/msisdn"));
    EXPECT_EQ("SN-1", sent.field("phone/serialnumber"));
    // The hash fields and the request id go only with SIGN_HASH, the process id only with the two
    // requests that ask about a running process.
    EXPECT_EQ(row.action == "SIGN_HASH" ? "SHA-256" : "", sent.field("hash/algo"));
    EXPECT_EQ(row.action == "SIGN_HASH" ? "remotesign_a" : "", sent.field("requestid"));
    EXPECT_EQ(row.action == "GET_STATE" || row.action == "GET_SIGNEDDATA" ? "S1" : "", sent.field("signprocessid"));
  }
  core.events.Clear();
  connector->GetVersion(&input, &result);
  // Exactly one such event is required, so the at(0) calls below are valid and a doubled event
  // would be noticed.
  ASSERT_EQ(1u, core.events.Of(10478).size());
  EXPECT_EQ(8, core.events.Of(10478).at(0).module);
  EXPECT_EQ("The version of the swisscom API used is: Fake Swisscom gateway 1.0", core.events.Of(10478).at(0).message);

  // A sign request that waits: a process id, no signature yet; the state
  // request then says only that it still waits.
  gateway.queue("SIGN_HASH", waiting);
  // A fresh result, because the shared one already holds a signature from the table and would hide
  // that none has arrived yet.
  CRemoteSignResult started;
  ASSERT_EQ(1, connector->Sign(&input, &started));
  EXPECT_EQ(1, started.GetSignProcessState());
  EXPECT_FALSE(started.HasSigndata());
  // Replaces the "S1" of the table with the id the gateway has just given, so that the polls
  // concern the process started here.
  input.SetSignprocessid(started.GetSignProcessID());
  core.events.Clear();
  CRemoteSignResult polled;
  ASSERT_EQ(1, connector->GetProcessState(&input, &polled));
  EXPECT_EQ(1, polled.GetSignProcessState());
  // Ends at 10475. The extra 10477 in the table row comes only when the state reply brings the
  // signature along.
  EXPECT_EQ((std::vector<int>{10474, X, R, 10475}), core.events.Ids());
  CRemoteSignResult finished;
  ASSERT_EQ(1, connector->GetProcessState(&input, &finished));
  // State 2 is the finished process, after the 1 seen twice above. The signature and certificates
  // arrive with this same reply and need no separate fetch.
  EXPECT_EQ(2, finished.GetSignProcessState());
  EXPECT_TRUE(finished.HasSigndata());
  ASSERT_NE(nullptr, finished.GetSigncert());
  EXPECT_GT(finished.GetSigncert()->GetCertdataLen(), 0);
  EXPECT_TRUE(finished.IsAddDSSInformation());
  ASSERT_NE(nullptr, finished.GetSignerOCSPCertificate());
  EXPECT_GT(finished.GetSignerOCSPCertificate()->GetCertdataLen(), 0);
}

// One failure is reported in three places with different wording: the connector's last error, the
// caller's result, and the event. The table fixes all three for each kind of reply.
TEST_F(SwisscomTest, FailedRepliesAndForeignResultTypes) {
  // The language is a static shared by the whole program. The expected texts are literal, so it
  // has to be set before the first message is made.
  CMsg::m_iLanguage = 0;
  FakeGateway::Reply minor = Failing(-400, "signature failed");
  minor.errorMinor = "detail";
  FakeGateway::Reply versionAnswer;
  versionAnswer.resultType = "VERSION";
  // For -300 the last error has the connector's own text while the result keeps the gateway's
  // words. For -303 both are empty, which leaves two blanks before the bracket in the event. For
  // -500 the gateway's text is used throughout. A minor error is joined to the result's message
  // with " @ ".
  const struct {
    FakeGateway::Reply reply;
    int lastCode;
    std::string lastMessage, resultMessage, event;
  } rows[] = {
      {Failing(-300, "gateway words"), -300, "invalid request", "gateway words",
       "Error when requesting the swisscom API: invalid request [-300]"},
      {Failing(-303, ""), -303, "", "", "Error when requesting the swisscom API:  [-303]"},
      {Failing(-500, "the gateway's own text"), -500, "the gateway's own text", "the gateway's own text",
       "Error when requesting the swisscom API: the gateway's own text [-500]"},
      {minor, -400, "signature error", "signature failed @ detail",
       "Error when requesting the swisscom API: signature error [-400]"},
      {versionAnswer, 0, "success", "", "Invalid result type for the request: VERSION"},
  };
  input.SetHashvalue(kHash, 32);
  for (const auto& row : rows) {
    SCOPED_TRACE(row.event);
    gateway.queue("SIGN_HASH", row.reply);
    core.events.Clear();
    // Made anew for each row, so a message or signature from an earlier row cannot satisfy the
    // checks.
    CRemoteSignResult failed;
    // The last row fails although its reply reports success: a VERSION result does not fit a sign
    // request, so the last code stays 0 while the operation still returns 6.
    EXPECT_EQ(6, connector->Sign(&input, &failed));
    EXPECT_FALSE(failed.IsSuccess());
    EXPECT_EQ(row.lastCode, connector->GetLastErrorCode());
    EXPECT_EQ(row.lastMessage, S(connector->GetLastErrorMessage()));
    EXPECT_EQ(row.resultMessage, S(failed.GetErrormessage()));
    EXPECT_FALSE(failed.HasSigndata());
    // Guards the back() calls below, which are undefined on an empty list.
    ASSERT_FALSE(core.events.All().empty());
    EXPECT_EQ(row.event, core.events.All().back().message);
    EXPECT_EQ(3, core.events.All().back().severity);
    EXPECT_EQ(1, core.events.All().back().module);
  }

  // Without a hash the request goes out as "?" and cannot succeed.
  CRemoteSignInput noHash;
  EXPECT_EQ(6, connector->Sign(&noHash, &result));
  EXPECT_EQ("?", gateway.requests().back().action);
  // This input has no settings either; the field is then empty and the request is still sent.
  EXPECT_EQ("", gateway.requests().back().field("claimedidentity"));

  // The transport's own failure.
  FakeGateway::Reply closing;
  closing.delivery = FakeGateway::Delivery::Empty;
  gateway.queue("GET_STATE", closing);
  EXPECT_EQ(6, connector->GetProcessState(&input, &result));
  // A reply that never arrives is reported as -500, with the same text in the last error and in
  // the result.
  EXPECT_EQ(-500, connector->GetLastErrorCode());
  EXPECT_EQ(-500, result.GetErrorcode());
  EXPECT_EQ(S(connector->GetLastErrorMessage()), S(result.GetErrormessage()));
}

TEST_F(SwisscomTest, TheSignerCertificateIsDescribedLocally) {
  // The service's signing-time offset travels with it; no bytes, no
  // invented subject.
  FakeGateway::Reply version;
  version.signingTimeOffset = 30;
  gateway.queue("VERSION", version);
  // Read before the call, because the validity dates are computed from the current time during it.
  // The tolerance of 2 seconds below allows for the time in between.
  const time_t before = time(nullptr);
  ASSERT_EQ(1, connector->GetSignCertificate(&input, &result));
  CRemoteSignCertInfo* certificate = OnlyCertificate();
  ASSERT_NE(nullptr, certificate);
  EXPECT_EQ(30, certificate->GetSigningTimeOffsetSeconds());
  // Type, serial number and issuer are fixed values. With neither settings nor a static
  // certificate there is no source for a subject, so those fields stay empty.
  EXPECT_EQ(1, certificate->GetCertType());
  EXPECT_EQ("1", S(certificate->GetSerialnum()));
  EXPECT_EQ("swisscom", S(certificate->GetIssuer()));
  EXPECT_EQ("ch", S(certificate->GetIssuerCountry()));
  EXPECT_EQ("", S(certificate->GetSubject()));
  EXPECT_EQ("", S(certificate->GetSubjectCountry()));
  EXPECT_EQ("", S(certificate->GetSubjectEmail()));
  EXPECT_EQ(nullptr, certificate->GetCertdata());
  // The validity runs one day, 86400 seconds, to either side of now.
  EXPECT_NEAR(static_cast<double>(before - 86400), static_cast<double>(certificate->GetValidfrom().GetTicks()), 2);
  EXPECT_NEAR(static_cast<double>(before + 86400), static_cast<double>(certificate->GetValidto().GetTicks()), 2);
  ASSERT_NE(nullptr, result.GetSigncert());
  // The offset has to be readable from the single signing certificate as well as from the list
  // entry.
  EXPECT_EQ(30, result.GetSigncert()->GetSigningTimeOffsetSeconds());

  // A static certificate the service reports names the subject.
  FakeGateway::Reply staticCert;
  staticCert.staticSubject = "CN=Static Signer";
  gateway.queue("VERSION", staticCert);
  // Emptied between the runs so that the checks see only what the next call fills in.
  result.Clear();
  ASSERT_EQ(1, connector->GetSignCertificate(&input, &result));
  ASSERT_NE(nullptr, OnlyCertificate());
  EXPECT_EQ("CN=Static Signer", S(OnlyCertificate()->GetSubject()));
  EXPECT_EQ("CH", S(OnlyCertificate()->GetSubjectCountry()));
  EXPECT_EQ("signer@example.test", S(OnlyCertificate()->GetSubjectEmail()));

  // The document's settings win over a static certificate.
  WithSettings();
  gateway.queue("VERSION", staticCert);
  result.Clear();
  ASSERT_EQ(1, connector->GetSignCertificate(&input, &result));
  ASSERT_NE(nullptr, OnlyCertificate());
  EXPECT_EQ("Signer Name", S(OnlyCertificate()->GetSubject()));
  EXPECT_EQ("CH", S(OnlyCertificate()->GetSubjectCountry()));
  // The settings hold no mail address, and the one from the static certificate is not mixed in:
  // the subject comes entirely from one source.
  EXPECT_EQ("", S(OnlyCertificate()->GetSubjectEmail()));

  // An unreachable service still gives the certificate, offset 0.
  FakeGateway::Reply closing;
  closing.delivery = FakeGateway::Delivery::AcceptClose;
  gateway.queue("*", closing);
  core.events.Clear();
  result.Clear();
  // The VERSION request only adds details, so its failure does not fail the operation.
  ASSERT_EQ(1, connector->GetSignCertificate(&input, &result));
  ASSERT_NE(nullptr, OnlyCertificate());
  EXPECT_EQ(0, OnlyCertificate()->GetSigningTimeOffsetSeconds());
  const std::vector<int> ids = core.events.Ids();
  ASSERT_GE(ids.size(), 3u);
  // Only the last three events are compared, since the failed exchange raises its own before them.
  // The size check above keeps end() - 3 inside the list.
  EXPECT_EQ((std::vector<int>{10482, 10480, 10481}), std::vector<int>(ids.end() - 3, ids.end()));
  EXPECT_EQ("The swisscom API returned '1' certificates.", core.events.All().back().message);
}

TEST_F(SwisscomTest, ReplyIntoResultAndLastError) {
  CSwisscomResponse reply;
  // Writes the failure to both the connector's last error and the reply, so the two cannot
  // disagree.
  connector->processError(&reply, "no connection");
  EXPECT_EQ(-500, connector->GetLastErrorCode());
  EXPECT_EQ("no connection", S(connector->GetLastErrorMessage()));
  EXPECT_EQ(-500, reply.GetErrorcode());
  EXPECT_FALSE(reply.IsSuccess());
  // Resets only the connector. The reply keeps its -500 and "no connection", which the copy into
  // the result below depends on.
  connector->clearError();
  EXPECT_EQ(0, connector->GetLastErrorCode());
  EXPECT_EQ("", S(connector->GetLastErrorMessage()));
  // Without a reply the last error is still set.
  connector->processError(nullptr);
  EXPECT_EQ(-500, connector->GetLastErrorCode());

  // A transport failure still copies code, message and information.
  reply.SetInformation("info");
  // The 6 is the same value a failed operation returns. The result becomes unsuccessful, but the
  // reply's details are still carried over for the caller.
  connector->processResponse(&reply, &result, 6, 1);
  EXPECT_FALSE(result.IsSuccess());
  EXPECT_EQ(-500, result.GetErrorcode());
  EXPECT_EQ("no connection", S(result.GetErrormessage()));
  EXPECT_EQ("info", S(result.GetInformation()));

  // Two accepted replies with lists of 2 and of 1: the result holds 1.
  for (int count : {2, 1}) {
    CSwisscomResponse listed;
    listed.SetError(0, "");
    listed.SetResulttype(2);
    listed.SetSynchronRequest(true);
    wxList* list = new wxList();
    // The list and its entries are created on the heap and handed to the reply by SetCertificates;
    // the test does not use them directly afterwards.
    for (int i = 0; i < count; ++i) list->Append(new CSwisscomCertInfo());
    listed.SetCertificates(list);
    connector->processResponse(&listed, &result, 1, 1);
    EXPECT_TRUE(result.IsSuccess());
    EXPECT_TRUE(result.IsSynchronRequest());
    // The second pass would give 3 if the lists were appended. A reused result thus shows only the
    // certificates of the latest reply.
    EXPECT_EQ(static_cast<size_t>(count), result.GetCertificates()->GetCount());
  }

  // A missing reply or input is refused with false.
  EXPECT_FALSE(connector->buildSignCert(nullptr, &input, 0));
  EXPECT_FALSE(connector->buildSignCert(&reply, nullptr, 0));
  // The reply still holds the -500 from above, so this also shows that building the certificate
  // turns a failed reply into a successful one, with code 0 and a single certificate. The offset 5
  // given here ends up in that certificate.
  ASSERT_TRUE(connector->buildSignCert(&reply, &input, 5));
  EXPECT_TRUE(reply.IsSuccess());
  EXPECT_EQ(0, reply.GetErrorcode());
  EXPECT_EQ(0, reply.GetResulttype());
  ASSERT_EQ(1u, reply.GetCertificates()->GetCount());
  EXPECT_EQ(5, reply.GetSignerCertificate()->GetSigningTimeOffsetSeconds());
}

}  // namespace remotetest::swisscomconnectortest
