// Start-up and the configuration: defaults for a missing file, resources,
// values not taken as written, loading, storing and replacing, and the
// sign-cert-info file.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>

#include "CoreFixture.h"
#include "core/CMsg.h"
#include "core/CoreMessages.h"
#include "ostrelapi/core/CSignatureProvider.h"

using namespace coretest;
using Tollomar::Configuration::CConfiguration;

// Each test writes the configuration file or leaves it absent, starts a core on the temporary
// instance, and judges the outcome by the recorded events and the core's state. Most checks
// compare catalogue ids, which IdOf derives from the message text. StartCore(true) leaves the
// start-up events in the log, while after a plain StartCore() the log is still empty, so later
// tests can compare whole id lists. Tests that loop over cases reset the core at the end of each
// round, before the next one rewrites the file.
TEST_F(CoreTest, MissingConfigurationIsWrittenWithDefaultsAndTheServiceWaits) {
  ASSERT_FALSE(toltest::PathExists(instance.configFile()));
  StartCore(true);
  EXPECT_TRUE(toltest::PathExists(instance.configFile()));
  EXPECT_EQ(4, core->GetStatus());
  ASSERT_NE(nullptr, core->GetConfig());
  EXPECT_FALSE(core->GetConfig()->IsAutostart());
  EXPECT_NE(nullptr, core->GetSignatureProvider());
  EXPECT_EQ(0, seams.enginesMade);
  EXPECT_EQ("TEST1", S(core->GetInstanceName()));
  EXPECT_EQ(S(CMsg(10076)) + " (Lib " + S(ostrelapi::core::CSignatureProvider::getVersion()) + ")",
            S(core->GetVersion()));

  const std::vector<int> ids = Ids();
  // Ends the test on a shorter list, because begin() + 3 and the index [2] below would run past
  // the end.
  ASSERT_GE(ids.size(), 3u);
  // Not "read from" (10206): the start says that the defaults were written.
  EXPECT_EQ((std::vector<int>{10074, 10371, 0}), std::vector<int>(ids.begin(), ids.begin() + 3));
  EXPECT_EQ(ids.end(), std::find(ids.begin(), ids.end(), 10206));
  // This event has id 0: its text comes from CoreMessages, not from an id that IdOf tries, so the
  // full text is compared instead.
  const Event loaded = log->Of("registered")[2];
  EXPECT_EQ(instance.configFile(), loaded.file);
  EXPECT_EQ(EVENT_INFO, loaded.severity);
  EXPECT_EQ(S(CoreMessages::Text(CoreMessages::CONFIG_DEFAULTS_WRITTEN, W(instance.configFile()))),
            loaded.message);
  EXPECT_NE(std::string::npos, log->Of("registered")[1].message.find("'STANDARD'"));
  // The configured target existed before the first event.
  EXPECT_EQ(ids, log->Ids("configured"));
}

// The replacement folder holds a policy file with unusable content and no error-code file, so one
// start covers both an unreadable and an absent resource.
TEST_F(CoreTest, ResourcesThatCannotBeReadAreReportedAndStartUpGoesOn) {
  toltest::TempDir resources("tol-res");
  toltest::WriteFile(resources.file("AlgorithmSuitabilityPolicy.xml"), "not a policy");
  instance.context()->SetRessourcePath(W(resources.path()));
  Configure();
  StartCore(true);
  const std::string codes = resources.path() + "/ERRORCODES-DE.xml";
  const std::string policy = resources.path() + "/AlgorithmSuitabilityPolicy.xml";
  std::vector<Event> errors;
  for (const Event& e : log->Of("alarm")) errors.push_back(e);
  ASSERT_EQ(2u, errors.size());
  EXPECT_EQ(10369, errors[0].id);
  EXPECT_NE(std::string::npos, errors[0].message.find(codes));
  // The file field carries the configuration file; the resource that failed is named only in the
  // message text.
  EXPECT_EQ(instance.configFile(), errors[0].file);
  EXPECT_EQ(12773, errors[1].id);
  EXPECT_NE(std::string::npos, errors[1].message.find(policy));
  EXPECT_EQ(4, core->GetStatus());
  EXPECT_NE(nullptr, core->GetSignatureProvider());

  // A missing policy file is skipped without event.
  std::remove(policy.c_str());
  // Drops the two alarms of the first start. The second must give 10369 again, as the error codes
  // are still absent, but no 12773.
  log->Clear();
  StartCore(true);
  EXPECT_EQ((std::vector<int>{10369}), log->Ids("alarm"));
}

TEST_F(CoreTest, ValuesNotTakenAsWrittenAreReportedAndAnUnknownModeStartsNoEngine) {
  Configure([](CConfiguration& c) {
    // Language 1 selects the English texts, and the expected sentences below are compared word for
    // word.
    c.SetLanguage(1);
    c.SetCSPMode(0);
  });
  // The bad values are planted by editing the stored file as text. Each pattern includes the
  // following "<", so it matches a whole value: "<port>7890<" would not match a port of 78901.
  std::string xml = toltest::ReadFile(instance.configFile());
  for (const auto& [from, to] : {std::make_pair(std::string("<operationmode>FILESTORE<"), std::string("<operationmode>BOGUS<")),
                                 std::make_pair(std::string("<port>7890<"), std::string("<port>78x0<")),
                                 std::make_pair(std::string("<reviewdocuments>false<"),
                                                std::string("<reviewdocuments>maybe<"))}) {
    const size_t at = xml.find(from);
    // Stops if the stored file no longer spells the default this way; replace() at npos would
    // throw.
    ASSERT_NE(std::string::npos, at) << from;
    xml.replace(at, from.size(), to);
  }
  toltest::WriteFile(instance.configFile(), xml);
  StartCore(true);
  std::vector<std::pair<int, std::string>> said;
  // Module and file together keep the other start-up events out of the comparison.
  for (const Event& e : log->Of("registered"))
    if (e.module == MODULE_CONFIGURATION && e.file == instance.configFile()) said.emplace_back(e.severity, e.message);
  // The order counts too: mode, port, then reviewdocuments. For "78x0" the leading digits are
  // kept, giving 78, while "maybe" falls back to the false that stood there before.
  const std::vector<std::pair<int, std::string>> expected = {
      {EVENT_ERROR,
       "The operation mode \"BOGUS\" of the configuration file is unknown (known modes: FILESTORE, KOFAX, SOAP, "
       "SMTP, TOLPRO, NETWORK, KODAK, KOFAX_XML); no signature instance is started."},
      {EVENT_WARNING, "The setting <port> of the configuration file holds \"78x0\", which is not a whole number; 78 "
                      "is used."},
      {EVENT_WARNING, "The setting <reviewdocuments> of the configuration file holds \"maybe\", which is neither on "
                      "(true, yes, on, 1) nor off (false, no, off, 0); false is used."},
  };
  EXPECT_EQ(expected, said);

  log->Clear();
  core->SetTimestampInstance(true);
  // With no engine for the unknown mode, Start must return nonzero, raise 10131 alone and leave
  // the status short of running.
  EXPECT_NE(0, core->Start());
  EXPECT_EQ((std::vector<int>{10131}), Ids());
  EXPECT_NE(TollomarCore::STATUS_RUNNING, core->GetStatus());
}

TEST_F(CoreTest, LoadingKeepsOrReplacesTheConfigurationAndSetsTheLanguage) {
  // Pairs the configured language with the catalogue index it must select: 1 gives 0, while 0 and
  // 2 both give 1.
  struct Case {
    int language;
    int catalogue;
  };
  for (const Case& c : {Case{1, 0}, Case{0, 1}, Case{2, 1}}) {
    SCOPED_TRACE(c.language);
    Configure([&](CConfiguration& config) {
      config.SetLanguage(c.language);
      config.GetSignatureSessionConstraint()->SetMode(2);
      config.GetSignatureSessionConstraint()->SetLimit(40);
    });
    StartCore();
    EXPECT_EQ(c.catalogue, CMsg::m_iLanguage);
    EXPECT_EQ(2, core->GetSessionConstraintMode());
    EXPECT_EQ(40, core->GetSessionConstraintLimit());

    CConfiguration* held = core->GetConfig();
    // Moves the core away from the configured mode 2, so that the 2 expected below proves
    // LoadConfig(false) applied the configuration again while keeping the same object.
    core->SetSessionConstraint(1, 0);
    core->LoadConfig(false);
    EXPECT_EQ(held, core->GetConfig());
    EXPECT_EQ(2, core->GetSessionConstraintMode());

    Configure([](CConfiguration& config) { config.SetLanguage(1); });
    // Set by hand so that the 0 expected below can only come from LoadConfig(true); in the first
    // round the catalogue was 0 already.
    CMsg::m_iLanguage = 1;
    core->LoadConfig(true);
    EXPECT_NE(held, core->GetConfig());
    EXPECT_EQ(0, CMsg::m_iLanguage);
    core.reset();
  }
}

TEST_F(CoreTest, StoringReportsItsOutcome) {
  Configure();
  StartCore();
  EXPECT_TRUE(core->SaveConfig());
  EXPECT_EQ((std::vector<int>{10399}), Ids());

  // A configuration whose file cannot be written.
  log->Clear();
  // A path below a regular file cannot be written, not even by root.
  toltest::WriteFile(instance.home() + "/plain", "");
  const std::string unwritablePath = instance.home() + "/plain/config.xml";
  instance.context()->SetConfigfile(W(unwritablePath));
  // The core takes over this very object, as the pointer comparison below shows, even though
  // UpdateConfig returns false. The test therefore does not delete it.
  CConfiguration* unwritable = new CConfiguration(instance.context());
  EXPECT_FALSE(core->UpdateConfig(unwritable, true));
  const std::vector<Event> events = log->Of("registered");
  ASSERT_FALSE(events.empty());
  // Only the last event is checked here, as replacing the configuration may report more; the
  // SaveConfig below pins the list to 10402 alone.
  EXPECT_EQ(10402, events.back().id);
  EXPECT_EQ(unwritablePath, events.back().file);
  EXPECT_EQ(unwritable, core->GetConfig());
  log->Clear();
  EXPECT_FALSE(core->SaveConfig());
  EXPECT_EQ((std::vector<int>{10402}), Ids());
}

TEST_F(CoreTest, SignCertInfoFileHoldsTheEndOfValidity) {
  struct Case {
    const char* name;
    std::string file;  // relative to the home; empty: none configured
    wxDateTime validTo;
    bool written;
    std::string content;
  };
  const Case cases[] = {
      {"a date", "certinfo.txt", wxDateTime(7, wxDateTime::Feb, 2031, 12, 0), true, "07.02.2031"},
      {"an invalid date", "certinfo.txt", wxDateTime(), true, "?"},
      {"no file configured", "", wxDateTime(7, wxDateTime::Feb, 2031), false, ""},
      {"a folder that does not exist", "no/such/folder/info.txt", wxDateTime(7, wxDateTime::Feb, 2031), false,
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = c.file.empty() ? "" : instance.home() + "/" + c.file;
    Configure([&](CConfiguration& config) { config.SetSignCertInfoFile(W(path)); });
    StartCore();
    // Written in every case. Where a write is expected, the old text must be gone completely,
    // including its newline; in the other cases it must survive.
    toltest::WriteFile(instance.home() + "/certinfo.txt", "previous content\n");
    core->writeSignCertInfoFile(c.validTo);
    if (c.written) {
      EXPECT_EQ(c.content, toltest::ReadFile(path));
      struct stat info;
      ASSERT_EQ(0, stat(path.c_str(), &info));
      // The mask can only be read by setting it, so it is set to 0 and put back at once. With a
      // mask of 022 the file must have mode 0644.
      const mode_t mask = umask(0);
      umask(mask);
      EXPECT_EQ(0666 & ~mask, info.st_mode & 0777);
    } else {
      EXPECT_EQ("previous content\n", toltest::ReadFile(instance.home() + "/certinfo.txt"));
      if (!path.empty()) {
        EXPECT_FALSE(toltest::PathExists(path));
      }
    }
    // Even the missing folder, where nothing can be written, must raise no event.
    EXPECT_TRUE(Ids().empty());
    core.reset();
  }
}
