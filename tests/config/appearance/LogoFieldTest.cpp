// The text field of an appearance: word forms of font, style, alignment,
// size and offset, number texts and the size limits of the setters.
#include <gtest/gtest.h>

#include <climits>
#include <functional>

#include "AppearanceTestUtil.h"

namespace appearancetest::logofieldtest {

namespace {

// Checks how CLogoField turns texts into codes and codes into words, and which sizes its setters
// accept. Most tests run a table in a loop, one row giving an input and the value expected after
// it. The decoding tests of words and offsets first fill a fresh field with known values, so that
// a rejected text shows up as a reset to the fallback.
struct DecodeCase {
  const char* what;
  std::function<void(CLogoField&, wxString)> decode;
  std::function<int(const CLogoField&)> value;
  const char* text;
  int expected;
};

TEST(LogoField, DecodesWordsIgnoringCaseWithoutTrimming) {
  auto type = [](CLogoField& f, wxString t) { f.decodeFontType(t); };
  auto style = [](CLogoField& f, wxString t) { f.decodeFontStyle(t); };
  auto align = [](CLogoField& f, wxString t) { f.decodeAligment(t); };
  auto size = [](CLogoField& f, wxString t) { f.decodeFontSize(t); };
  auto getType = [](const CLogoField& f) { return f.getFontType(); };
  auto getStyle = [](const CLogoField& f) { return f.getFontStyle(); };
  auto getAlign = [](const CLogoField& f) { return f.getAligment(); };
  auto getSize = [](const CLogoField& f) { return f.getFontSize(); };
  // A row joins a decoder with the getter that reads its result, so one loop serves four
  // properties. Blanks are not trimmed: "bold " gives 0. A font size must lie in 6 to 72 and be
  // written plainly, so "012" and "+12" give 8.
  const DecodeCase cases[] = {
      {"type", type, getType, "Times-Roman", 1},
      {"type", type, getType, "COURIER", 2},
      {"type", type, getType, "arial", 0},
      {"type", type, getType, "", 0},
      {"style", style, getStyle, "BoldItalic", 3},
      {"style", style, getStyle, "italic", 2},
      {"style", style, getStyle, "bold ", 0},
      {"align", align, getAlign, "CENTTER", 2},
      {"align", align, getAlign, "center", 2},
      {"align", align, getAlign, "Right", 1},
      {"align", align, getAlign, "centre", 0},
      {"align", align, getAlign, " left", 0},
      {"size", size, getSize, "72", 72},
      {"size", size, getSize, "6", 6},
      {"size", size, getSize, "73", 8},
      {"size", size, getSize, "5", 8},
      {"size", size, getSize, "012", 8},
      {"size", size, getSize, " 12", 8},
      {"size", size, getSize, "+12", 8},
      {"size", size, getSize, "default", 8},
      {"size", size, getSize, "", 8},
  };
  for (const DecodeCase& c : cases) {
    CLogoField field;
    // These presets differ from the fallbacks 0 and 8. Without them a decoder that ignored "arial"
    // could not be told from one that reset the type to 0.
    field.setFontType(2);
    field.setFontStyle(1);
    field.setAligment(1);
    field.setFontSize(20);
    c.decode(field, c.text);
    EXPECT_EQ(c.expected, c.value(field)) << c.what << " \"" << c.text << "\"";
  }
}

TEST(LogoField, EncodesCodesAndFallsBackToCodeZero) {
  CLogoField f;
  EXPECT_EQ("times-roman", S(f.encodeFontType(1)));
  // A code outside the table, such as 7 here, takes the word of code 0.
  EXPECT_EQ("helvetica", S(f.encodeFontType(7)));
  EXPECT_EQ("bolditalic", S(f.encodeFontStyle(3)));
  EXPECT_EQ("normal", S(f.encodeFontStyle(-1)));
  EXPECT_EQ("center", S(f.encodeAligment(2)));
  EXPECT_EQ("left", S(f.encodeAligment(3)));
  EXPECT_EQ("100", S(f.encodeFontSize(100)));
  EXPECT_EQ("default", S(f.encodeFontSize(0)));
  EXPECT_EQ("default", S(f.encodeFontSize(-4)));
  EXPECT_EQ("0.0", S(f.encodeOffset(0)));
  EXPECT_EQ("1.5", S(f.encodeOffset(1.5)));
  EXPECT_EQ("-2.0", S(f.encodeOffset(-2)));
  EXPECT_EQ("10.0", S(f.encodeOffset(10)));
}

TEST(LogoField, DecodesOffsetsWithPointOrComma) {
  const struct {
    const char* text;
    const char* expected;
  } cases[] = {
      {"2,5", "2.5"}, {"1.5", "1.5"}, {"-2", "-2.0"}, {" 3", "3.0"},  {"2.5 ", "0.0"},
      {"2s", "0.0"},  {"abc", "0.0"}, {"", "0.0"},    {"nan", "0.0"}, {"1e999", "0.0"},
  };
  for (const auto& c : cases) {
    CLogoField f;
    // With 9.0 in place, "0.0" proves that a bad text resets the offset. A blank may stand in
    // front of the number but not behind it.
    f.setOffset(9.0);
    f.decodeOffset(c.text);
    EXPECT_EQ(c.expected, S(f.encodeOffset())) << "\"" << c.text << "\"";
  }
}

TEST(LogoField, NumberTextsAndSizeLimits) {
  CLogoField f;
  EXPECT_EQ("||0|0|0|0|0|0|0|8||0.0", Field(&f));
  const struct {
    const char* text;
    int expected;
  } numbers[] = {{"40pt", 40},
                 {" -5", -5},
                 {"+7", 7},
                 {"px", 0},
                 {"", 0},
                 {"0x10", 0},
                 {"99999999999", INT_MAX},
                 {"-99999999999", INT_MIN}};
  // Positions are read more loosely than font sizes: "40pt" gives 40, and "0x10" stops at the x
  // with 0. Numbers beyond the int range end at its limits.
  for (const auto& n : numbers) {
    f.setXPosition(W(n.text));
    EXPECT_EQ(n.expected, f.getXPosition()) << "\"" << n.text << "\"";
  }
  const struct {
    int given;
    int stored;
  } sizes[] = {{0, 8}, {-3, 8}, {151, 8}, {1, 1}, {150, 150}, {100, 100}};
  // Both setters take 1 to 150, a wider range than decodeFontSize allows. A value outside becomes
  // 8 and is not moved to the nearer limit: 151 gives 8, not 150.
  for (const auto& s : sizes) {
    f.setTextSize(s.given);
    EXPECT_EQ(s.stored, f.getTextSize()) << s.given;
    f.setFontSize(s.given);
    EXPECT_EQ(s.stored, f.getFontSize()) << s.given;
  }
}

}  // namespace

}  // namespace appearancetest::logofieldtest
