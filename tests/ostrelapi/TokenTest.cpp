/*
 * Runs the provider against tokens in SoftHSM, either through its own module or through a shim
 * that counts logins and, driven by environment values, plays a PIN pad, a locked PIN, a pulled
 * card or a card with few mechanisms. The fixture chooses module and reader, and its helpers lead
 * from the first certificate to a session and on to a signature. The module path is shared by the
 * whole process, so the fixture clears it after each test. Tests that count logins reset the shim
 * before they open a session.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>

#include "ApiTestSupport.h"
#include "ostrelapi/core/CSmartcardModule.h"
#include "ostrelapi/core/ErrorCodes.h"
#include "support/SoftHsmToken.h"

namespace toltest::tokentest {

using namespace ostrelapi::core;

namespace {

std::string U(const wxString& s) { return std::string(s.utf8_str()); }

// Sets an environment value for the shim and takes it away again.
class ShimSetting {
 public:
  // Keeps the pointer and not a copy of the name, so the name has to outlive the object; the
  // string literals used here do.
  ShimSetting(const char* name, const std::string& value) : name_(name) {
    setenv(name, value.c_str(), 1);
  }
  // Removes the value rather than restoring an earlier one, so two settings of the same name must
  // not be nested.
  ~ShimSetting() { unsetenv(name_); }

 private:
  const char* name_;
};

// Looks the reader up by its token's label, as the slot numbers are not fixed by the tests. Gives
// -1 when no reader has that label.
int ReaderOf(const std::string& label) {
  for (int i = 0; i < CSignatureProvider::getNumReaders(); ++i)
    if (U(CSmartcardModule::getSmartCardName(i)) == label) return i;
  return -1;
}

// Takes over a list returned by the provider: the certificates go to the unique_ptrs and the list
// itself is deleted. The nodes' data must not be freed elsewhere, and a null list gives an empty
// vector.
std::vector<std::unique_ptr<CCertRaw>> Take(wxList* list) {
  std::vector<std::unique_ptr<CCertRaw>> out;
  if (list == nullptr) return out;
  for (auto node = list->GetFirst(); node; node = node->GetNext())
    out.emplace_back(static_cast<CCertRaw*>(node->GetData()));
  delete list;
  return out;
}

class Token : public ::testing::Test {
 protected:
  void SetUp() override {
    SoftHsmToken::Get();
    document_ = dir_.file("contract.pdf");
    WriteFile(document_, "%PDF-1.7\ncontract\n");
    useModule(SoftHsmToken::SoftHsmModule());
  }
  // The path is static and would outlast the fixture, so it is cleared lest the next test start
  // with this one's module.
  void TearDown() override { CSignatureProvider::SetPKCS11ModulePath(wxEmptyString); }

  // The card module and the reader holding `label`.
  void useModule(const std::string& module, const std::string& label = "tol-main") {
    // Has to come first: ReaderOf below goes through the slots of the module that is set at that
    // moment.
    CSignatureProvider::SetPKCS11ModulePath(W(module));
    provider_.SetSignCSPMode(CSignatureProvider::CSP_SMARTCARD);
    provider_.setSSLReaderID(ReaderOf(label));
    provider_.setCApath(W(TestPki::Get().caDir()));
  }

  // Null when the token lists no certificate. The others in the list are freed with the vector.
  std::unique_ptr<CCertRaw> firstCertificate() {
    auto certs = Take(provider_.GetCertificates(false));
    return certs.empty() ? nullptr : std::move(certs.front());
  }

  // Null means that there was no certificate. A refused PIN still gives a session object, which is
  // not open and carries the error code that the tests look at.
  std::unique_ptr<CSignSession> open(const std::string& pin) {
    auto cert = firstCertificate();
    if (!cert) return nullptr;
    return std::unique_ptr<CSignSession>(provider_.OpenSignSessionSilent(cert.get(), W(pin)));
  }

  // Passes no certificate, so the session decides which key signs.
  CSignatureStatus sign(CSignSession* session, int properties, const std::string& target,
                        int hash = 1) {
    CSignatureDescriptor d;
    d.setProperties(properties);
    d.setSignatureHashAlgo(hash);
    return provider_.SignDocument(W(document_), W(target), &d, nullptr, session,
                                  ostrelapi::core::StopToken::Never());
  }

  TempDir dir_{"tol-token"};
  CSignatureProvider provider_;
  std::string document_;
};

}  // namespace

TEST_F(Token, ReadersAreTheSlotsOfTheCardModule) {
  ASSERT_EQ(3, CSignatureProvider::getNumReaders());  // two tokens and SoftHSM's free slot
  int main = ReaderOf("tol-main");
  ASSERT_GE(main, 0);
  EXPECT_GE(ReaderOf("tol-multi"), 0);
  EXPECT_FALSE(CSignatureProvider::getReaderName(main).empty());
  // Three readers have the indexes 0 to 2, so 3 is the first one past the end and has to give an
  // empty name.
  EXPECT_EQ("", CSignatureProvider::getReaderName(3));
  EXPECT_FALSE(CSignatureProvider::getReaderPINPADSupport(main));
  EXPECT_TRUE(CSmartcardModule::IsSmartCardPresent(main));
  EXPECT_TRUE(CSmartcardModule::IsSmartCardMultiSign(main));
  EXPECT_FALSE(CSmartcardModule::IsSmartCardPresent(-1));
}

TEST_F(Token, ListsAndSelectsOnATokenWithSeveralCertificates) {
  useModule(SoftHsmToken::SoftHsmModule(), "tol-multi");
  auto all = Take(provider_.GetCertificates(false));
  ASSERT_EQ(3u, all.size());
  std::map<std::string, CCertRaw*> byName;
  // The map borrows the pointers and `all` keeps owning them, so `all` has to live as long as `ca`
  // is used further down.
  for (auto& c : all) byName[U(c->getSignerCN())] = c.get();
  ASSERT_EQ(3u, byName.size());
  EXPECT_TRUE(byName["Qualified Signer"]->isQualified());
  EXPECT_EQ("02", byName["Mail Signer"]->getOrigin().objectId);
  CCertRaw* ca = byName["Tollomar Test CA"];
  ASSERT_NE(nullptr, ca);
  EXPECT_TRUE(ca->isCaCert());
  EXPECT_EQ(2u, Take(provider_.GetCertificates(true)).size());

  std::unique_ptr<CCertRaw> selected(provider_.GetCertificate("0c0001"));
  ASSERT_NE(nullptr, selected);
  EXPECT_EQ("Mail Signer", U(selected->getSignerCN()));
  std::unique_ptr<CSignSession> session(
      provider_.OpenSignSessionSilent(selected.get(), W(SoftHsmToken::Get().pin())));
  ASSERT_TRUE(session->isSessionOpen()) << U(session->getErrorDescription());
  const std::string signature = dir_.file("mail.p7s");
  ASSERT_EQ(0, sign(session.get(), 0, signature).getErrorCode());
  std::string description;
  EXPECT_EQ(0, VerifyDetached(provider_, document_, signature, &description)) << description;
  // Closed before the next login on the same token, so that the missing key is tried from a clean
  // start.
  session->closeSession();

  // The CA certificate has no key on the token.
  std::unique_ptr<CSignSession> noKey(
      provider_.OpenSignSessionSilent(ca, W(SoftHsmToken::Get().pin())));
  EXPECT_EQ(ErrorCode::KEY_NOT_FOUND, noKey->getErrorCode());

  // From here on the list is narrowed to one certificate, the one whose object id was "02" above.
  provider_.setSSLCertID(2);
  auto second = Take(provider_.GetCertificates(false));
  ASSERT_EQ(1u, second.size());
  EXPECT_EQ("Mail Signer", U(second[0]->getSignerCN()));
}

TEST_F(Token, SignaturesFromTheTokenVerifyAndTamperingIsCaught) {
  auto session = open(SoftHsmToken::Get().pin());
  ASSERT_TRUE(session && session->isSessionOpen()) << U(session->getErrorDescription());
  EXPECT_TRUE(session->getStartedAt().IsValid());
  for (int properties : {0, 8}) {
    SCOPED_TRACE(properties);
    // Written anew in each round, because the round before ended with a changed document.
    WriteFile(document_, "%PDF-1.7\ncontract\n");
    const std::string signature = dir_.file(properties == 0 ? "c.p7s" : "c.p7m");
    // A detached signature needs the document supplied as its content; an enveloping one carries
    // it, so nothing is passed.
    const std::string content = properties == 0 ? document_ : std::string();
    CSignatureStatus status = sign(session.get(), properties, signature);
    ASSERT_EQ(0, status.getErrorCode()) << U(status.getErrorDescription());
    std::string output;
    EXPECT_EQ(0, OpensslCmsVerify(signature, content, document_, &output)) << output;
    EXPECT_EQ(0, VerifyDetached(provider_, document_, signature));
    WriteFile(document_, "%PDF-1.7\ncontract, changed\n");
    EXPECT_NE(0, OpensslCmsVerify(signature, content, document_));
    EXPECT_NE(0, VerifyDetached(provider_, document_, signature));
  }

  // A digest signature made on the card.
  const std::string digestFile = dir_.file("contract.dig");
  // 32 bytes, the length of a SHA-256 digest: the file stands for a digest already made, and
  // properties 128 below signs it as such.
  WriteFile(digestFile, std::string(32, '\x5a'));
  CSignatureDescriptor d;
  d.setProperties(128);
  const std::string sig = dir_.file("contract.dig.sig");
  ASSERT_EQ(0, provider_
                   .SignDocument(W(digestFile), W(sig), &d, nullptr, session.get(),
                                 ostrelapi::core::StopToken::Never())
                   .getErrorCode());
  std::string output;
  EXPECT_EQ(0, OpensslRawVerify(TestPki::Get().signer().cert, digestFile, sig, &output)) << output;
}

TEST_F(Token, AWrongPinFailsOnceAndIsNeverPresentedAgain) {
  useModule(SoftHsmToken::ShimModule());
  SoftHsmToken::ShimReset();
  // Five tries with the same wrong PIN: the first reaches the card and is refused there, the other
  // four are refused from memory. A card that counts wrong PINs would otherwise soon be locked.
  for (int attempt = 0; attempt < 5; ++attempt) {
    auto refused = open("0000");
    ASSERT_TRUE(refused);
    EXPECT_FALSE(refused->isSessionOpen());
    EXPECT_EQ(attempt == 0 ? ErrorCode::PIN_INCORRECT : ErrorCode::PIN_REJECTED_BEFORE,
              refused->getErrorCode());
  }
  // This count is the real proof, since the error codes alone would not show whether the card was
  // asked again.
  EXPECT_EQ(1, SoftHsmToken::ShimLoginCalls());

  // The card was not locked: the right PIN opens it.
  auto session = open(SoftHsmToken::Get().pin());
  ASSERT_TRUE(session->isSessionOpen()) << U(session->getErrorDescription());
  EXPECT_EQ(2, SoftHsmToken::ShimLoginCalls());

  // While it is logged in, a second session shares the login with the same
  // PIN, and another PIN is refused without asking the card.
  auto shared = open(SoftHsmToken::Get().pin());
  EXPECT_TRUE(shared->isSessionOpen());
  auto other = open("9999");
  EXPECT_EQ(ErrorCode::PIN_INCORRECT, other->getErrorCode());
  // Still 2: neither the shared session nor the refused PIN led to another login.
  EXPECT_EQ(2, SoftHsmToken::ShimLoginCalls());
  ASSERT_EQ(0, sign(shared.get(), 0, dir_.file("shared.p7s")).getErrorCode());
}

TEST_F(Token, ALockedPinIsNotTried) {
  useModule(SoftHsmToken::ShimModule());
  SoftHsmToken::ShimReset();
  // Set before the session is opened, so that the provider sees no tries left and gives up without
  // spending a login, even with the right PIN.
  ShimSetting locked("TOLTEST_SHIM_RETRIES", "0");
  auto refused = open(SoftHsmToken::Get().pin());
  EXPECT_EQ(ErrorCode::PIN_LOCKED, refused->getErrorCode());
  EXPECT_EQ(0, SoftHsmToken::ShimLoginCalls());
}

TEST_F(Token, APinPadReaderLogsInWithoutAPin) {
  // Both values are in place before the module is chosen. The second supplies the PIN that would
  // be typed on the pad, since OpenSignSession is given none.
  ShimSetting pad("TOLTEST_SHIM_PINPAD", "1");
  ShimSetting typed("TOLTEST_SHIM_PAD_PIN", SoftHsmToken::Get().pin());
  useModule(SoftHsmToken::ShimModule());
  SoftHsmToken::ShimReset();
  EXPECT_TRUE(CSignatureProvider::getReaderPINPADSupport(ReaderOf("tol-main")));
  auto cert = firstCertificate();
  ASSERT_TRUE(cert);
  std::unique_ptr<CSignSession> session(provider_.OpenSignSession(cert.get()));
  ASSERT_TRUE(session->isSessionOpen()) << U(session->getErrorDescription());
  EXPECT_EQ(0, sign(session.get(), 0, dir_.file("pad.p7s")).getErrorCode());
}

TEST_F(Token, WithoutPinPadOrPinNothingIsTried) {
  useModule(SoftHsmToken::ShimModule());
  SoftHsmToken::ShimReset();
  auto cert = firstCertificate();
  ASSERT_TRUE(cert);
  std::unique_ptr<CSignSession> session(provider_.OpenSignSession(cert.get()));
  // Without a pad and without a PIN there is nothing to present, so the session fails before a
  // login, as the count of 0 shows.
  EXPECT_EQ(ErrorCode::PIN_REQUIRED, session->getErrorCode());
  EXPECT_EQ(0, SoftHsmToken::ShimLoginCalls());
}

TEST_F(Token, APulledCardIsCommunicationLostAndAFreshSessionWorksAgain) {
  useModule(SoftHsmToken::ShimModule());
  SoftHsmToken::ShimReset();
  auto session = open(SoftHsmToken::Get().pin());
  ASSERT_TRUE(session->isSessionOpen());
  {
    // The inner block limits how long the card is away: when it ends, the value is unset and the
    // card is back for the second session.
    ShimSetting pulled("TOLTEST_SHIM_REMOVED", "1");
    CSignatureStatus lost = sign(session.get(), 0, dir_.file("lost.p7s"));
    EXPECT_EQ(ErrorCode::CARD_COMMUNICATION_LOST, lost.getErrorCode());
    EXPECT_EQ(3, lost.getSeverity());
    EXPECT_FALSE(PathExists(dir_.file("lost.p7s")));
  }
  // The session from before the interruption is closed first; the new one has to log in and sign
  // on its own.
  session->closeSession();
  session = open(SoftHsmToken::Get().pin());
  ASSERT_TRUE(session->isSessionOpen()) << U(session->getErrorDescription());
  EXPECT_EQ(0, sign(session.get(), 0, dir_.file("back.p7s")).getErrorCode());
}

TEST_F(Token, HashesTheCardCannotSignWithAreReported) {
  useModule(SoftHsmToken::ShimModule());
  auto session = open(SoftHsmToken::Get().pin());
  ASSERT_TRUE(session->isSessionOpen());
  // With "sha256only", hash 1 signs and hash 3 is refused with its own code; with "none", even
  // hash 1 is refused.
  struct Case {
    const char* mechanisms;
    int hash;
    int code;
  } cases[] = {{"sha256only", 3, ErrorCode::CARD_ONLY_SHA256},
               {"sha256only", 1, 0},
               {"none", 1, ErrorCode::CARD_HASH_NOT_SUPPORTED}};
  for (const Case& c : cases) {
    // Set while the session is already open and removed at the end of each round, so the provider
    // has to respect what the card offers at the time of signing.
    ShimSetting mechanisms("TOLTEST_SHIM_MECHS", c.mechanisms);
    EXPECT_EQ(c.code, sign(session.get(), 0, dir_.file("m.p7s"), c.hash).getErrorCode())
        << c.mechanisms << " " << c.hash;
  }
}

TEST_F(Token, TheSystemStoreReachesTokensThroughTheProxyModule) {
  provider_.SetSignCSPMode(CSignatureProvider::CSP_SYSTEM_STORE);
  auto certs = Take(provider_.GetCertificates(true));
  // Points into `certs`, which has to stay alive until the session is opened.
  CCertRaw* plain = nullptr;
  for (auto& c : certs)
    if (U(c->getSignerCN()) == "Plain Signer") plain = c.get();
  ASSERT_NE(nullptr, plain);
  std::unique_ptr<CSignSession> session(
      provider_.OpenSignSessionSilent(plain, W(SoftHsmToken::Get().pin())));
  ASSERT_TRUE(session->isSessionOpen()) << U(session->getErrorDescription());
  const std::string signature = dir_.file("store.p7s");
  ASSERT_EQ(0, sign(session.get(), 0, signature).getErrorCode());
  EXPECT_EQ(0, OpensslCmsVerify(signature, document_, ""));
}

}  // namespace toltest::tokentest
