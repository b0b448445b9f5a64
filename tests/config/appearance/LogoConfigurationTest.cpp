// Logo definitions: loading from the signature-appearance file and what its
// reader makes of the file's elements and attributes.
#include <gtest/gtest.h>

#include "AppearanceTestUtil.h"
#include "config/reader/LogoConfigurationParser.h"

namespace appearancetest::logoconfigurationtest {

namespace {

// Text form of the logo definition: validity, width, height and image, then one bracket per field
// with id, content, width, height, x, y, text position, two font codes, size, format and time
// offset.
const char* const kGood =
    "valid 200 80 <logo.png>"
    "[signer|Signed by %CN%|180|20|10|50|2|1|1|12||0.0]"
    "[date|Date|90|12|10|30|0|0|0|8|dd.MM.yyyy HH:mm|1.5]"
    "[note|Grüße|0|0|0|0|0|0|0|8||0.0]";

TEST(LogoConfiguration, LoadOutcomes) {
  toltest::TempDir dir("logo");
  const struct {
    std::string path;
    bool result;
    // Still the given path when the file could not be read at all, but empty when it was read and
    // rejected.
    std::string configFile;  // what getConfigFile() gives afterwards
    std::string content;
  } cases[] = {
      {Fixture("logo-good.xml"), true, Fixture("logo-good.xml"), kGood},
      {dir.file("missing.xml"), false, dir.file("missing.xml"), "invalid 0 0 <>"},
      {dir.path(), false, dir.path(), "invalid 0 0 <>"},
      // Fields read before the failure are gone again.
      {Fixture("logo-malformed.xml"), false, "", "invalid 0 0 <>"},
      {Fixture("logo-wrongroot.xml"), false, "", "invalid 0 0 <>"},
  };
  for (const auto& c : cases) {
    CLogoConfiguration logo;
    // Leftovers of an earlier use; the failing cases expect an empty logo, so a load has to clear
    // them even when it fails.
    logo.setImage("stale.png");
    logo.addField(new CLogoField());
    EXPECT_EQ(c.result, logo.loadConfig(W(c.path))) << c.path;
    EXPECT_EQ(c.configFile, S(logo.getConfigFile())) << c.path;
    EXPECT_EQ(c.content, Logo(logo)) << c.path;
  }
}

TEST(LogoConfiguration, SecondLoadKeepsOnlyTheSecondFile) {
  CLogoConfiguration logo;
  ASSERT_TRUE(logo.loadConfig(W(Fixture("logo-good.xml"))));
  ASSERT_TRUE(logo.loadConfig(W(Fixture("logo-other.xml"))));
  // The image of this file is an absolute path that does not exist; loading stores it as written
  // and does not look for it.
  EXPECT_EQ("valid 50 40 </nonexistent/other.png>[only|x|0|0|0|0|1|0|0|72||0.0]", Logo(logo));
  ASSERT_TRUE(logo.loadConfig(W(Fixture("logo-good.xml"))));
  // Going back to the first file gives exactly its own content, so nothing piles up over repeated
  // loads.
  EXPECT_EQ(kGood, Logo(logo));
}

TEST(LogoConfiguration, FieldAccess) {
  CLogoConfiguration logo;
  // Kept only to compare addresses: addField stores this very object, and the logo owns it from
  // then on.
  auto* first = new CLogoField();
  logo.addField(first);
  logo.addField(new CLogoField());
  EXPECT_EQ(first, logo.getField(0));
  // Negative indexes and the index just past the end give null.
  EXPECT_EQ(nullptr, logo.getField(-1));
  EXPECT_EQ(nullptr, logo.getField(2));
  logo.clear();  // the sanitizer reports a field that is not deleted
  EXPECT_EQ(0u, logo.getFieldList()->GetCount());
}

// What the reader gives for a whole document (the target starts empty).
TEST(LogoConfigurationParser, Elements) {
  toltest::TempDir dir("logorx");
  const struct {
    const char* xml;
    // Only the root element decides this in the table: values that cannot be used fall back to
    // defaults without failing the read.
    bool success;
    // Attribute names are case-sensitive, so Width='3' is ignored. A font size of 100 falls back
    // to 8. The last background wins with its blanks kept, and a comment ahead of its text hides
    // the text. Fields are found at any depth, as in group. A nested signatureappearance sets both
    // sizes anew: 5 by 6 becomes 0 by 7, since the inner one has no width.
    const char* expected;
  } cases[] = {
      {"<SignatureAppearance width='3' height='4'/>", true, "valid 3 4 <>"},
      {"<signatureappearance Width='3' height='x'/>", true, "valid 0 0 <>"},
      {"<signatureappearance width='12px' height='-5'><FIELD/></signatureappearance>", true,
       "valid 12 -5 <>[||0|0|0|0|0|0|0|8||0.0]"},
      {"<signatureappearance width='99999999999'/>", true, "valid 2147483647 0 <>"},
      {"<signature width='3'/>", false, "invalid 0 0 <>"},
      {"<signatureappearance><field alignment='right' fontsize='100' offset='x'/></signatureappearance>",
       true, "valid 0 0 <>[||0|0|0|0|0|0|0|8||0.0]"},
      {"<signatureappearance><background>a.png</background><background> b.png </background>"
       "</signatureappearance>",
       true, "valid 0 0 < b.png >"},
      {"<signatureappearance><background/></signatureappearance>", true, "valid 0 0 <>"},
      {"<signatureappearance><background><!--c-->a.png</background></signatureappearance>", true,
       "valid 0 0 <>"},
      {"<signatureappearance><background>a.png<!--c--></background></signatureappearance>", true,
       "valid 0 0 <a.png>"},
      {"<signatureappearance><group><field id='1'/><field id='2'/></group><field id='3'/>"
       "</signatureappearance>",
       true, "valid 0 0 <>[1||0|0|0|0|0|0|0|8||0.0][2||0|0|0|0|0|0|0|8||0.0][3||0|0|0|0|0|0|0|8||0.0]"},
      {"<signatureappearance width='5' height='6'><x><signatureappearance height='7'/></x>"
       "</signatureappearance>",
       true, "valid 0 7 <>"},
  };
  int i = 0;
  for (const auto& c : cases) {
    const std::string path = dir.file("case" + std::to_string(i++) + ".xml");
    toltest::WriteFile(path, c.xml);
    CLogoConfiguration logo;
    // This reader takes a file name, unlike the position and settings readers, which take an open
    // descriptor.
    CLogoConfigurationParser parser(W(path), &logo);
    EXPECT_EQ(c.success, parser.wasSuccesful()) << c.xml;
    // Checked on failure as well: a foreign root must leave the logo empty, even if it carries a
    // width.
    EXPECT_EQ(c.expected, Logo(logo)) << c.xml;
  }
}

}  // namespace

}  // namespace appearancetest::logoconfigurationtest
