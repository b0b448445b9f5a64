// Per-document sign settings: the reader of the sign-settings file, the
// word forms of the two choices, and copies that share nothing.
#include <gtest/gtest.h>

#include <memory>
#include <type_traits>

#include "AppearanceTestUtil.h"
#include "config/reader/FileSignSettingsParser.h"

namespace appearancetest::filesignsettingstest {

using Tollomar::Configuration::CFileSignSettings;
using Tollomar::Configuration::CFileSignSettingsParser;
using Tollomar::Configuration::CSwisscomSignSettings;

namespace {

// Text form of fresh settings: hash algorithm, reason, location, lock code and PNG code, then
// after a blank the Swisscom part. "none" means that no Swisscom object exists, which differs from
// an existing but empty one, shown as ten bars.
const char* const kDefaults = "|||0|0 none";
// The blanks around the reason are part of the expected value, because the reader does not trim
// text. In the Swisscom part the surname comes first, the country fourth and the phone number
// eighth.
const char* const kGood =
    "SHA-256| Approved |Zürich|2|2 Muster|Anna|Anna Muster|CH|E-1|cn=Anna "
    "Muster,c=CH|acme:ais|41790000000|Sign?|"
    "de|SN1";

// Reads `path` into fresh settings: "ok " or "failed ", then the settings.
std::string Read(const std::string& path) {
  CFileSignSettings settings;
  // The descriptor belongs to a temporary that is gone after this line, so the whole file has to
  // be read inside the constructor.
  CFileSignSettingsParser parser(OpenSideFile(path).get(), &settings);
  // The settings are added on failure too, which lets callers check that a failed read left
  // nothing half filled.
  return std::string(parser.wasSuccesful() ? "ok " : "failed ") + Settings(settings);
}

// The reader takes the descriptor its caller opened; it has no form that
// opens a name itself.
static_assert(!std::is_constructible<CFileSignSettingsParser, wxString, CFileSignSettings*>::value &&
                  !std::is_constructible<CFileSignSettingsParser, wxString, CFileSignSettings*, int>::value,
              "a settings reader by name is back");

// A failed read of fresh settings must leave the defaults, whether the file is missing, malformed
// or has another root element.
TEST(FileSignSettingsParser, FileOutcomes) {
  toltest::TempDir dir("set");
  EXPECT_EQ(std::string("ok ") + kGood, Read(Fixture("settings-good.xml")));
  EXPECT_EQ(std::string("failed ") + kDefaults, Read(dir.file("missing.xml")));
  EXPECT_EQ(std::string("failed ") + kDefaults, Read(Fixture("settings-malformed.xml")));
  EXPECT_EQ(std::string("failed ") + kDefaults, Read(Fixture("settings-wrongroot.xml")));

  // A second reader on the same target replaces what its file gives.
  toltest::WriteFile(dir.file("second.xml"),
                     "<signaturesettings><documentsettings><reason>again</reason></documentsettings>"
                     "<swisscomsettings><country>DE</country></swisscomsettings></signaturesettings>");
  // Both readers below share this target, since the point is what the second one leaves of the
  // first one's values.
  CFileSignSettings settings;
  { CFileSignSettingsParser first(OpenSideFile(Fixture("settings-good.xml")).get(), &settings); }
  CFileSignSettingsParser second(OpenSideFile(dir.file("second.xml")).get(), &settings);
  EXPECT_TRUE(second.wasSuccesful());
  // Plain values merge: the reason becomes "again" while hash, location and both codes survive.
  // The Swisscom part does not merge; its section starts a new object, so only the country DE is
  // left of it.
  EXPECT_EQ("SHA-256|again|Zürich|2|2 |||DE|||||||", Settings(settings));

  // No target: read and dropped.
  CFileSignSettingsParser none(OpenSideFile(Fixture("settings-good.xml")).get(), nullptr);
  // Success speaks of the file alone, so it is reported even when there is no target to fill.
  EXPECT_TRUE(none.wasSuccesful());
}

TEST(FileSignSettingsParser, Elements) {
  toltest::TempDir dir("setrx");
  const struct {
    const char* xml;
    // A value counts only inside its own section: signhashalgo under documentsettings, reason
    // under coresettings and a reason after the section has closed are all dropped. Likewise
    // msisdn is taken from within phone, so 2 wins and the 1 before it is ignored. A second
    // swisscomsettings section replaces the first, which is why CH and G vanish and only H
    // remains.
    const char* expected;
  } cases[] = {
      {"<SIGNATURESETTINGS/>", "ok |||0|0 none"},
      {"<SignatureSettings><CORESETTINGS><SignHashAlgo>x</SignHashAlgo></CORESETTINGS></SignatureSettings>",
       "ok x|||0|0 none"},
      {"<signaturesettings><documentsettings><signhashalgo>x</signhashalgo></documentsettings>"
       "<coresettings><reason>r</reason></coresettings></signaturesettings>",
       "ok |||0|0 none"},
      {"<signaturesettings><documentsettings><lockaftersigning>true</lockaftersigning>"
       "<ignorepngtransparency>No</ignorepngtransparency></documentsettings></signaturesettings>",
       "ok |||0|1 none"},
      {"<signaturesettings><documentsettings><lockaftersigning>nolock</lockaftersigning>"
       "<ignorepngtransparency>false</ignorepngtransparency></documentsettings></signaturesettings>",
       "ok |||1|0 none"},
      {"<signaturesettings><documentsettings><reason/><location> here </location></documentsettings>"
       "<reason>late</reason></signaturesettings>",
       "ok || here |0|0 none"},
      {"<signaturesettings><swisscomsettings/></signaturesettings>", "ok |||0|0 ||||||||||"},
      {"<signaturesettings><swisscomsettings><msisdn>1</msisdn><phone><surename>S</surename>"
       "<MSISDN>2</MSISDN></phone><message>m</message></swisscomsettings></signaturesettings>",
       "ok |||0|0 S|||||||2|||"},
      {"<signaturesettings><swisscomsettings><country>CH</country><givenname>G</givenname></swisscomsettings>"
       "<swisscomsettings><givenname>H</givenname></swisscomsettings></signaturesettings>",
       "ok |||0|0 |H|||||||||"},
      // A section whose first content is text is not descended into.
      {"<signaturesettings><documentsettings>text<reason>r</reason></documentsettings></signaturesettings>",
       "ok |||0|0 none"},
      // Sections do not nest: the end of the inner one leaves every section.
      {"<signaturesettings><coresettings><swisscomsettings><country>CH</country></swisscomsettings>"
       "<signhashalgo>x</signhashalgo></coresettings></signaturesettings>",
       "ok |||0|0 |||CH|||||||"},
  };
  int i = 0;
  for (const auto& c : cases) {
    // A separate file per case, so that no case can read what another one wrote.
    const std::string path = dir.file("case" + std::to_string(i++) + ".xml");
    toltest::WriteFile(path, c.xml);
    EXPECT_EQ(c.expected, Read(path)) << c.xml;
  }
}

TEST(FileSignSettings, WordForms) {
  CFileSignSettings s;
  const struct {
    const char* word;
    // Code expected from the lock decoder: 2 for lock, 1 for nolock, and 0 for anything else in
    // the table.
    int lock;
    // Code expected from the PNG decoder: 2 for yes, 1 for no, 0 otherwise.
    int png;
  } cases[] = {
      {"LOCK", 2, 0}, {"lOcK", 2, 0}, {"nolock", 1, 0}, {"LOCK ", 0, 0}, {"true", 0, 0},    {"1", 0, 0},
      {"", 0, 0},     {"yes", 0, 2},  {"NO", 0, 1},     {"false", 0, 0}, {"DEFAULT", 0, 0},
  };
  // Both decoders see each word, which shows that neither accepts the other's words: "yes" is 2
  // for PNG but 0 for the lock. Case is ignored but blanks are not, so "LOCK " gives 0.
  for (const auto& c : cases) {
    EXPECT_EQ(c.lock, s.decodeLockAfterSign(c.word)) << c.word;
    EXPECT_EQ(c.png, s.decodeIgnorePNGTransparency(c.word)) << c.word;
  }
  // Unlike the anchor and page words, a code outside the table gives an empty string and not the
  // word of code 0.
  EXPECT_EQ("", S(s.encodeLockAfterSign(3)));
  EXPECT_EQ("", S(s.encodeIgnorePNGTransparency(-1)));
  EXPECT_EQ("LOCK", S(s.encodeLockAfterSign(2)));
  EXPECT_EQ("NO", S(s.encodeIgnorePNGTransparency(1)));
  // The setter does not check its range: 7 is stored as it is and only its word form comes out
  // empty.
  s.setLockAfterSign(7);
  EXPECT_EQ("", S(s.getLockAfterSignStr()));
  EXPECT_EQ(7, s.getLockAfterSign());
  // The word is decoded and encoded again, so "Yes" comes back in the table's own spelling.
  s.setIgnorePNGTransparency(W("Yes"));
  EXPECT_EQ("YES", S(s.getIgnorePNGTransparencyStr()));
}

// Run under AddressSanitizer: a shared or twice-deleted Swisscom object
// shows up as a use after free or a double free.
TEST(FileSignSettings, CopiesAreIndependent) {
  // Copying from a null source is allowed and gives the same as default construction.
  EXPECT_EQ(kDefaults, Settings(CFileSignSettings(nullptr)));
  EXPECT_EQ("||||||||||", Swisscom(std::make_unique<CSwisscomSignSettings>(nullptr).get()));

  // Held on the heap so that the test can destroy original and copies one at a time, in an order
  // that would expose shared ownership.
  auto original = std::make_unique<CFileSignSettings>();
  { CFileSignSettingsParser parser(OpenSideFile(Fixture("settings-good.xml")).get(), original.get()); }
  auto copy = std::make_unique<CFileSignSettings>(original.get());
  EXPECT_EQ(kGood, Settings(*copy));
  // Two distinct Swisscom objects are required before the changes below; with a shared one, the
  // new country would show up in the original as well.
  ASSERT_NE(original->getSwisscomSettings(), copy->getSwisscomSettings());
  copy->getSwisscomSettings()->setCountry("DE");
  copy->setReason("changed");
  EXPECT_EQ(kGood, Settings(*original));
  // Taken after the changes and before its source goes, so it has to carry "DE" on its own.
  auto copyOfCopy = std::make_unique<CFileSignSettings>(copy.get());
  copy.reset();
  EXPECT_EQ("DE", S(copyOfCopy->getSwisscomSettings()->getCountry()));
  original.reset();
  // The surname was never changed, so it has come through two copies and must outlive both
  // sources.
  EXPECT_EQ("Muster", S(copyOfCopy->getSwisscomSettings()->getSurename()));
}

TEST(FileSignSettings, SetSwisscomSettings) {
  CFileSignSettings s;
  CSwisscomSignSettings given;
  given.setCommonname("CN");
  // The argument lives on the stack, so keeping its address instead of a copy would leave the
  // settings deleting an object they do not own.
  s.setSwisscomSettings(&given);
  CSwisscomSignSettings* held = s.getSwisscomSettings();
  ASSERT_NE(nullptr, held);
  EXPECT_NE(&given, held);  // a copy; the caller keeps its own
  EXPECT_EQ("CN", S(held->getCommonname()));
  // Given the object it already holds: kept, not freed and then read.
  s.setSwisscomSettings(held);
  // Same address as before: passing in the held object must not replace it, since deleting the old
  // one first would destroy the source of the copy.
  EXPECT_EQ(held, s.getSwisscomSettings());
  EXPECT_EQ("CN", S(s.getSwisscomSettings()->getCommonname()));
  // Null removes the Swisscom object, which also ends the life of the one that held points to.
  s.setSwisscomSettings(nullptr);
  EXPECT_EQ(nullptr, s.getSwisscomSettings());
}

}  // namespace

}  // namespace appearancetest::filesignsettingstest
