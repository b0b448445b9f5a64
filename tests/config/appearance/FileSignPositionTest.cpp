// Per-document signature positions: loading, the reader's elements, the
// word forms of anchor, page and Adobe layer.
#include <gtest/gtest.h>

#include <type_traits>
#include <utility>

#include "AppearanceTestUtil.h"
#include "config/reader/FileSignPositionConfigParser.h"

namespace appearancetest::filesignpositiontest {

using Tollomar::Configuration::CFileSignPositionConfig;
using Tollomar::Configuration::CFileSignPositionConfigParser;

namespace {

// Text form of an untouched position: validity, name, anchor code, Adobe layer, x,y,width,height,
// page choice/page number, background image, then appearance width x height. Fields would follow
// in square brackets, with width and height ahead of x and y.
const char* const kEmpty = "invalid <> a0 nolayer 0,0,0,0 p0/0 <> 0x0";

// The answer when T has no loadConfig that takes a wxString: the specialisation below then drops
// out of overload matching instead of failing to compile.
template <class T, class = void>
struct LoadsByName : std::false_type {};
// Chosen only if calling loadConfig with a wxString on an lvalue T compiles, so an overload
// reached by implicit conversion counts as well.
template <class T>
struct LoadsByName<T, std::void_t<decltype(std::declval<T&>().loadConfig(std::declval<wxString>()))>>
    : std::true_type {};

// A position file is read from the descriptor its caller opened; neither
// the model nor its reader opens a name itself.
static_assert(!LoadsByName<CFileSignPositionConfig>::value, "a position load by name is back");
// is_constructible also tries implicit conversions, so this fails to compile as soon as a wxString
// is accepted in the first place, with or without a trailing int.
static_assert(
    !std::is_constructible<CFileSignPositionConfigParser, wxString, CFileSignPositionConfig*>::value &&
        !std::is_constructible<CFileSignPositionConfigParser, wxString, CFileSignPositionConfig*, int>::value,
    "a position reader by name is back");

// Three kinds of failure are told apart. A path that cannot be read as a file stays in
// getConfigFile() but does not count as existing; a malformed file or a wrong root clears the name
// too; a file without an appearance keeps both its name and its values.
TEST(FileSignPosition, LoadOutcomes) {
  toltest::TempDir dir("pos");
  const struct {
    std::string path;
    bool result;
    std::string configFile;
    bool exists;
    std::string content;
  } cases[] = {
      {Fixture("position-good.xml"), true, Fixture("position-good.xml"), true,
       "valid < Invoice stamp > a3 layer 10,20,150,60 p2/4 <stamp.png> 300x100"
       "[who|Signer|280|20|10|70|1|2|2|10||0.0][when|Time|0|0|0|0|0|0|0|8|yyyy-MM-dd|-2.0]"},
      {dir.file("missing.xml"), false, dir.file("missing.xml"), false, kEmpty},
      {dir.path(), false, dir.path(), false, kEmpty},
      {Fixture("position-malformed.xml"), false, "", false, kEmpty},
      {Fixture("position-wrongroot.xml"), false, "", false, kEmpty},
      // Parsed, but without an appearance: not usable, values kept.
      {Fixture("position-noappearance.xml"), false, Fixture("position-noappearance.xml"), true,
       "invalid <no look> a0 nolayer 5,6,7,8 p0/0 <> 0x0"},
  };
  for (const auto& c : cases) {
    CFileSignPositionConfig position;
    // The stale name and field make the failing cases meaningful: kEmpty can only come out if a
    // failed load also clears what was there before.
    position.setName("stale");
    // The position takes over the pointer; the test never deletes it.
    position.addField(new CLogoField());
    EXPECT_EQ(c.result, LoadPosition(position, c.path)) << c.path;
    EXPECT_EQ(c.configFile, S(position.getConfigFile())) << c.path;
    EXPECT_EQ(c.exists, position.getConfigFileExists()) << c.path;
    EXPECT_EQ(c.content, Position(position)) << c.path;
  }
}

TEST(FileSignPosition, SecondLoadKeepsOnlyTheSecondFile) {
  CFileSignPositionConfig position;
  ASSERT_TRUE(LoadPosition(position, Fixture("position-good.xml")));
  // This load returns false, yet it still has to drop the two fields of the first file.
  ASSERT_FALSE(LoadPosition(position, Fixture("position-noappearance.xml")));
  EXPECT_EQ(0u, position.getFieldList()->GetCount());
  ASSERT_TRUE(LoadPosition(position, Fixture("position-good.xml")));
  // Two and not four: loading the same file again must not append to earlier fields.
  EXPECT_EQ(2u, position.getFieldList()->GetCount());
  EXPECT_EQ("who", S(position.getField(0)->getFieldID()));
  // An index below zero or equal to the count gives null, so callers can probe without checking
  // the range first.
  EXPECT_EQ(nullptr, position.getField(-1));
  EXPECT_EQ(nullptr, position.getField(2));
}

// What the reader gives for a whole document (the target starts empty).
TEST(FileSignPositionParser, Elements) {
  toltest::TempDir dir("posrx");
  const struct {
    const char* xml;
    // The reader's own verdict, which is weaker than the result of a load: a bare root element
    // succeeds here although the position stays invalid for want of an appearance.
    bool success;
    // Element names match in any case, attribute names do not: X='3' and Height='40' are ignored.
    // Numbers take their leading digits, so '12px' gives 12, '' gives 0 and 99999999999 stops at
    // 2147483647. Words are not trimmed, hence ' topleft ' falls back to anchor 0. A page number
    // counts only beside the id 'number', and a repeated element keeps its last value.
    const char* expected;
  } cases[] = {
      {"<SIGNATUREPOSITION/>", true, kEmpty},
      {"<signatureposition><signatureappearance/></signatureposition>", true,
       "valid <> a0 nolayer 0,0,0,0 p0/0 <> 0x0"},
      {"<SignaturePosition><NAME>n</NAME><Anchor>TopLeft</Anchor><ADOBELAYER>True</ADOBELAYER>"
       "</SignaturePosition>",
       true, "invalid <n> a2 layer 0,0,0,0 p0/0 <> 0x0"},
      {"<signatureposition><anchor>bottomleft</anchor><adobelayer>1</adobelayer></signatureposition>", true,
       kEmpty},
      {"<signatureposition><anchor> topleft </anchor><adobelayer>true </adobelayer></signatureposition>",
       true, kEmpty},
      {"<signatureposition><anchor>buttomleft</anchor><page id='NUMBER' pagenumber='3'/></signatureposition>",
       true, "invalid <> a1 nolayer 0,0,0,0 p2/3 <> 0x0"},
      {"<signatureposition><page id='last' pagenumber='3'/></signatureposition>", true,
       "invalid <> a0 nolayer 0,0,0,0 p1/0 <> 0x0"},
      {"<signatureposition><page pagenumber='3'/></signatureposition>", true, kEmpty},
      {"<signatureposition><page id='2' pagenumber='3'/></signatureposition>", true, kEmpty},
      {"<signatureposition><coordinates x='12px' y='' X='3' width=' -5' height='99999999999'/>"
       "</signatureposition>",
       true, "invalid <> a0 nolayer 12,0,-5,2147483647 p0/0 <> 0x0"},
      {"<signatureposition><signatureappearance width='30' Height='40'><FIELD/>"
       "<field fontsize='5' offset='1,5' fonttype='Courier' aligment='CENTTER'/></signatureappearance>"
       "</signatureposition>",
       true, "valid <> a0 nolayer 0,0,0,0 p0/0 <> 30x0[||0|0|0|0|0|0|0|8||0.0][||0|0|0|0|2|0|2|8||1.5]"},
      {"<signatureposition><name><![CDATA[n]]></name></signatureposition>", true, kEmpty},
      {"<signatureposition><name><!--c-->n</name></signatureposition>", true, kEmpty},
      {"<signatureposition><name>a</name><x><name>b</name></x><background>i.png</background>"
       "<background>j.png</background></signatureposition>",
       true, "invalid <b> a0 nolayer 0,0,0,0 p0/0 <j.png> 0x0"},
      {"<signatureappearance/>", false, kEmpty},
  };
  int i = 0;
  for (const auto& c : cases) {
    const std::string path = dir.file("case" + std::to_string(i++) + ".xml");
    toltest::WriteFile(path, c.xml);
    CFileSignPositionConfig position;
    // The opened file is a temporary that ends with this statement, so the reader must be done
    // with the descriptor before its constructor returns.
    CFileSignPositionConfigParser parser(OpenSideFile(path).get(), &position);
    EXPECT_EQ(c.success, parser.wasSuccesful()) << c.xml;
    EXPECT_EQ(c.expected, Position(position)) << c.xml;
  }
}

// Encoding never fails: a code outside the table gives the word of code 0, as 9 and -1 both give
// "relative" and page 5 gives "first".
TEST(FileSignPosition, WordForms) {
  CFileSignPositionConfig p;
  EXPECT_EQ("buttomright", S(p.encodeAnchor(3)));
  EXPECT_EQ("topright", S(p.encodeAnchor(4)));
  EXPECT_EQ("relative", S(p.encodeAnchor(9)));
  EXPECT_EQ("relative", S(p.encodeAnchor(-1)));
  EXPECT_EQ("number", S(p.encodePage(2)));
  EXPECT_EQ("first", S(p.encodePage(5)));
  p.decodePage("NUMBER");
  EXPECT_EQ(2, p.getPage());
  // An empty word decodes to code 0 rather than leaving the earlier anchor in place.
  p.decodeAnchor("");
  EXPECT_EQ(0, p.getAnchor());
  // The text overload reads leading digits, so "3 pages" gives 3, and text without digits gives 0.
  p.setPageNumber(W("3 pages"));
  EXPECT_EQ(3, p.getPageNumber());
  p.setPageNumber(W(""));
  EXPECT_EQ(0, p.getPageNumber());
  // Codes outside the tables are kept as given.
  p.setAnchor(7);
  EXPECT_EQ(7, p.getAnchor());
}

}  // namespace

}  // namespace appearancetest::filesignpositiontest
