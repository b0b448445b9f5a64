// Automatic start through a remote-signing connector (a scripted one,
// installed through the connector factory's test seam).
#include <gtest/gtest.h>

#include "CoreFixture.h"
#include "remotesign/CRemoteSignFactory.h"
#include "remotesign/IRemoteSignConnector.h"
#include "remotesign/RemoteSignCertInfo.h"
#include "remotesign/RemoteSignConfig.h"
#include "remotesign/RemoteSignInput.h"
#include "remotesign/RemoteSignLogin.h"
#include "remotesign/RemoteSignResult.h"

using namespace coretest;
using Tollomar::Configuration::CConfiguration;

namespace {

// One certificate as the scripted connector reports it; Query turns each into a
// CRemoteSignCertInfo.
struct RemoteCert {
  std::string id, subject, serial;
  int type;
};

// What the connector is told to answer and what it was asked.
struct Script {
  // A non-zero value makes GetVersion fail with that error code; queryError does the same for the
  // two certificate queries.
  int versionError = 0;
  int queryError = 0;
  bool synchron = true;
  std::vector<RemoteCert> certs;
  // Names are appended in call order, so a test can compare the exact sequence and notice a query
  // that should not have happened.
  std::vector<std::string> calls;
  std::string user, password, host;
  int port = 0;
  // Stays -1 until a certificate query runs, so an expected 0 also proves that a query passed its
  // mode.
  int signMode = -1;
  int made = 0;
};

// Answers from the Script instead of a network and writes back what it was asked. Only GetVersion,
// the two certificate queries, SetLogin and SetConfiguration touch the script; the other overrides
// return fixed values or the fake's own members. The script is held by plain pointer and has to
// outlive the connector.
class FakeConnector : public IRemoteSignConnector {
 public:
  explicit FakeConnector(Script* script) : script_(script) {}
  int Initialize(TollomarCore*) override { return 1; }
  int Sign(CRemoteSignInput*, CRemoteSignResult*) override { return 1; }
  int SendTAN(CRemoteSignInput*, CRemoteSignResult*) override { return 1; }
  int RequestTAN(CRemoteSignInput*, CRemoteSignResult*) override { return 1; }
  int GetProcessState(CRemoteSignInput*, CRemoteSignResult*) override { return 1; }
  int GetSignedData(CRemoteSignInput*, CRemoteSignResult*) override { return 1; }
  int TestLogin(CRemoteSignInput*, CRemoteSignResult*) override { return 1; }
  int GetCertificates(CRemoteSignInput* input, CRemoteSignResult* result) override {
    return Query("GetCertificates", input, result);
  }
  int GetSignCertificate(CRemoteSignInput* input, CRemoteSignResult* result) override {
    return Query("GetSignCertificate", input, result);
  }
  int CreateSignProcess(CRemoteSignInput*, CRemoteSignResult*) override { return 1; }
  int UpdateSignProcess(CRemoteSignInput*, CRemoteSignResult*) override { return 1; }
  int GetVersion(CRemoteSignInput*, CRemoteSignResult* result) override {
    script_->calls.push_back("GetVersion");
    result->SetSynchronRequest(script_->synchron);
    // The code is stored before returning because GetLastErrorCode and GetLastErrorMessage read it
    // afterwards. With versionError 12 the call returns 6, the code is 12 and the message is
    // "failed"; with 0 it returns 1 and the message is empty.
    error_ = script_->versionError;
    return error_ == 0 ? 1 : 6;
  }
  bool Needs2FaktorAuthentication(CRemoteSignInput*) override { return false; }
  wxString GetName() override { return "fake"; }
  // The script's values are read back from the fake's own copy, so a test that compares them also
  // covers what Copy carried over.
  void SetLogin(CRemoteSignLogin* login) override {
    login_.Copy(login);
    script_->user = S(login_.GetUsername());
    script_->password = S(login_.GetPassword());
  }
  CRemoteSignLogin* GetLogin() override { return &login_; }
  void SetConfiguration(CRemoteSignConfig* config) override {
    config_.Copy(config);
    script_->host = S(config_.GetHost());
    script_->port = config_.GetPort();
  }
  CRemoteSignConfig* GetConfiguration() override { return &config_; }
  int GetLastErrorCode() override { return error_; }
  wxString GetLastErrorMessage() override { return error_ == 0 ? "" : "failed"; }
  CRemoteSignResult* GetRemoteSignResult() override { return &result_; }
  bool NeedsCreateUpdateSignatureProcess() override { return false; }
  bool NeedsSignSettings(int) override { return false; }
  // The request and response hooks do no work, since GetVersion and Query answer straight from the
  // script.
  int processRequest(IRemoteSignRequest*, IRemoteSignResponse*) override { return 6; }
  bool checkRequest(IRemoteSignRequest*, IRemoteSignResponse*) override { return false; }
  void processResponse(IRemoteSignResponse*, CRemoteSignResult*, int, int) override {}
  void clearError() override { error_ = 0; }
  void processError(IRemoteSignResponse*) override {}
  void processError(IRemoteSignResponse*, wxString) override {}
  IRemoteSignRequestBuilder* createRequestBuilder() override { return nullptr; }
  IRemoteSignResponseParser* createResponseParser() override { return nullptr; }
  uint32_t GetReservedSignContentSize() override { return 0; }
  bool NeedsTANTransmition() override { return true; }
  bool CheckSignatureSigningTime() override { return false; }
  void logSocketError(int, bool) override {}
  void SetCancelFd(int) override {}

 private:
  // Shared by both certificate queries; the recorded name is the only difference between them. The
  // certificates are handed over even when queryError is set, so a caller has to go by the return
  // value and not by the list.
  int Query(const char* call, CRemoteSignInput* input, CRemoteSignResult* result) {
    script_->calls.push_back(call);
    script_->signMode = input->GetSignmode();
    wxList list;
    // A wxList holds plain pointers and does not delete its entries by default, so this vector
    // owns the descriptions. They and the list last only until Query returns.
    std::vector<std::unique_ptr<CRemoteSignCertInfo>> owned;
    for (const RemoteCert& c : script_->certs) {
      owned.emplace_back(new CRemoteSignCertInfo());
      owned.back()->SetCertID(W(c.id));
      owned.back()->SetSubject(W(c.subject));
      owned.back()->SetSerialnum(W(c.serial));
      owned.back()->SetCertType(c.type);
      list.Append(owned.back().get());
    }
    result->SetCertificates(&list);
    error_ = script_->queryError;
    return error_ == 0 ? 1 : 6;
  }

  Script* script_;
  int error_ = 0;
  CRemoteSignLogin login_;
  CRemoteSignConfig config_;
  CRemoteSignResult result_;
};

class RemoteAutostart : public CoreTest {
 protected:
  void SetUp() override {
    // The maker captures the fixture, so every connector it makes shares the one script. It counts
    // the request before deciding, which means the refused type 2 is counted as well.
    CRemoteSignFactory::SetMakerForTest([this](int type) -> IRemoteSignConnector* {
      ++script.made;
      return type == 2 ? nullptr : new FakeConnector(&script);
    });
  }
  // Remote signing with sign-me, user and password, certificate "cert-2".
  void ConfigureRemote(const std::function<void(CRemoteSignDescriptor&, CConfiguration&)>& change = nullptr) {
    Configure([&](CConfiguration& c) {
      c.SetAutostart(true);
      // Upper case on purpose: the scripted ids are "cert-2" and "Cert-2", so a match shows that
      // case is ignored.
      c.SetAutostartCertificate("CERT-2");
      CRemoteSignDescriptor* r = c.GetRemoteSignDescriptor();
      r->SetActivated(true);
      r->SetConnectorType(0);
      r->SetHost("gateway.example");
      r->SetPort(1199);
      r->SetUser("signer");
      r->SetPassword("remote-secret");
      r->SetSignatureType(0);
      // Runs last so that a case can override any default above. An empty std::function must not
      // be called, hence the test.
      if (change) change(*r, c);
    });
  }
  // Reset by assignment between cases, which keeps its address valid for the maker.
  Script script;
};

}  // namespace

TEST_F(RemoteAutostart, LastMatchingCertificateIsKeptAndTheSessionStarts) {
  // The first and third ids match "CERT-2" when case is ignored, the second does not. The third is
  // the last match, so "CN=Second" is expected below.
  script.certs = {
      {"cert-2", "CN=First", "01", 3}, {"cert-1", "CN=Other", "02", 2}, {"Cert-2", "CN=Second", "03", 2}};
  ConfigureRemote();
  StartCore(true);
  EXPECT_EQ((std::vector<std::string>{"GetVersion", "GetCertificates"}), script.calls);
  EXPECT_EQ(0, script.signMode);
  EXPECT_EQ("gateway.example", script.host);
  EXPECT_EQ(1199, script.port);
  EXPECT_EQ("signer", script.user);
  ASSERT_NE(nullptr, core->GetRemoteSignCertInfo());
  EXPECT_EQ("CN=Second", S(core->GetRemoteSignCertInfo()->GetSubject()));
  ASSERT_NE(nullptr, core->GetRemoteSignLogin());
  EXPECT_EQ("signer", S(core->GetRemoteSignLogin()->GetUsername()));
  EXPECT_TRUE(core->IsRemoteSignSynchronRequest());
  EXPECT_TRUE(core->IsUseRemoteSign());
  EXPECT_FALSE(core->IsTimestampInstance());
  // Status 1 is reached without a call to Start, so the automatic start did it.
  EXPECT_EQ(1, core->GetStatus());
  std::vector<int> ids;
  // Other events are dropped, but order and repeats are kept: 10372 has to appear twice, before
  // 10279 and again before 10278.
  for (int id : Ids())
    if (id == 10372 || id == 10084 || id == 10132 || id == 10279 || id == 10278) ids.push_back(id);
  EXPECT_EQ((std::vector<int>{10372, 10279, 10372, 10278, 10084, 10132}), ids);
}

TEST_F(RemoteAutostart, QueryAndFailureTable) {
  struct Case {
    const char* name;
    // Both functions may be null: change then keeps the defaults of ConfigureRemote, and answer
    // leaves a script without errors or certificates.
    std::function<void(CRemoteSignDescriptor&, CConfiguration&)> change;
    std::function<void(Script&)> answer;
    std::vector<std::string> calls;
    std::vector<int> events;  // among 10084, 10085, 10425
    // 1 when the automatic start succeeded, 4 when the core was left not running.
    int status;
    int certType;  // of the installed description; -1 none
  };
  const Case cases[] = {
      {"empty password ends silently",
       [](CRemoteSignDescriptor& r, CConfiguration&) { r.SetPassword(""); },
       nullptr,
       {},
       {},
       4,
       -1},
      {"login dialog configured",
       [](CRemoteSignDescriptor& r, CConfiguration&) { r.SetShowLoginDlg(true); },
       nullptr,
       {},
       {},
       4,
       -1},
      {"no connector for the type",
       [](CRemoteSignDescriptor& r, CConfiguration&) { r.SetConnectorType(2); },
       nullptr,
       {},
       {},
       4,
       -1},
      {"version query fails",
       nullptr,
       [](Script& s) { s.versionError = 12; },
       {"GetVersion"},
       {10085},
       4,
       -1},
      {"certificate query fails",
       nullptr,
       [](Script& s) { s.queryError = 3; },
       {"GetVersion", "GetCertificates"},
       {10085},
       4,
       -1},
      {"empty certificate list", nullptr, nullptr, {"GetVersion", "GetCertificates"}, {10085}, 4, -1},
      {"no certificate with the id",
       nullptr,
       [](Script& s) {
         // The query itself succeeds, but "cert-9" does not match "CERT-2", so the outcome equals
         // that of an empty list.
         s.certs = {{"cert-9", "CN=X", "09", 3}};
       },
       {"GetVersion", "GetCertificates"},
       {10085},
       4,
       -1},
      {"signature type asks for the sign certificate",
       [](CRemoteSignDescriptor& r, CConfiguration&) { r.SetSignatureType(3); },
       [](Script& s) {
         // Type 3 is expected back as certType, so the installed description comes from this
         // answer.
         s.certs = {{"cert-2", "CN=Q", "01", 3}};
       },
       {"GetVersion", "GetSignCertificate"},
       {10084},
       1,
       3},
      {"swisscom needs no query and no login",
       [](CRemoteSignDescriptor& r, CConfiguration&) {
         // The script holds no certificates here, so the expected type 2 cannot come from the
         // connector. The empty password, which ends the first case, does not stop this one.
         r.SetConnectorType(1);
         r.SetPassword("");
         r.SetSignatureType(2);
       },
       nullptr,
       {"GetVersion"},
       {10425},
       1,
       2},
      {"web service without certificate selection",
       [](CRemoteSignDescriptor& r, CConfiguration& c) {
         // Again nothing is queried, yet a description of type 3 is expected although the
         // signature type is 0.
         r.SetNoCertSelection(true);
         c.SetOperationMode(2);
         r.SetSignatureType(0);
       },
       nullptr,
       {"GetVersion"},
       {10425},
       1,
       3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    script = Script();
    // The script has to be filled before StartCore, because the connector is asked during the
    // start.
    if (c.answer) c.answer(script);
    ConfigureRemote(c.change);
    StartCore(true);
    EXPECT_EQ(c.calls, script.calls);
    std::vector<int> events;
    for (int id : Ids())
      if (id == 10084 || id == 10085 || id == 10425) events.push_back(id);
    EXPECT_EQ(c.events, events);
    EXPECT_EQ(c.status, core->GetStatus());
    EXPECT_EQ(c.certType, core->GetRemoteSignCertInfo() ? core->GetRemoteSignCertInfo()->GetCertType() : -1);
    EXPECT_FALSE(core->IsTimestampInstance());
    // The password set by ConfigureRemote must not show up in any logged message, whether the
    // start succeeds or fails.
    for (const Event& e : log->All()) EXPECT_EQ(std::string::npos, e.message.find("remote-secret"));
    core.reset();
    // Cleared after the core is gone, so that events from its shutdown do not count for the next
    // case.
    log->Clear();
  }
}
