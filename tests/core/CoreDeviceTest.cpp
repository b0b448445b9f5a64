// The signature device and the choice of the start certificate against the
// real provider: a PKCS#12 file of the test PKI and the SoftHSM2 token
// "tol-multi" (qualified signer, mail signer, CA certificate).
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>

#include "CoreFixture.h"
#include "core/CMsg.h"
#include "ostrelapi/core/CCertRaw.h"
#include "ostrelapi/core/CSignatureProvider.h"
#include "ostrelapi/core/CSmartcardModule.h"
#include "support/SoftHsmToken.h"
#include "peers/TestPki.h"

using namespace coretest;
using ostrelapi::core::CCertRaw;
using ostrelapi::core::CSignatureProvider;
using ostrelapi::core::CSmartcardModule;
using Tollomar::Configuration::CConfiguration;
using toltest::SoftHsmToken;
using toltest::TestPki;

namespace {

// Finds the reader whose card name equals the token label and returns its index, or -1 when no
// token has that name. The index is looked up each time, as the order of the readers is not fixed
// by the tests.
int ReaderOf(const std::string& label) {
  for (int i = 0; i < CSignatureProvider::getNumReaders(); ++i)
    if (S(CSmartcardModule::getSmartCardName(i)) == label) return i;
  return -1;
}

// Translates the token label into the reader name that the configuration has to hold. The token
// must be present, since the index is passed on without a check for -1.
std::string ReaderName(const std::string& label) {
  return CSignatureProvider::getReaderName(ReaderOf(label));
}

std::string Lower(std::string s) {
  // The parameter is an unsigned char because tolower is undefined for negative values, which a
  // plain char can hold.
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
  return s;
}

// Ids of the events that this area raises, in order (start-up noise of
// other areas left out).
std::vector<int> DeviceIds(const std::vector<int>& ids) {
  std::vector<int> out;
  for (int id : ids)
    if ((id >= 10500 && id <= 10552) || id == 10084 || id == 10085 || id == 10107 || id == 10276 ||
        (id >= 10372 && id <= 10382) || id == 10425 || id == 11033 || (id >= 10277 && id <= 10279))
      out.push_back(id);
  return out;
}

// Mode 1 selects the card reader. The certificate index is set to 0 explicitly, so a test that
// needs another one has to change it after this call.
void UseMultiToken(CConfiguration& c) {
  c.SetCSPMode(1);
  c.GetCSPModuleDescriptor()->SetName(W(ReaderName("tol-multi")));
  c.GetCSPModuleDescriptor()->SetCertId(0);
}

}  // namespace

TEST_F(CoreTest, DeviceSetUpByConfiguredMode) {
  const std::string p12 = TestPki::Get().p12();
  const std::string password = TestPki::Get().p12Password();
  struct Case {
    const char* name;
    std::function<void(CConfiguration&)> configure;
    bool usable;
    int cspMode;
    std::vector<int> events;
    const char* error;  // in the text of an ERROR of the core's own; null: none
  };
  // The event lists tell the failures apart. A missing password adds 10507, a wrong one adds no
  // event of its own, and a missing file adds 10510 without an error text. Mode 5 behaves exactly
  // like mode 0, although the stored mode is 5.
  const Case cases[] = {
      {"pkcs12", [&](CConfiguration& c) { UsePkcs12(c, p12, password); }, true, 2, {10508, 10509}, nullptr},
      // A file that does not open is never called usable.
      {"pkcs12 without password",
       [&](CConfiguration& c) { UsePkcs12(c, p12, ""); },
       false,
       2,
       {10508, 10507},
       "the password does not open the PKCS#12 file"},
      {"pkcs12 wrong password",
       [&](CConfiguration& c) { UsePkcs12(c, p12, "wrong"); },
       false,
       2,
       {10508},
       "the password does not open the PKCS#12 file"},
      {"pkcs12 is no PKCS#12 file",
       [&](CConfiguration& c) { UsePkcs12(c, instance.home() + "/config.xml", password); },
       false,
       2,
       {10508},
       "not a PKCS#12 file"},
      {"pkcs12 file missing",
       [&](CConfiguration& c) { UsePkcs12(c, instance.home() + "/none.p12", password); },
       false,
       2,
       {10508, 10510},
       nullptr},
      {"system store", [](CConfiguration& c) { c.SetCSPMode(0); }, true, 0, {10382}, nullptr},
      {"unknown mode means system store", [](CConfiguration& c) { c.SetCSPMode(5); }, true, 0, {10382}, nullptr},
      {"card reader by alias", UseMultiToken, true, 1, {10378, 10107, 10381, 10380}, nullptr},
      {"card reader alias unknown",
       [](CConfiguration& c) {
         c.SetCSPMode(1);
         c.GetCSPModuleDescriptor()->SetName("no such reader");
       },
       false,
       1,
       {10378, 10107, 10381, 10276},
       nullptr},
  };
  Configure();
  // One core serves all cases, so each set-up also has to replace whatever the previous case left
  // in place.
  StartCore();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Through a copy: not every value can be written to the file.
    CConfiguration* copy = new CConfiguration(core->GetConfig());
    c.configure(*copy);
    // The copy is handed over and not deleted here.
    core->UpdateConfig(copy, false);
    // Cleared after the update and directly before InitCSP, so that the lists hold only what the
    // device set-up itself raises.
    log->Clear();
    EXPECT_EQ(c.usable, core->InitCSP());
    EXPECT_EQ(c.cspMode, core->GetCSPMode());
    EXPECT_EQ(c.events, DeviceIds(Ids()));
    std::vector<std::string> own;
    // The core's own error messages carry id 0, which DeviceIds drops; they are therefore
    // collected separately by severity.
    for (const Event& e : log->Of("registered"))
      if (e.id == 0 && e.severity == EVENT_ERROR) own.push_back(e.message);
    if (c.error == nullptr) {
      EXPECT_TRUE(own.empty()) << own.front();
    } else {
      ASSERT_EQ(1u, own.size());
      EXPECT_NE(std::string::npos, own[0].find(c.error)) << own[0];
      // The error may name the cause but not the password of the test file.
      EXPECT_EQ(std::string::npos, own[0].find(password)) << own[0];
    }
  }
}

TEST_F(CoreTest, CardReaderSettingsReachTheProvider) {
  // Slot 4 and certificate 2 are different, non-zero numbers, so a value that was swapped or never
  // passed on would be seen.
  Configure([](CConfiguration& c) {
    UseMultiToken(c);
    c.GetCSPModuleDescriptor()->SetSlotId(4);
    c.GetCSPModuleDescriptor()->SetCertId(2);
  });
  StartCore(true);
  CSignatureProvider* provider = core->GetSignatureProvider();
  EXPECT_EQ(ReaderOf("tol-multi"), provider->getSSLReaderID());
  EXPECT_EQ(4, provider->getSSLSlotID());
  EXPECT_EQ(2, provider->getSSLCertID());
  const std::vector<Event> events = log->Of("registered");
  auto selected = std::find_if(events.begin(), events.end(), [](const Event& e) { return e.id == 10380; });
  // Asserted first, because the lines below read through the iterator.
  ASSERT_NE(events.end(), selected);
  EXPECT_EQ(S(instance.context()->GetReaderConfigLocation()), selected->file);
  EXPECT_TRUE(toltest::PathExists(selected->file));
}

TEST_F(CoreTest, SearchStrategiesOnATokenWithSeveralCertificates) {
  Configure(UseMultiToken);
  StartCore();
  // Serial numbers as the device reports them, and the first valid
  // end-entity certificate in device order.
  std::map<std::string, std::string> serialOf;
  std::string firstValid;
  {
    // The caller owns both the list and the certificates in it: each certificate goes into a
    // unique_ptr while the list is walked, and the list itself is deleted afterwards.
    wxList* list = core->GetCertificates();
    ASSERT_NE(nullptr, list);
    for (wxList::compatibility_iterator n = list->GetFirst(); n; n = n->GetNext()) {
      std::unique_ptr<CCertRaw> cert(static_cast<CCertRaw*>(n->GetData()));
      serialOf[S(cert->getSignerCN())] = S(cert->getSerialNum());
      // Works out the expected result of strategy 4 independently. Which certificate comes first
      // depends on the token, so the name cannot be written into the table.
      if (firstValid.empty() && cert->isValid() && !cert->isCaCert()) firstValid = S(cert->getSignerCN());
    }
    delete list;
  }
  // The map is keyed by common name, so three entries also mean three different names. The serial
  // numbers used below would otherwise be empty.
  ASSERT_EQ(3u, serialOf.size());

  struct Case {
    int strategy;
    std::string serial;
    std::string picked;  // common name; empty: none
    std::vector<int> events;
  };
  // Strategy 0 searches by serial number, ignores upper and lower case and accepts even the CA
  // certificate; an unknown number adds 10085. Strategy 1 finds nothing on this token with its
  // three certificates, though it does pick the one from the PKCS#12 file in other tests. The
  // values 7 and -1 return nothing and raise no event.
  const Case cases[] = {
      {0, Lower(serialOf["Mail Signer"]), "Mail Signer", {10545}},
      {0, serialOf["Tollomar Test CA"], "Tollomar Test CA", {10545}},
      {0, "ABCDEF99", "", {10545, 10085}},
      {1, "", "", {10546, 10552}},
      {2, "", "Mail Signer", {10547}},
      {3, "", "Qualified Signer", {10548}},
      {4, "", firstValid, {10549}},
      {5, "", "Mail Signer", {10550}},
      {6, "", "Qualified Signer", {10551}},
      {7, "", "", {}},
      {-1, "", "", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "strategy " << c.strategy << " " << c.serial);
    Configure([&](CConfiguration& config) {
      UseMultiToken(config);
      config.SetAutostartCertificate(W(c.serial));
    });
    // The serial number travels through the configuration file, so the file has to be read again
    // before each search.
    core->LoadConfig(true);
    log->Clear();
    std::unique_ptr<CCertRaw> cert(core->SearchAutoStartCert(c.strategy));
    EXPECT_EQ(c.picked, cert ? S(cert->getSignerCN()) : "");
    // Compared without the DeviceIds filter: any further event raised by the search would fail the
    // case.
    EXPECT_EQ(c.events, Ids());
  }
}

TEST_F(CoreTest, SearchWithoutACertificateListRaisesNothing) {
  Configure([&](CConfiguration& c) { UsePkcs12(c, instance.home() + "/none.p12", "x"); });
  StartCore();
  // With the PKCS#12 file missing there is no list to search, so not even the event of the
  // strategy, 10546, is raised.
  EXPECT_EQ(nullptr, core->SearchAutoStartCert(1));
  EXPECT_TRUE(Ids().empty());
}

TEST_F(CoreTest, AutostartWithAPkcs12FileSelectsStartsAndKeepsSecretsOut) {
  // A distinctive text, so that finding it in a log can only mean that the PIN itself was written
  // there.
  const std::string pin = "pin-7351-never-logged";
  const std::string infoFile = instance.home() + "/certinfo.txt";
  Configure([&](CConfiguration& c) {
    UsePkcs12(c, TestPki::Get().p12(), TestPki::Get().p12Password());
    c.SetAutostart(true);
    c.SetAutostartCertificateSearchStrategy(1);
    c.GetCSPModuleDescriptor()->SetAdvancedPin(W(pin));
    c.SetSignCertInfoFile(W(infoFile));
  });
  // Opened before the core starts, so that the output of the whole start is searched for secrets.
  toltest::LogCapture capture;
  StartCore(true);
  EXPECT_EQ(1, core->GetStatus());
  ASSERT_NE(nullptr, core->GetCertificate());
  EXPECT_EQ("Mail Signer", S(core->GetCertificate()->getSignerCN()));
  EXPECT_FALSE(core->IsTimestampInstance());
  EXPECT_EQ((std::vector<std::string>{"Initialize", "Start pin"}), seams.engines->Calls());
  // Shows the order of an automatic start: device set-up (10508, 10509), search by strategy 1
  // (10546), selection, and then the digest report, whose 10278 stands for a certificate that is
  // not qualified.
  EXPECT_EQ((std::vector<int>{10508, 10509, 10546, 10084, 10372, 10278, 10376}), DeviceIds(Ids()));
  // The info file holds just the end of the certificate's validity as day, month and year, without
  // a line break.
  EXPECT_EQ(S(core->GetCertificate()->getValidTo().Format("%d.%m.%Y")), toltest::ReadFile(infoFile));

  for (const std::string& secret : {pin, TestPki::Get().p12Password()}) {
    EXPECT_FALSE(capture.contains(secret)) << secret;
    for (const Event& e : log->All()) EXPECT_EQ(std::string::npos, e.message.find(secret)) << e.message;
  }
}

TEST_F(CoreTest, AutostartRefusesAnIncompletePkcs12Setting) {
  const std::string p12 = TestPki::Get().p12();
  struct Case {
    std::string file;
    std::string password;
    int event;
  };
  // Each gap has its own event: no file name, a file that does not exist, and an empty password
  // for a file that does.
  const Case cases[] = {
      {"", "secret", 10505},
      {instance.home() + "/none.p12", "secret", 10506},
      {p12, "", 10507},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.event);
    Configure([&](CConfiguration& config) {
      UsePkcs12(config, c.file, c.password);
      config.SetAutostart(true);
      config.SetAutostartCertificateSearchStrategy(1);
    });
    StartCore(true);
    // The automatic start's refusal comes last (the device set-up may have
    // warned of the same setting before).
    const std::vector<Event> events = log->Of("registered");
    // Searched from the back, because the first match could be the earlier warning of the device
    // set-up, which need not have the severity expected below.
    auto refusal =
        std::find_if(events.rbegin(), events.rend(), [&](const Event& e) { return e.id == c.event; });
    ASSERT_NE(events.rend(), refusal);
    EXPECT_EQ(3, refusal->severity);
    EXPECT_EQ(c.file, refusal->file);
    EXPECT_EQ(4, core->GetStatus());
    // The refusal comes before an engine is made, so nothing has to be undone.
    EXPECT_EQ(0, seams.enginesMade);
    EXPECT_FALSE(core->IsTimestampInstance());
    // The old core goes before the next case starts a new one, and the log is emptied after that,
    // so that events from its shutdown do not leak into the next case.
    core.reset();
    log->Clear();
  }
}

TEST_F(CoreTest, TimestampOnlyAutostartNeedsNoCertificate) {
  Configure([](CConfiguration& c) {
    UseMultiToken(c);
    c.SetAutostart(true);
    // Binary mode 50 makes this a time-stamp-only instance, which the check of IsTimestampInstance
    // below confirms. No search strategy or serial number is configured.
    c.GetSignatureMode()->SetBinaryMode(50);
  });
  StartCore(true);
  EXPECT_EQ(1, core->GetStatus());
  EXPECT_EQ(nullptr, core->GetCertificate());
  EXPECT_TRUE(core->IsTimestampInstance());
  // 10545 to 10552 are the events of the certificate search; none of them may appear, so the
  // search is skipped and not merely unsuccessful.
  for (int id : Ids()) EXPECT_FALSE(id >= 10545 && id <= 10552) << id;

  // Without the time-stamp-only mark nothing happens.
  core->Stop();
  // The mark has to be taken away by hand, as it would otherwise let the start go through again.
  // Status 3, left by Stop, must then stay unchanged.
  core->SetTimestampInstance(false);
  log->Clear();
  core->DoAutostart();
  EXPECT_TRUE(Ids().empty());
  EXPECT_EQ(3, core->GetStatus());
}

TEST_F(CoreTest, DigestAlgorithmReport) {
  struct Case {
    const char* name;
    bool advanced;
    int digest;
    bool qualified, eSign, eSeal;
    std::vector<int> events;
  };
  // Advanced mode takes precedence: the certificate counts as qualified there, yet 11033 is
  // reported. For a qualified certificate, digest 0 raises the pair 10279 and 10277 in place of
  // the seal or signature event. 10376 closes every report.
  const Case cases[] = {
      {"advanced mode", true, 0, true, false, false, {11033, 10376}},
      {"qualified seal", false, 1, true, false, true, {10517, 10376}},
      {"qualified signature", false, 1, true, true, false, {10516, 10376}},
      {"qualified with SHA-1", false, 0, true, false, false, {10279, 10277, 10376}},
      {"advanced certificate", false, 0, false, false, false, {10278, 10376}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Configure([&](CConfiguration& config) { config.SetDigestAlgo(c.digest); });
    StartCore();
    // Advanced mode is not part of the file: set it on a copy.
    CConfiguration* copy = new CConfiguration(core->GetConfig());
    copy->SetAdvancedMode(c.advanced);
    // The digest came through the file and survives in the copy; only the advanced mode is added
    // on top.
    core->UpdateConfig(copy, false);
    log->Clear();
    core->LogDigestAlgoInfos(c.qualified, c.eSign, c.eSeal);
    EXPECT_EQ(c.events, Ids());
    const Event last = log->Of("registered").back();
    // Digest 0 is SHA-1 and 1 is SHA-256; the closing event has to name the algorithm that is
    // configured.
    EXPECT_NE(std::string::npos, last.message.find(c.digest == 0 ? "SHA-1" : "SHA-256")) << last.message;
    core.reset();
    log->Clear();
  }
}

TEST_F(CoreTest, SelectingNothingOnlyClears) {
  Configure([](CConfiguration& c) { UsePkcs12(c, TestPki::Get().p12(), TestPki::Get().p12Password()); });
  StartCore();
  std::unique_ptr<CCertRaw> cert(core->SearchAutoStartCert(1));
  ASSERT_TRUE(cert);
  core->SelectCertificate(cert.get());
  // The core keeps an object of its own, so the caller still owns the certificate it passed in and
  // the unique_ptr may delete it.
  EXPECT_NE(cert.get(), core->GetCertificate());
  log->Clear();
  // Null is a valid argument: it removes the selection without an event, so a log reader sees no
  // certificate reported as selected.
  core->SelectCertificate(nullptr);
  EXPECT_EQ(nullptr, core->GetCertificate());
  EXPECT_TRUE(Ids().empty());
}
