// The profile list: its reader and the model that copies what it read.
#include <gtest/gtest.h>

#include "AppearanceTestUtil.h"
#include "config/entities/ProfilesConfiguration.h"
#include "config/reader/ProfilesParser.h"

namespace appearancetest::profilestest {

using Tollomar::Configuration::CProfilesConfiguration;
using Tollomar::Configuration::CProfilesParser;
using Tollomar::Configuration::ProfileConfig;
using Tollomar::Configuration::ProfileSection;

namespace {

// Feeds short XML texts to CProfilesParser and fixture files to CProfilesConfiguration, then
// compares the profile lists as one line of text. In that line a section is "{name: profiles}" and
// a profile has five parts split by bars, the name first and the language last. The remaining
// tests check the language numbers of a single profile and the copying of a section. This constant
// is the line expected for profiles-good.xml.
const char* const kGood =
    "{Office: Alice|Head office|Berlin|/srv/alice|Deutsch Bob||||ENGLISCH}{Branch: Carol||||}";

TEST(ProfilesParser, Elements) {
  toltest::TempDir dir("prof");
  // The default language comes from the list's own language element, where the last one wins and
  // an unknown word gives 0; one inside a section does not count. A nested section takes the place
  // of the outer one, which leaves only "{inner:}". Blanks in names are kept.
  const struct {
    const char* xml;
    const char* expected;  // "ok"/"failed", default language, sections
  } cases[] = {
      {"<PROFILES/>", "ok 0 "},
      {"<profile><section/></profile>", "failed 0 "},
      {"<Profiles><LANGUAGE>English</LANGUAGE><Section><Name>s</Name><CONFIG><NAME>p</NAME>"
       "<Language>x</Language></CONFIG></Section></Profiles>",
       "ok 1 {s: p||||x}"},
      {"<profiles><language>ENGLISH </language></profiles>", "ok 0 "},
      {"<profiles><language>ENGLISCH</language></profiles>", "ok 0 "},
      {"<profiles><language>german</language><language>english</language></profiles>", "ok 1 "},
      {"<profiles><config><name>lost</name></config><section><name>s</name></section></profiles>",
       "ok 0 {s:}"},
      {"<profiles><section><language>ENGLISH</language><config><name>p</name></config></section></profiles>",
       "ok 0 {: p||||}"},
      {"<profiles><wrap><section><name>w</name></section></wrap><section/></profiles>", "ok 0 {w:}{:}"},
      {"<profiles><section><name>outer</name><section><name>inner</name></section></section></profiles>",
       "ok 0 {inner:}"},
      {"<profiles><section><name> a </name><config><description> d </description></config>"
       "<config><name>b</name><name>c</name></config></section></profiles>",
       "ok 0 { a : | d ||| c||||}"},
  };
  int i = 0;
  for (const auto& c : cases) {
    const std::string path = dir.file("case" + std::to_string(i++) + ".xml");
    toltest::WriteFile(path, c.xml);
    // The constructor does the whole read, so the result can be asked for at once. A new parser
    // for each row keeps rows apart.
    CProfilesParser parser(W(path));
    EXPECT_EQ(c.expected, std::string(parser.WasSuccesful() ? "ok " : "failed ") +
                              I(parser.GetDefLanguage()) + " " + Sections(parser.GetProfiles()))
        << c.xml;
  }
}

TEST(ProfilesConfiguration, LoadOutcomes) {
  toltest::TempDir dir("profm");
  // The kept path tells the failures apart: a missing file and one without sections leave their
  // path in the model, while a malformed file or a wrong root clears it.
  const struct {
    std::string path;
    bool result;
    std::string configFile;
    int language;  // the previous load gave 1
    std::string sections;
  } cases[] = {
      {Fixture("profiles-good.xml"), true, Fixture("profiles-good.xml"), 1, kGood},
      {dir.file("missing.xml"), false, dir.file("missing.xml"), 1, ""},
      {Fixture("profiles-malformed.xml"), false, "", 1, ""},
      {Fixture("profiles-wrongroot.xml"), false, "", 1, ""},
      {Fixture("profiles-nosection.xml"), false, Fixture("profiles-nosection.xml"), 1, ""},
  };
  for (const auto& c : cases) {
    CProfilesConfiguration model;
    EXPECT_EQ("", S(model.getConfigFile()));
    EXPECT_EQ(0, model.getDefLanguage());
    // A good load comes first, so that the failing rows prove that the old sections are dropped
    // and not kept.
    ASSERT_TRUE(model.loadConfig(W(Fixture("profiles-good.xml"))));
    // The list object must survive a reload, because a caller may hold this pointer; only its
    // items change.
    wxList* list = model.getProfiles();
    EXPECT_EQ(c.result, model.loadConfig(W(c.path))) << c.path;
    EXPECT_EQ(c.result, model.isValidCfg()) << c.path;
    EXPECT_EQ(c.configFile, S(model.getConfigFile())) << c.path;
    EXPECT_EQ(c.language, model.getDefLanguage()) << c.path;
    EXPECT_EQ(list, model.getProfiles());
    EXPECT_EQ(c.sections, Sections(model.getProfiles())) << c.path;
  }
  // A file without a language element gives German.
  toltest::WriteFile(dir.file("nolang.xml"), "<profiles><section/></profiles>");
  CProfilesConfiguration model;
  // This load sets the language to 1, so the 0 below can only come from the second file.
  ASSERT_TRUE(model.loadConfig(W(Fixture("profiles-good.xml"))));
  ASSERT_TRUE(model.loadConfig(W(dir.file("nolang.xml"))));
  EXPECT_EQ(0, model.getDefLanguage());
}

TEST(ProfileConfig, LanguageIds) {
  // Here an unknown word gives -1, unlike the list's default language, where it gives 0.
  // "EngLisch" counts as English here, although the list's language element does not accept
  // "ENGLISCH".
  const struct {
    const char* word;
    int id;
  } cases[] = {{"german", 0}, {"Deutsch", 0}, {"english", 1},  {"EngLisch", 1},
               {"", -1},      {"POLISH", -1}, {" ENGLISH", -1}};
  for (const auto& c : cases) {
    ProfileConfig p;
    p.SetLanguage(c.word);
    EXPECT_EQ(c.id, p.GetLanguageID()) << c.word;
  }
}

// Run under AddressSanitizer: copies must share no profile.
TEST(ProfileSection, CopiesAreDeep) {
  auto* source = new ProfileSection();
  source->SetName("s");
  for (const char* name : {"a", "b"}) {
    auto* p = new ProfileConfig();
    p->SetName(name);
    p->SetLanguage("de");
    source->AddConfig(p);
    // The null goes between a and b, so the copy has to step over it and still reach b.
    if (*name == 'a') source->AddConfig(nullptr);
  }
  auto* copy = new ProfileSection(source);
  wxList single;
  single.Append(copy);
  EXPECT_EQ("{s: a||||de b||||de}", Sections(&single));
  static_cast<ProfileConfig*>(copy->GetConfigs()->GetFirst()->GetData())->SetName("changed");
  // The null item stays in the source; the copy skipped it.
  EXPECT_EQ(3u, source->GetConfigs()->GetCount());
  // The copy is read after its source is gone; a shared profile would be freed memory by then.
  delete source;
  EXPECT_EQ("{s: changed||||de b||||de}", Sections(&single));
  delete copy;

  // A null source gives an empty object, for the section as for the profile below.
  ProfileSection empty(nullptr);
  EXPECT_EQ("", S(empty.GetName()));
  EXPECT_EQ(0u, empty.GetConfigs()->GetCount());
  ProfileConfig none(nullptr);
  EXPECT_EQ("", S(none.GetName()));
}

}  // namespace

}  // namespace appearancetest::profilestest
