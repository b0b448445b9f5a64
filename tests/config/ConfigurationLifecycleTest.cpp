// Loading the configuration: a readable file, a missing file (factory
// defaults, stored once), an unreadable file (kept aside, then defaults).
#include <gtest/gtest.h>
#include <wx/datetime.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <regex>

#include "ConfigTestUtil.h"
#include "FakeSerializers.h"
#include "config/reader/ConfigReaderFactory.h"
#include "config/writer/ConfigWriterFactory.h"
#include "core/ApplicationContext.h"
#include "util/Limits.h"

using namespace configtest;
using Tollomar::Configuration::CSignaturePosition;
namespace fs = std::filesystem;

namespace {

// Gives name|definition|anchor|x|y|page|page position|default, so that a whole position compares
// as one text and a mismatch prints readably.
std::string Position(const CSignaturePosition* p) {
  return S(p->getName()) + "|" + S(p->getDefinition()) + "|" + I(p->getAnchor()) + "|" +
         I(p->getXPosition()) + "|" + I(p->getYPosition()) + "|" + I(p->getPage()) + "|" +
         I(p->getPagePosition()) + "|" + B(p->getDefault());
}

std::string Positions(const wxList* list) {
  std::string out;
  for (wxList::compatibility_iterator n = list->GetFirst(); n; n = n->GetNext())
    out += Position(static_cast<CSignaturePosition*>(n->GetData())) + ";";
  return out;
}

// What the factory defaults are expected to give, for an application home,
// without TOLLOMAR_DEFAULT_ADMIN_PASSWORD.
Fields FactoryDefaults(const std::string& home) {
  // The fields must stand in the same order as in Actual, since the two vectors are compared
  // element by element. A new setting goes into both functions at the same place. Directories are
  // the home with a plain "/in" and the like appended.
  return {{"appname", "Tollomar"},
          {"minimizeToTray", "true"},
          {"operationMode", "0"},
          {"cspMode", "1"},
          {"digestAlgo", "1"},
          {"language", "0"},
          {"advancedMode", "false"},
          {"evtView", "0"},
          {"emailThreshold", "3"},
          {"loggerType", "1"},
          {"logLocation", home + "/log"},
          {"logWithoutTs", "false"},
          {"cleanupDays", "0"},
          {"autostart", "false"},
          {"autostartHint", "false"},
          {"autostartCert", ""},
          {"searchStrategy", "0"},
          {"showSplash", "true"},
          {"storeComments", "true"},
          {"passwordEncoding", "2"},
          {"remotePort", "7890"},
          {"remoteActivated", "false"},
          {"remoteUsers", "administrator|;"},
          {"sessionMode", "5"},
          {"sessionLimit", "0"},
          {"modes", "20/40/10/10/81/true"},
          {"in", home + "/in"},
          {"out", home + "/out"},
          {"error", home + "/error"},
          {"backup", home + "/backup"},
          {"backupDocs", "true"},
          {"recursive", "false"},
          {"doctypes", "PDF Documents|pdf|1;"},
          {"positions", "Signiert mit Tollomar|xml/tollogo.xml|1|50|50|0|0|true;"},
          {"remoteSign", "false"}};
}

// Reads each setting back through its getter as text. Modes are folded into one entry in the order
// PDF, image, XML, binary, digest and signature check, so "20/40/10/10/81/true" is the factory
// state.
Fields Actual(const CConfiguration& c) {
  const CSignatureModeDescriptor* m = c.GetSignatureMode();
  const CFilestoreProperties* f = c.GetFilestoreProperties();
  return {{"appname", S(c.GetAppname())},
          {"minimizeToTray", B(c.IsMinimizeToTray())},
          {"operationMode", I(c.GetOperationMode())},
          {"cspMode", I(c.GetCSPMode())},
          {"digestAlgo", I(c.GetDigestAlgo())},
          {"language", I(c.GetLanguage())},
          {"advancedMode", B(c.GetAdvancedMode())},
          {"evtView", I(c.GetEvtViewThreshold())},
          {"emailThreshold", I(c.GetEmailThreshold())},
          {"loggerType", I(c.GetLoggerTypeId())},
          {"logLocation", S(c.GetLogLocation())},
          {"logWithoutTs", B(c.GetCurrentLogFileWithoutTimestamp())},
          {"cleanupDays", I(c.GetLogFileCleanUpDeadlineDays())},
          {"autostart", B(c.IsAutostart())},
          {"autostartHint", B(c.IsAutostartHint())},
          {"autostartCert", S(c.GetAutostartCertificate())},
          {"searchStrategy", I(c.GetAutostartCertificateSearchStrategy())},
          {"showSplash", B(c.IsShowSplash())},
          {"storeComments", B(c.IsStoreXMLComments())},
          {"passwordEncoding", I(c.GetPasswordEncoding())},
          {"remotePort", I(c.GetRemoteConnDescriptor()->GetPort())},
          {"remoteActivated", B(c.GetRemoteConnDescriptor()->IsActivated())},
          {"remoteUsers", Users(c.GetRemoteConnDescriptor()->GetUsers())},
          {"sessionMode", I(c.GetSignatureSessionConstraint()->GetMode())},
          {"sessionLimit", I(c.GetSignatureSessionConstraint()->GetLimit())},
          {"modes", I(m->GetPDFMode()) + "/" + I(m->GetImageMode()) + "/" + I(m->GetXMLMode()) + "/" +
                        I(m->GetBinaryMode()) + "/" + I(m->GetDigestMode()) + "/" +
                        B(m->IsCheckSignature())},
          {"in", S(f->GetInputdir())},
          {"out", S(f->GetOutputdir())},
          {"error", S(f->GetErrordir())},
          {"backup", S(f->GetBackupdir())},
          {"backupDocs", B(f->IsBackupDocuments())},
          {"recursive", B(f->IsRecursiveSearch())},
          {"doctypes", DocTypes(f->GetDoctypes())},
          {"positions", Positions(c.GetPositions())},
          {"remoteSign", B(c.GetRemoteSignDescriptor()->IsActivated())}};
}

// Returns bare file names, not paths, so callers join them with the directory again. The order of
// a directory iteration is unspecified, and the tests therefore rely on the count or search
// through all entries.
std::vector<std::string> BrokenFilesIn(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) {
    const std::string name = entry.path().filename().string();
    if (name.find(".broken-") != std::string::npos) names.push_back(name);
  }
  return names;
}

class ConfigurationLifecycle : public ::testing::Test {
 protected:
  void SetUp() override {
    // A password set in the environment of the test run would switch the remote interface on and
    // change the expected users, so each test starts without it.
    unsetenv("TOLLOMAR_DEFAULT_ADMIN_PASSWORD");
    // Replaces the default location, whose file name depends on the edition, by a fixed name in
    // the temporary directory.
    context_.SetConfigfile(wxString::FromUTF8(configFile_.c_str()));
  }
  // The password test leaves its last value set, which would otherwise reach tests outside this
  // fixture.
  void TearDown() override { unsetenv("TOLLOMAR_DEFAULT_ADMIN_PASSWORD"); }

  // Builds the configuration, which does its loading in the constructor. A test therefore has to
  // prepare the file, the environment and the reader's callbacks before it calls this. The writer
  // gets the fixture's log, so stores can be checked afterwards.
  std::unique_ptr<CConfiguration> Load(FakeReader* reader) {
    return std::make_unique<CConfiguration>(&context_, reader, new FakeWriter(&writes_));
  }

  // The order of the members matters: configFile_ and context_ are initialised from dir_, so it
  // must be declared before them. It is also destroyed after them.
  toltest::TempDir dir_{"cfg"};
  std::string configFile_ = dir_.file("config.xml");
  ApplicationContext context_{"Tollomar", "2.4.0.0", wxString::FromUTF8(dir_.path().c_str())};
  WriteLog writes_;
};

TEST_F(ConfigurationLifecycle, MissingFileGivesTheFactoryDefaultsStoredOnce) {
  toltest::LogCapture log;
  auto config = Load(new FakeReader());
  EXPECT_EQ(Actual(*config), FactoryDefaults(dir_.path()));
  EXPECT_EQ(1, writes_.stores);
  EXPECT_EQ(configFile_, writes_.path);
  // The constructor leaves this mode at 0 and the factory defaults set it to 1, so a 1 seen by the
  // writer shows that storing came after the defaults.
  EXPECT_EQ(1, writes_.cspModeStored);  // the defaults were in place when stored
  // With no file there is nothing to keep aside, and a missing file is an ordinary first start
  // that logs no error.
  EXPECT_TRUE(BrokenFilesIn(dir_.path()).empty());
  EXPECT_FALSE(log.contains("", "ERROR")) << log.all();
}

TEST_F(ConfigurationLifecycle, UnreadableFileIsKeptAsideBeforeTheDefaultsAreStored) {
  // Two elements are opened and never closed; the same bytes are looked for in the kept file
  // below.
  toltest::WriteFile(configFile_, "<configuration><core>");
  toltest::LogCapture log;
  auto config = Load(new FakeReader());

  const std::vector<std::string> broken = BrokenFilesIn(dir_.path());
  ASSERT_EQ(1u, broken.size());
  // The 14 digits are a local time as year, month, day, hour, minute and second: 4 + 5 * 2.
  EXPECT_TRUE(std::regex_match(broken[0], std::regex(R"(config\.xml\.broken-\d{14})"))) << broken[0];
  EXPECT_EQ("<configuration><core>", toltest::ReadFile(dir_.file(broken[0])));
  EXPECT_FALSE(toltest::PathExists(configFile_));  // the fake writer writes nothing
  EXPECT_TRUE(log.contains("XML parse error", "ERROR")) << log.all();
  // The log has to name the kept file, so that whoever reads the error can find the old settings.
  EXPECT_TRUE(log.contains(broken[0], "ERROR")) << log.all();
  EXPECT_EQ(1, writes_.stores);
  EXPECT_EQ(1, config->GetCSPMode());
}

TEST_F(ConfigurationLifecycle, KeptAsideFilesAreNeverOverwritten) {
  toltest::WriteFile(configFile_, "broken");
  // Occupy the names of this second and the next two.
  const wxDateTime now = wxDateTime::Now();
  // Three names are taken because the clock may move on between this line and the load. Whichever
  // of these seconds the load falls into, its first choice already exists and it has to find
  // another name.
  std::vector<std::string> taken;
  for (int s = 0; s < 3; ++s) {
    const wxDateTime at = now + wxTimeSpan::Seconds(s);
    taken.push_back("config.xml.broken-" + S(at.Format("%Y%m%d%H%M%S")));
    toltest::WriteFile(dir_.file(taken.back()), "older");
  }
  auto config = Load(new FakeReader());
  const std::vector<std::string> broken = BrokenFilesIn(dir_.path());
  // Three files from the loop plus the one just set aside; a count of 3 would mean that one was
  // overwritten or that nothing was kept.
  ASSERT_EQ(4u, broken.size());
  for (const std::string& name : taken) EXPECT_EQ("older", toltest::ReadFile(dir_.file(name)));
  // The name chosen on a collision is left open, so the new file is recognised by its content
  // instead.
  int found = 0;
  for (const std::string& name : broken)
    if (toltest::ReadFile(dir_.file(name)) == "broken") ++found;
  EXPECT_EQ(1, found);
}

TEST_F(ConfigurationLifecycle, ReadableFileIsUsedAndNotStored) {
  toltest::WriteFile(configFile_, "GOOD");
  auto* reader = new FakeReader();
  // Stands in for a file that holds just one setting, so the checks below can tell a value that
  // was read from one that was left alone.
  reader->fill = [](CConfiguration* c) { c->SetOperationMode(5); };
  auto config = Load(reader);
  EXPECT_EQ(0, writes_.stores);
  EXPECT_EQ(5, config->GetOperationMode());
  // What the file leaves out keeps the constructor's value, not the factory one.
  EXPECT_EQ(0, config->GetCSPMode());
  // This value is 3 in the factory defaults too; the mode above and the port and positions below
  // are what tell the two states apart.
  EXPECT_EQ(3, config->GetEmailThreshold());
  // The constructor's port is 7880, while the factory defaults give 7890 and one position instead
  // of none.
  EXPECT_EQ(7880, config->GetRemoteConnDescriptor()->GetPort());
  EXPECT_EQ(0u, config->GetPositions()->GetCount());
  EXPECT_EQ("GOOD", toltest::ReadFile(configFile_));
}

TEST_F(ConfigurationLifecycle, ReadThatBrokeHalfWayStillGivesCleanDefaults) {
  toltest::WriteFile(configFile_, "broken");
  auto* reader = new FakeReader();
  // Changes the configuration before the read fails, as a reader would that meets the error late
  // in the file.
  reader->fillBeforeFailure = [](CConfiguration* c) {
    auto* p = new CSignaturePosition();
    p->setName("from the broken file");
    c->AddPosition(p);
    c->SetDigestAlgo(4);
  };
  auto config = Load(reader);
  // Leftovers would show here as digest 4 instead of 1 and as the wrong position. Filling in
  // defaults keeps a position that is already there, so the half-read state has to be dropped
  // first.
  EXPECT_EQ(Actual(*config), FactoryDefaults(dir_.path()));
}

TEST_F(ConfigurationLifecycle, WithoutReaderOrWriterTheDefaultsStayInMemory) {
  // Missing file: defaults, nothing written.
  CConfiguration missing(&context_, nullptr, nullptr);
  EXPECT_EQ(Actual(missing), FactoryDefaults(dir_.path()));
  // Without a writer or a reader both calls report failure by returning false, and the check after
  // them shows that no file was created.
  EXPECT_FALSE(missing.Store());
  EXPECT_FALSE(missing.Restore());
  EXPECT_FALSE(toltest::PathExists(configFile_));

  // An existing file that could not even be tried is left alone.
  toltest::WriteFile(configFile_, "GOOD");
  CConfiguration existing(&context_, nullptr, nullptr);
  // 1 is the factory value, so the defaults are in use in memory although a file exists.
  EXPECT_EQ(1, existing.GetCSPMode());
  EXPECT_EQ("GOOD", toltest::ReadFile(configFile_));
  // Setting a file aside is for one that was read and refused. Without a reader nothing is known
  // against it, so it keeps its name and content.
  EXPECT_TRUE(BrokenFilesIn(dir_.path()).empty());
}

TEST_F(ConfigurationLifecycle, FactoriesKnowOnlyTypeOne) {
  for (int type : {0, 2, -1}) {
    // An unknown type gives null instead of falling back to type 1, so a caller has to check the
    // result.
    EXPECT_EQ(nullptr, ConfigReaderFactory::GetConfigReader(type));
    EXPECT_EQ(nullptr, ConfigWriterFactory::GetConfigWriter(type));
  }
  // Whatever the factories give for type 1, a missing file ends in the defaults.
  CConfiguration config(&context_);
  EXPECT_EQ(Actual(config), FactoryDefaults(dir_.path()));
}

// The interface is on in the factory defaults only with a password from the
// setting that a log-on can send; the built-in one counts as none, and a
// refused one says why.
TEST_F(ConfigurationLifecycle, AdminPasswordAndInterfaceComeFromTheSetting) {
  // The cases below hold plain pointers into these strings, so the strings must be declared before
  // the table and outlive the loop.
  const std::string builtIn = toltest::kOnceBuiltInPassword;
  const std::string padded = " " + builtIn + "\t";
  // Exactly at the limit and thus accepted; tooLong has one byte more and is refused. The limit
  // counts bytes, not characters.
  const std::string longest(Tollomar::Limits::kMaxLogonPasswordBytes, 'x');
  const std::string tooLong = longest + "x";
  struct Case {
    const char* name;
    const char* setting;  // null: not set
    // "administrator|;" is the user with an empty password: the account is there in every case,
    // and only the password and the activation differ.
    std::string users;
    bool activated;
    CConfiguration::LogonPasswordFault refusal;
  };
  // Unset and empty both leave the interface off without a refusal. A tab inside a password passes
  // while a blank does not, and the padded built-in password is reported for its blank, not as
  // built in. The bytes c3 a4 form one UTF-8 character, whereas e4 at the end of a text starts a
  // sequence that never completes.
  const Case cases[] = {
      {"not set", nullptr, "administrator|;", false, CConfiguration::LOGON_PASSWORD_OK},
      {"empty", "", "administrator|;", false, CConfiguration::LOGON_PASSWORD_OK},
      {"the built-in password", builtIn.c_str(), "administrator|;", false,
       CConfiguration::LOGON_PASSWORD_BUILT_IN},
      {"the built-in password with white space", padded.c_str(), "administrator|;", false,
       CConfiguration::LOGON_PASSWORD_BLANK},
      {"a password", "from-the-setting", "administrator|from-the-setting;", true,
       CConfiguration::LOGON_PASSWORD_OK},
      {"a tab and UTF-8 in it", "tab\there-\xc3\xa4", "administrator|tab\there-\xc3\xa4;", true,
       CConfiguration::LOGON_PASSWORD_OK},
      {"as long as a log-on line carries", longest.c_str(), "administrator|" + longest + ";", true,
       CConfiguration::LOGON_PASSWORD_OK},
      {"a blank in it", "two words 33", "administrator|;", false, CConfiguration::LOGON_PASSWORD_BLANK},
      {"a line break in it", "line\nbreak", "administrator|;", false,
       CConfiguration::LOGON_PASSWORD_LINE_BREAK},
      {"a CR at its end", "cr\r", "administrator|;", false, CConfiguration::LOGON_PASSWORD_LINE_BREAK},
      {"not UTF-8", "latin-\xe4", "administrator|;", false, CConfiguration::LOGON_PASSWORD_NOT_UTF8},
      {"longer than a log-on line carries", tooLong.c_str(), "administrator|;", false,
       CConfiguration::LOGON_PASSWORD_TOO_LONG},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.setting != nullptr)
      setenv("TOLLOMAR_DEFAULT_ADMIN_PASSWORD", c.setting, 1);
    else
      unsetenv("TOLLOMAR_DEFAULT_ADMIN_PASSWORD");
    // The configuration file stays absent through all rounds, as the fake writer creates none, so
    // each load takes the path to the factory defaults and reads the setting anew.
    auto config = Load(new FakeReader());
    EXPECT_EQ(c.users, Users(config->GetRemoteConnDescriptor()->GetUsers()));
    EXPECT_EQ(c.activated, config->GetRemoteConnDescriptor()->IsActivated());
    // The port does not depend on the password; a refused one only leaves the interface off.
    EXPECT_EQ(7890, config->GetRemoteConnDescriptor()->GetPort());
    // The reason stays available on the configuration after loading; for an unset, empty or
    // accepted password it is LOGON_PASSWORD_OK.
    EXPECT_EQ(c.refusal, config->GetDefaultPasswordRefusal());
  }
}

TEST_F(ConfigurationLifecycle, DefaultsKeepWhatIsAlreadyThere) {
  toltest::WriteFile(configFile_, "GOOD");
  // The load succeeds without setting anything, so the lists start empty and hold only what is
  // added next.
  auto config = Load(new FakeReader());
  auto* own = new CSignaturePosition();
  own->setName("own");
  config->AddPosition(own);
  auto* tif = new CDocTypeDscr();
  tif->SetExtension("tif");
  config->GetFilestoreProperties()->AddDoctype(tif);
  // Kept for comparing addresses only; it must not be followed after the defaults have been filled
  // in, since the configuration then holds another object.
  CSignatureSessionConstraint* before = config->GetSignatureSessionConstraint();

  config->InitializeDefaultValues();
  // No factory position joins a list that already has one. The rest of the text is what a new
  // position holds: page position 1 and otherwise zeros, an empty definition and false.
  EXPECT_EQ("own||0|0|0|0|1|false;", Positions(config->GetPositions()));
  // The same holds for document types: no PDF entry is added. The 2 is the open mode of a new
  // descriptor, which the test did not set.
  EXPECT_EQ("|tif|2;", DocTypes(config->GetFilestoreProperties()->GetDoctypes()));
  // The session constraint is treated differently from the lists: it is replaced, not kept, and
  // the new one has the factory mode 5.
  EXPECT_NE(before, config->GetSignatureSessionConstraint());
  EXPECT_EQ(5, config->GetSignatureSessionConstraint()->GetMode());
}

TEST(ConfigurationDefaults, HomeIsJoinedWithoutNormalising) {
  ApplicationContext context("Tollomar", "2.4.0.0", "/srv/sign/");
  // The directory does not exist, so the load finds no file and ends in the factory defaults; with
  // no writer given, nothing is stored.
  context.SetConfigfile("/nonexistent-dir-of-the-test/config.xml");
  CConfiguration config(&context, nullptr, nullptr);
  // The home ends in a slash and "/log" is appended as it is, which gives two slashes. The
  // context's own locations collapse them, so the two kinds of path can differ in spelling for the
  // same home.
  EXPECT_EQ("/srv/sign//log", S(config.GetLogLocation()));
  EXPECT_EQ("/srv/sign//in", S(config.GetFilestoreProperties()->GetInputdir()));
  EXPECT_EQ("/srv/sign//backup", S(config.GetFilestoreProperties()->GetBackupdir()));
}

}  // namespace
