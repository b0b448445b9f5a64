// The sign-me connector against the fake gateway: what each operation
// sends, how replies are judged and copied, and the events.
#include "RemoteSignTestSupport.h"
#include "remotesign/CRemoteSignFactory.h"
#include "remotesign/RemoteSignCertInfo.h"
#include "remotesign/RemoteSignConfig.h"
#include "remotesign/RemoteSignInput.h"
#include "remotesign/RemoteSignLogin.h"
#include "remotesign/RemoteSignResult.h"
#include "remotesign/SignMeConnector.h"

using namespace remotetest;
using toltest::FakeGateway;

namespace {

// The order of the members matters: the gateway must exist before the core is configured with its
// port, and the connector is destroyed before the core it was initialized with.
class SignMe : public ::testing::Test {
 protected:
  SignMe() : core(gateway.port()), connector(CRemoteSignFactory::GetConnector(0)) {
    connector->Initialize(core.core());
  }

  // Only builds the reply. It takes effect once a test queues it at the gateway for a certain
  // action.
  FakeGateway::Reply Failing(int code, const std::string& message) {
    FakeGateway::Reply reply;
    reply.success = false;
    reply.errorCode = code;
    reply.errorMessage = message;
    return reply;
  }

  FakeGateway gateway;
  RemoteCore core;
  std::unique_ptr<IRemoteSignConnector> connector;
  CRemoteSignInput input;
  CRemoteSignResult result;
};

// The 29 bytes not listed are zero. The tests need only a hash that is present and 32 bytes long.
unsigned char kHash[32] = {1, 2, 3};

}  // namespace

TEST_F(SignMe, TakesGatewayAndAccountFromTheConfiguration) {
  EXPECT_EQ("127.0.0.1", S(connector->GetConfiguration()->GetHost()));
  EXPECT_EQ(gateway.port(), connector->GetConfiguration()->GetPort());
  EXPECT_EQ("alice", S(connector->GetLogin()->GetUsername()));
  EXPECT_TRUE(connector->NeedsCreateUpdateSignatureProcess());
  EXPECT_TRUE(connector->NeedsTANTransmition());
  EXPECT_FALSE(connector->NeedsSignSettings(10));
  EXPECT_EQ(0u, connector->GetReservedSignContentSize());
  EXPECT_FALSE(connector->Needs2FaktorAuthentication(nullptr));
  input.SetSignmode(2);
  // Sign mode alone decides here: mode 2 needs no second factor, mode 3 does, and a missing input
  // counts as no.
  EXPECT_FALSE(connector->Needs2FaktorAuthentication(&input));
  input.SetSignmode(3);
  EXPECT_TRUE(connector->Needs2FaktorAuthentication(&input));
  EXPECT_EQ("Base Remotesignature", S(connector->GetName()));

  // Null records: nothing sent, nothing raised.
  EXPECT_EQ(6, connector->GetCertificates(nullptr, &result));
  EXPECT_EQ(6, connector->UpdateSignProcess(&input, nullptr));
  // Counts connections, not requests, so even a connection opened and dropped without sending
  // anything would fail the test.
  EXPECT_EQ(0, gateway.connections());
  EXPECT_TRUE(core.events.All().empty());
}

TEST_F(SignMe, SuccessfulOperationsAndTheirEvents) {
  // The exchange raises 13102 and 13108; an operation that announces
  // itself does so before it.
  const int X = 13102, R = 13108;
  const struct {
    const char* name;
    // The calls are stored, not made, while the table is built. They run in the loop and so see
    // the hash and token set below it.
    std::function<int()> call;
    std::string action;
    // The exact sequence is compared, order included. Version and login have no announcement and
    // start with the exchange, while the operations that return certificates end with 10437, which
    // reports their number.
    std::vector<int> events;
  } rows[] = {
      {"version", [&] { return connector->GetVersion(&input, &result); }, "VERSION", {X, R, 10435}},
      {"login", [&] { return connector->TestLogin(&input, &result); }, "TEST_LOGIN", {X, R, 10436}},
      {"certificates", [&] { return connector->GetCertificates(&input, &result); }, "GET_CERTS",
       {10458, X, R, 10441, 10437}},
      {"sign certificates", [&] { return connector->GetSignCertificate(&input, &result); }, "GET_SIGNCERT",
       {10457, X, R, 10440, 10437}},
      {"create", [&] { return connector->CreateSignProcess(&input, &result); }, "CREATE_SIGN_PROCESS",
       {10456, X, R, 10439, 10437}},
      {"update", [&] { return connector->UpdateSignProcess(&input, &result); }, "UPDATE_SIGN_PROCESS",
       {10455, X, R, 10438}},
      {"send TAN", [&] { return connector->SendTAN(&input, &result); }, "SEND_TAN", {10451, X, R, 10431}},
      {"request TAN", [&] { return connector->RequestTAN(&input, &result); }, "REQUEST_TAN", {10452, X, R, 10432}},
      {"state", [&] { return connector->GetProcessState(&input, &result); }, "GET_STATE", {10453, X, R, 10433}},
      {"fetch", [&] { return connector->GetSignedData(&input, &result); }, "GET_SIGNEDDATA", {10454, X, R, 10434}},
      {"sign", [&] { return connector->Sign(&input, &result); }, "SIGN_HASH", {10450, X, R, 10430}},
  };
  // With a hash present, Sign sends SIGN_HASH; without one it would send the document and the last
  // row would fail.
  input.SetHashvalue(kHash, 32);
  input.SetTaskToken("token-7");
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // Events pile up in the core's target, so each row starts empty; otherwise Ids() would also
    // list those of earlier rows.
    core.events.Clear();
    EXPECT_EQ(1, row.call());
    EXPECT_EQ(0, connector->GetLastErrorCode());
    EXPECT_EQ("success", S(connector->GetLastErrorMessage()));
    EXPECT_EQ(row.events, core.events.Ids());
    const FakeGateway::Request sent = gateway.requests().back();
    EXPECT_EQ(row.action, sent.action);
    EXPECT_EQ("alice", sent.field("login/username"));
    EXPECT_EQ("secret-password", sent.field("login/pwdata"));
    EXPECT_EQ("token-7", sent.field("tasktoken"));
  }
}

// Shows which text wins on failure. Code -301 replaces "gateway words" with "no action", -303
// supplies a text where the gateway sent none, -999 drops "odd" and leaves an empty text, hence
// the two spaces in the event, and -500 keeps the gateway's own words.
TEST_F(SignMe, FailedRepliesAndForeignResultTypes) {
  const struct {
    FakeGateway::Reply reply;
    int lastCode;
    std::string lastMessage;
    int event;
    std::string eventText;
  } rows[] = {
      {Failing(-301, "gateway words"), -301, "no action", 10428,
       "Error when requesting the sign-me API: no action [-301]"},
      {Failing(-303, ""), -303, "invalid login data", 10428,
       "Error when requesting the sign-me API: invalid login data [-303]"},
      {Failing(-999, "odd"), -999, "", 10428, "Error when requesting the sign-me API:  [-999]"},
      {Failing(-500, "the gateway's own text"), -500, "the gateway's own text", 10428,
       "Error when requesting the sign-me API: the gateway's own text [-500]"},
      {[] {
         // Changes nothing but the result type, so the reply still counts as successful. The last
         // code therefore stays 0 with "success", yet the call returns 6 and raises 10429 instead
         // of 10428.
         FakeGateway::Reply reply;
         reply.resultType = "NONE";
         return reply;
       }(),
       0, "success", 10429, "Invalid result type for the request: NONE"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.eventText);
    gateway.queue("GET_CERTS", row.reply);
    core.events.Clear();
    // A new result for each row, so that data from an earlier reply cannot hide a missing or wrong
    // copy.
    CRemoteSignResult fresh;
    EXPECT_EQ(6, connector->GetCertificates(&input, &fresh));
    EXPECT_EQ(row.lastCode, connector->GetLastErrorCode());
    EXPECT_EQ(row.lastMessage, S(connector->GetLastErrorMessage()));
    ASSERT_EQ(1u, core.events.Of(row.event).size()) << core.events.Text();
    EXPECT_EQ(row.eventText, core.events.Of(row.event).at(0).message);
    EXPECT_EQ(3, core.events.Of(row.event).at(0).severity);
    EXPECT_EQ(2, core.events.Of(row.event).at(0).module);
    EXPECT_FALSE(fresh.IsSuccess());
    // The result keeps the gateway's own text even where the connector reports another: for -999
    // it holds "odd" while the connector's message is empty.
    EXPECT_EQ(row.reply.errorMessage, S(fresh.GetErrormessage()));
    // After a failure the list is empty but not null, so callers can go through it without a
    // check.
    EXPECT_TRUE(fresh.GetCertificates()->IsEmpty());
  }
}

TEST_F(SignMe, RepliesAreCopiedIntoTheResult) {
  FakeGateway::Reply three;
  three.certificates = 3;
  gateway.queue("GET_CERTS", three);
  ASSERT_EQ(1, connector->GetCertificates(&input, &result));
  ASSERT_EQ(3u, result.GetCertificates()->GetCount());
  // The list hands out untyped pointers; the cast relies on the entries being of the common
  // certificate type, not the sign-me one.
  auto* first = static_cast<CRemoteSignCertInfo*>(result.GetCertificates()->GetFirst()->GetData());
  EXPECT_EQ("TOL-REMOTE-1", S(first->GetCertID()));
  EXPECT_EQ(3, first->GetCertType());
  EXPECT_EQ(toltest::GatewaySigner::certificate().size(), static_cast<size_t>(first->GetCertdataLen()));
  EXPECT_EQ("The sign-me API returned '3' certificates.", core.events.Of(10437).at(0).message);

  // The next list replaces it; a reply without one leaves it.
  CRemoteSignResult second;
  ASSERT_EQ(1, connector->GetSignCertificate(&input, &second));
  EXPECT_EQ(1u, second.GetCertificates()->GetCount());
  // The version reply brings no certificates, so the one from the previous call must still be
  // there.
  ASSERT_EQ(1, connector->GetVersion(&input, &second));
  EXPECT_EQ(1u, second.GetCertificates()->GetCount());
  EXPECT_FALSE(second.IsSynchronRequest());

  // A finished update carries the signature and its validation data.
  input.SetHashvalue(kHash, 32);
  input.SetSignprocessid("P9");
  CRemoteSignResult signed_;
  // Nothing is queued for this action, so the fake gateway answers with its default: a finished
  // process that repeats the id P9 from the input.
  ASSERT_EQ(1, connector->UpdateSignProcess(&input, &signed_));
  EXPECT_EQ(2, signed_.GetSignProcessState());
  EXPECT_EQ("P9", S(signed_.GetSignProcessID()));
  EXPECT_EQ("https://gateway.test/process/P9", S(signed_.GetSignProcessURL()));
  EXPECT_TRUE(signed_.HasSigndata());
  ASSERT_NE(nullptr, signed_.GetSigncert());
  // True only because the reply put validation data on the sign certificate itself; a signature
  // alone would not be enough.
  EXPECT_TRUE(signed_.IsAddDSSInformation());

  // The two-factor app: its marker replaces the salt.
  FakeGateway::Reply app;
  app.use2faApp = true;
  app.state = "WAITING";
  // Applies to the next update only and replaces the finished default answer with a waiting one.
  gateway.queue("UPDATE_SIGN_PROCESS", app);
  CRemoteSignResult waiting;
  ASSERT_EQ(1, connector->UpdateSignProcess(&input, &waiting));
  EXPECT_TRUE(waiting.IsUse2fapp());
  // Callers recognise the app by this marker in the salt field. The session content is still
  // copied as sent, built from the process id P9 that remains in the input.
  EXPECT_EQ("userUse2FA", S(waiting.GetUserSessionSalt()));
  EXPECT_EQ("session-P9", S(waiting.GetUserSessionContent()));
}

// One input carries every field at once, so an empty field in a request proves that the operation
// left it out, not that it was never set.
TEST_F(SignMe, RequestsFollowTheirOperationsRules) {
  unsigned char document[] = {'%', 'P', 'D', 'F'};
  input.SetDocumentdata(document, 4);
  input.SetDocumentname("a.pdf");
  // Mode 7 has no name in the protocol and goes out as "?", while process mode 2 goes out as
  // "HASH".
  input.SetSignmode(7);
  input.SetSignprocessmode(2);
  input.SetSigntan("123456");
  // Written in capitals, unlike the "userUse2FA" that the connector itself stores, so recognising
  // the marker must not depend on case.
  input.SetUsersessionsalt("USERUSE2FA");
  input.SetUsersessioncontent("content");
  // Return values are ignored because only the requests count. The order of the calls fixes the
  // indexes below: 0 sign, 1 create, 2 update, 3 state, 4 send TAN, 5 fetch.
  connector->Sign(&input, &result);
  connector->CreateSignProcess(&input, &result);
  connector->UpdateSignProcess(&input, &result);
  connector->GetProcessState(&input, &result);
  connector->SendTAN(&input, &result);
  connector->GetSignedData(&input, &result);
  const std::vector<FakeGateway::Request> sent = gateway.requests();
  ASSERT_EQ(6u, sent.size());
  // Sign without a hash sends the document.
  EXPECT_EQ("SIGN_DOCU", sent[0].action);
  EXPECT_EQ("JVBERg==", sent[0].field("document/data"));
  EXPECT_EQ("?", sent[0].field("signmode"));
  EXPECT_EQ("", sent[0].field("signprocessmode"));
  // Create and update differ: create sends the process mode but neither sign mode nor document
  // name, while update sends those two and holds back the TAN.
  EXPECT_EQ("", sent[1].field("signmode"));
  EXPECT_EQ("HASH", sent[1].field("signprocessmode"));
  EXPECT_EQ("", sent[1].field("document/name"));
  EXPECT_EQ("?", sent[2].field("signmode"));
  EXPECT_EQ("a.pdf", sent[2].field("document/name"));
  EXPECT_EQ("", sent[2].field("signtan"));
  // State and fetch turn the marker into the app flag.
  for (size_t i : {3u, 5u}) {
    EXPECT_EQ("true", sent[i].field("use2faapp"));
    EXPECT_EQ("", sent[i].field("usersessionsalt"));
    EXPECT_EQ("content", sent[i].field("usersessioncontent"));
  }
  // Sending a TAN does not translate the marker: it travels unchanged as the salt and the app flag
  // stays false. Of the requests checked for it, this one carries the TAN.
  EXPECT_EQ("false", sent[4].field("use2faapp"));
  EXPECT_EQ("USERUSE2FA", sent[4].field("usersessionsalt"));
  EXPECT_EQ("123456", sent[4].field("signtan"));

  // A task's own login travels as password data with its salt.
  CRemoteSignLogin task("bob", "pw-data", "pw-salt", "");
  connector->SetLogin(&task);
  // The document from above is still set, so SIGN_HASH below also shows that a hash takes
  // precedence over it.
  input.SetHashvalue(kHash, 32);
  connector->Sign(&input, &result);
  const FakeGateway::Request last = gateway.requests().back();
  EXPECT_EQ("SIGN_HASH", last.action);
  // The same field carried the plain password of the configured account; for a task's login it
  // holds the password data unchanged, with the salt beside it.
  EXPECT_EQ("pw-data", last.field("login/pwdata"));
  EXPECT_EQ("pw-salt", last.field("login/pwsalt"));
}
