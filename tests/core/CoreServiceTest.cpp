// The core as the service runs it (setCallerIsService): one instance per
// service home, warnings for secrets that others can read, an unreadable
// configuration, the configured language in the document API's texts, and
// a PKCS#12 file that does not open.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <memory>

#include "CoreFixture.h"
#include "core/CMsg.h"
#include "core/ServiceHomeLock.h"
#include "ostrelapi/core/CSignatureProvider.h"
#include "ostrelapi/core/CXMLPasswordCoder.h"
#include "ostrelapi/core/ErrorCodes.h"
#include "peers/TestPki.h"

using namespace coretest;
using ostrelapi::core::CSignatureProvider;
using ostrelapi::core::CXMLPasswordCoder;
using Tollomar::Configuration::CConfiguration;
using toltest::TestPki;

namespace {

class CoreServiceTest : public CoreTest {
 protected:
  ~CoreServiceTest() override {
    core.reset();
    CSignatureProvider::SetCallerIsService(false);
    CXMLPasswordCoder::SetKeyFilePath(wxString());
  }

  // A core marked as the service with the recording target `target`; the
  // result of its StartApp in `started`.
  std::unique_ptr<TollomarCore> ServiceCore(RecordingTarget& target, bool* started) {
    std::unique_ptr<TollomarCore> made(new TollomarCore(instance.context(), nullptr));
    made->setCallerIsService(true);
    made->RegisterEventLogger(&target);
    *started = made->StartApp(true);
    return made;
  }

  void StartService() {
    bool started = false;
    core = ServiceCore(registered, &started);
    ASSERT_TRUE(started);
  }

  // The events of the core's own texts (no catalogue id) of a severity.
  std::vector<Event> Own(int severity, const std::string& target = "registered") const {
    std::vector<Event> out;
    for (const Event& e : log->Of(target))
      if (e.id == 0 && e.severity == severity) out.push_back(e);
    return out;
  }

  bool Raised(int id) const {
    for (int seen : Ids())
      if (seen == id) return true;
    return false;
  }
};

}  // namespace

TEST_F(CoreServiceTest, ASecondInstanceOnTheSameHomeDoesNotStart) {
  Configure([](CConfiguration& c) { c.SetLanguage(1); });
  StartService();
  const std::string lockFile = instance.home() + "/" + ServiceHomeLock::kFileName;
  EXPECT_EQ(std::to_string(getpid()) + "\n", toltest::ReadFile(lockFile));

  RecordingTarget second{log, "second"};
  bool started = true;
  std::unique_ptr<TollomarCore> other = ServiceCore(second, &started);
  EXPECT_FALSE(started);
  const std::vector<Event> errors = Own(EVENT_ERROR, "second");
  ASSERT_EQ(1u, errors.size());
  EXPECT_EQ(lockFile, errors[0].file);
  EXPECT_NE(std::string::npos, errors[0].message.find("in use by another instance")) << errors[0].message;
  EXPECT_NE(std::string::npos, errors[0].message.find(instance.home())) << errors[0].message;
  // Nothing was started: no start-up event, no device, no engine.
  EXPECT_EQ(1u, log->Of("second").size());
  other.reset();

  // The first is untouched and keeps the lock until it is gone.
  EXPECT_EQ(4, core->GetStatus());
  EXPECT_EQ(0, core->Start());
  EXPECT_EQ(1, core->GetStatus());
  core.reset();
  other = ServiceCore(second, &started);
  EXPECT_TRUE(started);
}

TEST_F(CoreServiceTest, ALockFileThatCannotBeUsedStopsTheStart) {
  Configure([](CConfiguration& c) { c.SetLanguage(1); });
  // A folder in the lock file's place.
  ASSERT_EQ(0, mkdir((instance.home() + "/" + ServiceHomeLock::kFileName).c_str(), 0700));
  bool started = true;
  core = ServiceCore(registered, &started);
  EXPECT_FALSE(started);
  ASSERT_EQ(1u, Own(EVENT_ERROR).size());
  EXPECT_NE(std::string::npos, Own(EVENT_ERROR)[0].message.find("cannot be used")) << Own(EVENT_ERROR)[0].message;
}

TEST_F(CoreServiceTest, SecretsAndSettingsThatOthersCanReadAreWarnedAbout) {
  const std::string keyFile = instance.home() + "/service.key";
  const std::string p12 = instance.home() + "/signer.p12";
  toltest::WriteFile(p12, toltest::ReadFile(TestPki::Get().p12()));
  CXMLPasswordCoder::SetKeyFilePath(W(keyFile));
  Configure([&](CConfiguration& c) { UsePkcs12(c, p12, TestPki::Get().p12Password()); });
  ASSERT_TRUE(toltest::PathExists(keyFile));
  struct Case {
    const char* name;
    mode_t config, key, pkcs12;
    std::vector<std::string> warned;
  } cases[] = {
      {"all private", 0600, 0600, 0600, {}},
      {"group may read", 0640, 0640, 0640, {}},
      {"others may read everything", 0644, 0604, 0644, {instance.configFile(), keyFile, p12}},
      {"only the PKCS#12 file", 0600, 0600, 0604, {p12}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(0, chmod(instance.configFile().c_str(), c.config));
    ASSERT_EQ(0, chmod(keyFile.c_str(), c.key));
    ASSERT_EQ(0, chmod(p12.c_str(), c.pkcs12));
    log->Clear();
    StartService();
    std::vector<std::string> warned;
    for (const Event& e : Own(EVENT_WARNING)) {
      warned.push_back(e.file);
      EXPECT_NE(std::string::npos, e.message.find(e.file)) << e.message;
    }
    EXPECT_EQ(c.warned, warned);
    // A warning only: the device is set up all the same.
    EXPECT_TRUE(Raised(10509));
    core.reset();
  }
}

TEST_F(CoreServiceTest, AnUnreadableConfigurationSaysWhereItWasKept) {
  Configure([](CConfiguration& c) { c.SetLanguage(1); });
  const std::string whole = toltest::ReadFile(instance.configFile());
  // Half written.
  toltest::WriteFile(instance.configFile(), whole.substr(0, whole.size() / 2));
  StartService();
  EXPECT_FALSE(Raised(10206));
  std::vector<Event> errors = Own(EVENT_ERROR);
  ASSERT_EQ(1u, errors.size());
  EXPECT_EQ(instance.configFile(), errors[0].file);
  const std::string& text = errors[0].message;
  const std::string kept = instance.configFile() + ".broken-";
  const std::string::size_type at = text.find(kept);
  ASSERT_NE(std::string::npos, at) << text;
  const std::string keptAs = text.substr(at, text.find(' ', at + kept.size()) - at);
  EXPECT_EQ(whole.substr(0, whole.size() / 2), toltest::ReadFile(keptAs));
  // The factory defaults speak German.
  EXPECT_NE(std::string::npos, text.find("Werkseinstellungen")) << text;

  // A reload that meets a broken file says the same.
  toltest::WriteFile(instance.configFile(), "<configuration>");
  log->Clear();
  core->LoadConfig(true);
  errors = Own(EVENT_ERROR);
  ASSERT_EQ(1u, errors.size());
  EXPECT_NE(std::string::npos, errors[0].message.find(".broken-")) << errors[0].message;

  // A file that reads is reported as read.
  Configure();
  log->Clear();
  core.reset();
  StartService();
  EXPECT_TRUE(Raised(10206));
  EXPECT_TRUE(Own(EVENT_ERROR).empty());
}

// Factory defaults in place of a half-written file: without
// TOLLOMAR_DEFAULT_ADMIN_PASSWORD they keep the interface off at this and
// every later start, which say how to switch it on; with it, this start
// holds the interface off and the next one opens it.
TEST_F(CoreServiceTest, FactoryDefaultsForAnUnreadableFileKeepTheInterfaceOff) {
  const char kHowTo[] = "TOLLOMAR_DEFAULT_ADMIN_PASSWORD";
  const char kHeldOff[] = "Die Netzwerkschnittstelle wird nicht gestartet.";
  auto howTo = [&] {
    std::vector<Event> said;
    for (const Event& e : log->Of("registered"))
      if (e.message.find(kHowTo) != std::string::npos) said.push_back(e);
    return said;
  };
  struct Case {
    const char* setting;  // null: not set
    bool heldOff;         // the first start says it holds the interface off
    int serversNext;      // servers made by the next start
  };
  for (const Case& c : {Case{nullptr, false, 0}, Case{"operator-chose-this", true, 1}}) {
    SCOPED_TRACE(c.setting != nullptr ? c.setting : "not set");
    if (c.setting != nullptr)
      setenv(kHowTo, c.setting, 1);
    else
      unsetenv(kHowTo);
    seams.withServer = true;
    seams.serversMade = 0;
    Configure([](CConfiguration& config) { config.GetRemoteConnDescriptor()->SetActivated(true); });
    const std::string whole = toltest::ReadFile(instance.configFile());
    toltest::WriteFile(instance.configFile(), whole.substr(0, whole.size() / 2));
    log->Clear();
    StartService();
    EXPECT_EQ(0, seams.serversMade);
    const std::vector<Event> errors = Own(EVENT_ERROR);
    ASSERT_EQ(1u, errors.size());
    EXPECT_EQ(c.heldOff, errors[0].message.find(kHeldOff) != std::string::npos) << errors[0].message;
    EXPECT_EQ(c.heldOff ? 0u : 1u, howTo().size());

    core.reset();
    log->Clear();
    StartService();
    EXPECT_EQ(c.serversNext, seams.serversMade);
    EXPECT_TRUE(Own(EVENT_ERROR).empty());
    const std::vector<Event> said = howTo();
    ASSERT_EQ(c.serversNext == 0 ? 1u : 0u, said.size());
    if (!said.empty()) {
      EXPECT_EQ(EVENT_INFO, said[0].severity);
      EXPECT_EQ(instance.configFile(), said[0].file);
    }
    core.reset();
  }
  unsetenv(kHowTo);
}

TEST_F(CoreServiceTest, TheConfiguredLanguageReachesTheDocumentApiTexts) {
  const struct {
    int language;
    const char* text;
  } cases[] = {{1, "The PIN or password is wrong."}, {0, "Die PIN oder das Passwort ist falsch."}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.language);
    Configure([&](CConfiguration& config) { config.SetLanguage(c.language); });
    StartService();
    EXPECT_EQ(c.text, S(core->GetSignatureProvider()->GetErrorText(ostrelapi::core::ErrorCode::PIN_INCORRECT)));
    core.reset();
  }
}

TEST_F(CoreServiceTest, APkcs12FileThatDoesNotOpenEndsTheAutomaticStartVisibly) {
  const std::string keyFile = instance.home() + "/service.key";
  struct Case {
    const char* name;
    std::string password;
    bool removeKeyFile;
    std::string cause;
  } cases[] = {
      {"wrong password", "not-the-password", false, "the password does not open the PKCS#12 file"},
      {"key file missing", TestPki::Get().p12Password(), true, keyFile + " does not exist"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CXMLPasswordCoder::SetKeyFilePath(W(keyFile));
    Configure([&](CConfiguration& config) {
      config.SetLanguage(1);
      UsePkcs12(config, TestPki::Get().p12(), c.password);
      config.SetAutostart(true);
      config.SetAutostartCertificateSearchStrategy(4);
    });
    if (c.removeKeyFile) {
      ASSERT_EQ(0, std::remove(keyFile.c_str()));
    }
    log->Clear();
    StartService();
    // Never "can be used", nor "the password is empty".
    EXPECT_FALSE(Raised(10509));
    EXPECT_FALSE(Raised(10507));
    EXPECT_EQ(4, core->GetStatus());
    EXPECT_EQ(0, seams.enginesMade);
    const std::vector<Event> errors = Own(EVENT_ERROR);
    ASSERT_EQ(2u, errors.size());  // the device set-up, then the automatic start
    for (const Event& e : errors) {
      EXPECT_NE(std::string::npos, e.message.find(c.cause)) << e.message;
      EXPECT_EQ(std::string::npos, e.message.find(TestPki::Get().p12Password())) << e.message;
      EXPECT_EQ(S(W(TestPki::Get().p12())), e.file);
    }
    EXPECT_NE(std::string::npos, errors[1].message.find("not started automatically")) << errors[1].message;
    core.reset();
  }
}
